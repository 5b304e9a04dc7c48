#pragma once
// Formatting window of the card initialisation.
#include <QWidget>

namespace Ui {
class TfFormat;
}

class TfFormat : public QWidget {
    Q_OBJECT
public:
    explicit TfFormat(QWidget* parent = nullptr);
    ~TfFormat() override;

    void FormCreate();
    void FormDestroy();

    Ui::TfFormat* ui;
};
