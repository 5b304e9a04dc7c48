#pragma once
// Detailed table of one day.
#include <QWidget>

namespace Ui {
class TfDetailedTable;
}

class TfDetailedTable : public QWidget {
    Q_OBJECT
public:
    explicit TfDetailedTable(QWidget* parent = nullptr);
    ~TfDetailedTable() override;

    void FormCreate();
    void FormDestroy();
    // Set by the main window when it closes; the table build stops.
    bool abortNow = false;

    Ui::TfDetailedTable* ui;
};
