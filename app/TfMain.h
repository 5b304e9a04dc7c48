#pragma once
// The main window: four tabs through which the user reaches every function.
// The card, map and logger handlers live in their own parts (MainCardPart,
// MainMapPart, MainLoggersPart); this class owns start, stop and settings.
#include <QSize>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "app/MainCardPart.h"
#include "app/MainLoggersPart.h"
#include "app/MainMapPart.h"
#include "common/ui.h"
#include "service/viewer.h"

namespace Ui {
class TfMain;
}
class TIniParameters;
class TRusClipboard;
class MemoLog;

class TfMain : public QWidget, public MainCardPart, public MainMapPart, public MainLoggersPart {
    Q_OBJECT
public:
    explicit TfMain(QWidget* parent = nullptr);
    ~TfMain() override;

    void FormCreate();
    void FormDestroy();
    // Always allows closing; tells a running detailed table to stop.
    void FormCloseQuery(bool& CanClose);
    // The first idle moment fills the drive list and the logger list.
    void ApplicationEvents1Idle(bool& Done);
    void PageControl1Change() {}
    // "..." of the database and PDF folders (and of the card images folder).
    void SpeedButton1Click(QObject* Sender);
    // "..." of the viewer program.
    void SpeedButton3Click();

    // The main window's text area as a log sink.
    th::LogSink& memo2();

    Ui::TfMain* ui;
    TIniParameters* ini = nullptr;
    bool iniDone = false;
    std::unique_ptr<TRusClipboard> cb;
    // Generated PDF files, deleted at exit when cbDelFiles is checked.
    th::svc::GeneratedFiles createdFiles;
    // Process-wide lists: logger numbers, header lines of the selected logger.
    QStringList thList;
    QStringList headerLines;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QSize designSize_;
    bool shownOnce_ = false;
    std::unique_ptr<MemoLog> memo2Log_;
};

// Whether the map window shows its "UnReс" button; set false by the main
// window before the map window is created.
extern bool gShowUnMarkRecorded;
