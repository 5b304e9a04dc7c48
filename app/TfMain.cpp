// The generated form comes first: its setupUi parameter is named like the
// global window variables.
#include "ui_TfMain.h"

#include "app/TfMain.h"

#include <QCloseEvent>
#include <QFile>
#include <QTimer>

#include "app/CardTab.h"
#include "app/LoggersTab.h"
#include "app/ReportsTab.h"
#include "app/RusClipboard.h"
#include "app/ServiceTab.h"
#include "app/SettingsTab.h"
#include "app/U_ini.h"
#include "app/globals.h"
#include "app/uiservices.h"

namespace {
constexpr const char* kVersion = TH_VERSION;
}

TfMain::TfMain(QWidget* parent) : QWidget(parent), ui(new Ui::TfMain) {
    ui->setupUi(this);
    FormCreate();
}

TfMain::~TfMain() {
    FormDestroy();
    delete ui;
}

void TfMain::FormCreate() {
    // 1. The clipboard wrapper.
    cb = std::make_unique<TRusClipboard>();
    // 2. The tabs fill the client area (the form's layout does it).
    // 3. The caption carries the version.
    setWindowTitle(windowTitle() + kVersion);
    // The tabs' handlers; the tabs follow the settings and the selected
    // logger from here on, also while the stored state is loaded.
    settingsTab = std::make_unique<SettingsTab>(ui, this);
    const AppSettings settings = settingsTab->settings();
    cardTab = std::make_unique<CardTab>(ui, settings);
    loggersTab = std::make_unique<LoggersTab>(ui, settings);
    reportsTab = std::make_unique<ReportsTab>(ui, settings, createdFiles);
    serviceTab = std::make_unique<ServiceTab>(ui);
    connect(settingsTab.get(), &SettingsTab::settingsChanged, cardTab.get(), &CardTab::setSettings);
    connect(settingsTab.get(), &SettingsTab::settingsChanged, loggersTab.get(), &LoggersTab::setSettings);
    connect(settingsTab.get(), &SettingsTab::settingsChanged, reportsTab.get(), &ReportsTab::setSettings);
    connect(loggersTab.get(), &LoggersTab::selectedLoggerChanged, reportsTab.get(), &ReportsTab::setSelectedLogger);
    connect(loggersTab.get(), &LoggersTab::loggerShown, reportsTab.get(), &ReportsTab::showLogger);
    connect(loggersTab.get(), &LoggersTab::selectedLoggerChanged, serviceTab.get(), &ServiceTab::setSelectedLogger);
    connect(loggersTab.get(), &LoggersTab::loggerShown, serviceTab.get(), &ServiceTab::setSelectedLogger);
    connect(ui->PageControl1, &QTabWidget::currentChanged, this, [this] { PageControl1Change(); });
    // 4.-6. Lists exist with the window; hidden and disabled controls.
    ui->PageControl1->setTabVisible(3, false);
    ui->bShowDBFStructure->setVisible(false);
    ui->bBrowse->setEnabled(false);
    gShowUnMarkRecorded = false;
    // 7. Memo2 starts empty.
    ui->Memo2->clear();

    // 8. Design size.
    designSize_ = size();
    // 9. Stored state; the folders' defaults are those thtool uses too.
    applySettingDefaults(this);
    loadFormState(this);
    ini = iniParameters();
    // 10.-12. Dates.
    reportsTab->loadDates(ini->inifile());
    // 13. Always the design size, never smaller; centred when first shown.
    resize(designSize_);
    setMinimumSize(designSize_);
    // 14. The stored tab.
    const int page = ui->sePage->value();
    if (page >= 0 && page < ui->PageControl1->count() && ui->PageControl1->isTabVisible(page))
        ui->PageControl1->setCurrentIndex(page);
    // 15. Empty logger card.
    loggersTab->clearTHData();
    ui->bStoreModifications->setEnabled(false);
    // 16. Viewer discovery on a first start.
    settingsTab->findViewerOnFirstStart();
    // 17.-18. Database and PDF folders.
    settingsTab->setUpFolders();

    // The first idle moment.
    QTimer::singleShot(0, this, [this] {
        bool done = true;
        ApplicationEvents1Idle(done);
    });
}

void TfMain::ApplicationEvents1Idle(bool& /*Done*/) {
    if (iniDone) return;
    iniDone = true;
    cardTab->bRefreshDiskListClick();
    loggersTab->bRefreshTHListClick();
}

void TfMain::FormCloseQuery(bool& CanClose) {
    // A detailed table being built and a record listing of the map window
    // stop, so that the program ends at once.
    emit closeRequested();
    CanClose = true;
}

void TfMain::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose) {
        event->ignore();
        return;
    }
    event->accept();
    emit closed();
}

void TfMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    centreOnDesktop(this);
}

void TfMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!designSize_.isValid()) return;
    // The two lists grow with the window; what lies below them moves down.
    const int dh = std::max(0, height() - designSize_.height());
    ui->ListBox1->resize(ui->ListBox1->width(), 440 + dh);
    ui->bRefreshDiskList->move(ui->bRefreshDiskList->x(), 474 + dh);
    ui->gbTHList->resize(ui->gbTHList->width(), 467 + dh);
    ui->ListBox2->resize(ui->ListBox2->width(), 399 + dh);
    ui->bRefreshTHList->move(ui->bRefreshTHList->x(), 429 + dh);
}

void TfMain::FormDestroy() {
    // 1.-2. The active tab and the window's state.
    ui->sePage->setValue(ui->PageControl1->currentIndex());
    saveFormState(this);
    // 3. The dates, as whole day numbers.
    if (auto* p = iniParameters()) reportsTab->saveDates(p->inifile());
    // 4. The format program's answer and log files.
    QFile::remove(QStringLiteral("OK.txt"));
    QFile::remove(QStringLiteral("log.txt"));
    // 5. The process-wide lists.
    loggersTab->thList.clear();
    loggersTab->headerLines.clear();
    // 6.-8. The viewers closed when asked to, a bounded wait for their
    // threads, the generated files deleted when asked to.
    const AppSettings settings = settingsTab->settings();
    th::svc::exitCleanup(settings.closeGraphs, settings.deleteFiles, createdFiles, processMessages);
}
