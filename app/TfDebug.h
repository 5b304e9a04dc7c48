#pragma once
// A small window that shows one line of text; created at start and hidden.
#include <QWidget>

namespace Ui {
class TfDebug;
}

class TfDebug : public QWidget {
    Q_OBJECT
public:
    explicit TfDebug(QWidget* parent = nullptr);
    ~TfDebug() override;

    void FormCreate();
    void FormDestroy();
    // Sets the panel's caption and shows the window.
    void showCaption(const QString& s);

    Ui::TfDebug* ui;
};
