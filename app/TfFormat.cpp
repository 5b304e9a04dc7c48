#include "ui_TfFormat.h"

#include "app/TfFormat.h"
#include "app/U_ini.h"
#include "app/uiservices.h"

namespace {

// Memo1 repaints itself after every change, as the progress line must show
// while the data file is written.
class PaintedMemo final : public th::LogSink {
public:
    explicit PaintedMemo(QPlainTextEdit* memo) : memo_(memo), log_(memo) {}
    void add(std::string_view line) override {
        log_.add(line);
        memo_->repaint();
    }
    void replaceLast(std::string_view line) override {
        log_.replaceLast(line);
        memo_->repaint();
    }
    void clear() override {
        log_.clear();
        memo_->repaint();
    }

private:
    QPlainTextEdit* memo_;
    MemoLog log_;
};

}  // namespace

TfFormat::TfFormat(QWidget* parent) : QWidget(parent), ui(new Ui::TfFormat) {
    ui->setupUi(this);
    memo1Log_ = std::make_unique<PaintedMemo>(ui->Memo1);
    FormCreate();
}

TfFormat::~TfFormat() {
    FormDestroy();
    delete ui;
}

th::LogSink& TfFormat::memo1() { return *memo1Log_; }

void TfFormat::FormCreate() {
    ui->Memo1->clear();
    const QSize designSize = size();
    loadFormState(this);
    // Only the position is restored: the window keeps its design size.
    resize(designSize);
}

void TfFormat::FormDestroy() {
    saveFormState(this);
}
