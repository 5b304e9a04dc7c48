#pragma once
// The main window: four tabs through which the user reaches every function.
// Each tab's controls and handlers belong to a class of their own (CardTab,
// LoggersTab and ReportsTab, SettingsTab, ServiceTab), which talk to each
// other and to the other windows through signals around the selected card
// and the selected logger. This class owns start, stop and the things the
// tabs share: the clipboard wrapper and the list of generated files.
#include <QSize>
#include <QWidget>
#include <memory>

#include "service/viewer.h"

namespace Ui {
class TfMain;
}
class TIniParameters;
class TRusClipboard;
class CardTab;
class LoggersTab;
class ReportsTab;
class SettingsTab;
class ServiceTab;

class TfMain : public QWidget {
    Q_OBJECT
public:
    explicit TfMain(QWidget* parent = nullptr);
    ~TfMain() override;

    void FormCreate();
    void FormDestroy();
    // Always allows closing; tells the loops of the other windows to stop.
    void FormCloseQuery(bool& CanClose);
    // The first idle moment fills the drive list and the logger list.
    void ApplicationEvents1Idle(bool& Done);
    void PageControl1Change() {}

    Ui::TfMain* ui;
    TIniParameters* ini = nullptr;
    bool iniDone = false;
    std::unique_ptr<TRusClipboard> cb;
    // Generated PDF files, deleted at exit when cbDelFiles is checked.
    th::svc::GeneratedFiles createdFiles;

    // The tabs: "Внешняя память", "Журналы и графики" (logger list and card,
    // reports), "Настройки", "Служебное".
    std::unique_ptr<SettingsTab> settingsTab;
    std::unique_ptr<CardTab> cardTab;
    std::unique_ptr<LoggersTab> loggersTab;
    std::unique_ptr<ReportsTab> reportsTab;
    std::unique_ptr<ServiceTab> serviceTab;

signals:
    // The window is about to close: loops that keep it alive stop.
    void closeRequested();
    // The window was closed: the program ends, whatever other windows are
    // still open.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QSize designSize_;
    bool shownOnce_ = false;
};
