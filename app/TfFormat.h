#pragma once
// "SD formatting": the format program's answer and the progress of the data
// file creation during a card initialisation.
#include <QWidget>
#include <memory>

#include "service/ui.h"

namespace Ui {
class TfFormat;
}
class MemoLog;

class TfFormat : public QWidget {
    Q_OBJECT
public:
    explicit TfFormat(QWidget* parent = nullptr);
    ~TfFormat() override;

    void FormCreate();
    void FormDestroy();

    // Memo1 as a log sink; every change is painted at once.
    th::LogSink& memo1();

    Ui::TfFormat* ui;

private:
    std::unique_ptr<th::LogSink> memo1Log_;
};
