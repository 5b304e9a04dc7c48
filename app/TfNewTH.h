#pragma once
// Registration dialog of a new logger.
#include <QDialog>

namespace Ui {
class TfNewTH;
}

class TfNewTH : public QDialog {
    Q_OBJECT
public:
    explicit TfNewTH(QWidget* parent = nullptr);
    ~TfNewTH() override;

    void FormCreate();
    void FormDestroy();

    Ui::TfNewTH* ui;
};
