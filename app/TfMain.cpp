// The generated form comes first: its setupUi parameter is named like the
// global window variables.
#include "ui_TfMain.h"

#include "app/TfMain.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <cmath>
#include <cstdlib>

#include "app/RusClipboard.h"
#include "app/TfDetailedTable.h"
#include "app/TfSDMap.h"
#include "app/U_ini.h"
#include "app/globals.h"
#include "app/qtconv.h"
#include "app/startup.h"
#include "app/uiservices.h"
#include "common/settings.h"

bool gShowUnMarkRecorded = false;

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

th::LogSink& TfMain::memo2() { return *memo2Log_; }

void TfMain::FormCreate() {
    // 1. The clipboard wrapper.
    cb = std::make_unique<TRusClipboard>();
    // 2. The tabs fill the client area (the form's layout does it).
    // 3. The caption carries the version.
    setWindowTitle(windowTitle() + kVersion);
    // 4.-6. Lists exist with the window; hidden and disabled controls.
    ui->PageControl1->setTabVisible(3, false);
    ui->bShowDBFStructure->setVisible(false);
    ui->bBrowse->setEnabled(false);
    gShowUnMarkRecorded = false;
    // 7. Memo2 starts empty.
    QFont memoFont(QStringLiteral("Arial"));
    memoFont.setPointSize(8);
    ui->Memo2->setFont(memoFont);
    ui->Memo2->clear();
    memo2Log_ = std::make_unique<MemoLog>(ui->Memo2);
    ui->BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    ui->BitBtn1->setIconSize(QSize(32, 32));
    ui->bStoreModifications->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    ui->bStoreModifications->setIconSize(QSize(14, 14));

    connect(ui->PageControl1, &QTabWidget::currentChanged, this, [this] { PageControl1Change(); });
    connect(ui->SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(ui->SpeedButton1); });
    connect(ui->SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton1Click(ui->SpeedButton2); });
    connect(ui->SpeedButton4, &QToolButton::clicked, this, [this] { SpeedButton1Click(ui->SpeedButton4); });
    connect(ui->SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    setupCardPart();
    setupMapPart();
    setupLoggersPart();

    // 8. Design size.
    designSize_ = size();
    // 9. Stored state; the folders' defaults are those thtool uses too.
    applySettingDefaults(this);
    loadFormState(this);
    ini = iniParameters();
    auto& file = ini->inifile();
    // 10.-12. Dates.
    const double today = th::today();
    int graphDate = th::settings::readInteger(file, th::settings::kGraphDate);
    ui->dpGraphDate->setDate(toQDate(graphDate != 0 ? graphDate : today));
    ui->dtpFirstDay->setDate(toQDate(today - 7));
    ui->detTableDate->setDate(toQDate(today));
    int lastDate = th::settings::readInteger(file, th::settings::kLastDate);
    ui->dtpLastDay->setDate(toQDate(lastDate != 0 ? lastDate : today));
    // 13. Always the design size, never smaller; centred when first shown.
    resize(designSize_);
    setMinimumSize(designSize_);
    // 14. The stored tab.
    const int page = ui->sePage->value();
    if (page >= 0 && page < ui->PageControl1->count() && ui->PageControl1->isTabVisible(page))
        ui->PageControl1->setCurrentIndex(page);
    // 15. Empty logger card.
    clearTHData();
    ui->bStoreModifications->setEnabled(false);
    // 16. Viewer discovery on a first start.
    if (!QDir(ui->eDataDir->text()).exists() && !QDir(ui->ePdfDir->text()).exists()) {
        const char* path = std::getenv("PATH");
        std::string viewer = th::shell::findPdfViewer(path ? path : "");
        if (viewer.empty())
            appDialogs().error("Не найдена программа просмотра pdf-файлов");
        else
            ui->eARPath->setText(qs(viewer));
    }
    // 17. Database folder.
    const QString dataDefault = qs(th::settings::kDataDir.defaultValue);
    if (ui->eDataDir->text().isEmpty()) ui->eDataDir->setText(dataDefault);
    if (!QDir(ui->eDataDir->text()).exists()) {
        ui->eDataDir->setText(dataDefault);
        if (!QDir().exists(dataDefault) && !QDir().mkdir(dataDefault))
            appDialogs().error(ss(QStringLiteral("Ошибка создания папки БД ") + ui->eDataDir->text()));
    }
    // 18. PDF folder.
    const QString pdfDefault = qs(th::settings::kPdfDir.defaultValue);
    if (ui->ePdfDir->text().isEmpty()) ui->ePdfDir->setText(pdfDefault);
    if (!QDir(ui->ePdfDir->text()).exists()) {
        ui->ePdfDir->setText(pdfDefault);
        if (!QDir().exists(pdfDefault) && !QDir().mkdir(pdfDefault))
            appDialogs().error(ss(QStringLiteral("Ошибка создания папки pdf-файлов ") + ui->ePdfDir->text()));
    }
    // The card images folder: an empty entry lists the default one.
    if (ui->eCardsDir->text().isEmpty()) ui->eCardsDir->setText(qs(th::settings::kCardsDir.defaultValue));

    // The first idle moment.
    QTimer::singleShot(0, this, [this] {
        bool done = true;
        ApplicationEvents1Idle(done);
    });
}

void TfMain::ApplicationEvents1Idle(bool& /*Done*/) {
    if (iniDone) return;
    iniDone = true;
    bRefreshDiskListClick();
    bRefreshTHListClick();
}

void TfMain::FormCloseQuery(bool& CanClose) {
    if (fDetailedTable) fDetailedTable->abortNow = true;
    // A record listing of the map window stops as well, so that the program
    // ends at once.
    if (fSDMap) fSDMap->abortBrowsig = true;
    CanClose = true;
}

void TfMain::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    if (canClose) event->accept();
    else event->ignore();
}

void TfMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    // Centred on the desktop, its top left corner kept on the desktop.
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect desk = s->availableGeometry();
        QRect frame = frameGeometry();
        int x = desk.x() + (desk.width() - frame.width()) / 2;
        int y = desk.y() + (desk.height() - frame.height()) / 2;
        move(std::max(x, desk.x()), std::max(y, desk.y()));
    }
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
    if (auto* p = iniParameters()) {
        auto put = [p](double day, const th::settings::Setting& s) {
            p->put(std::trunc(day), qs(s.key), qs(s.section));
        };
        put(fromQDate(ui->dpGraphDate->date()), th::settings::kGraphDate);
        put(fromQDate(ui->dtpFirstDay->date()), th::settings::kFirstDate);
        put(fromQDate(ui->dtpLastDay->date()), th::settings::kLastDate);
    }
    // 4. The format program's answer and log files.
    QFile::remove(QStringLiteral("OK.txt"));
    QFile::remove(QStringLiteral("log.txt"));
    // 5. The process-wide lists.
    thList.clear();
    headerLines.clear();
    // 6.-8. The viewers closed when asked to, a bounded wait for their
    // threads, the generated files deleted when asked to.
    th::svc::exitCleanup(ui->cbCloseGraphs->isChecked(), ui->cbDelFiles->isChecked(), createdFiles,
                         processMessages);
}

void TfMain::SpeedButton1Click(QObject* Sender) {
    QLineEdit* target = Sender == ui->SpeedButton1   ? ui->eDataDir
                        : Sender == ui->SpeedButton4 ? ui->eCardsDir
                                                     : ui->ePdfDir;
    QString chosen;
    if (folderBrowser()(this, QStringLiteral("Выберите папку архива"), QDir::currentPath(), target->text(), chosen))
        target->setText(chosen);
}

void TfMain::SpeedButton3Click() {
    QString s = ui->eARPath->text();
    // The folder of the configured program: without the last separator and
    // what follows it.
    int cut = std::max(s.lastIndexOf(QLatin1Char('\\')), s.lastIndexOf(QLatin1Char('/')));
    s = cut >= 0 ? s.left(cut) : QString();
    QString root;
    for (const QString& candidate : {s, QStringLiteral("C:\\Program Files"), QStringLiteral("C:\\Program Files (x86)"),
                                     QStringLiteral("/usr/bin")}) {
        if (!candidate.isEmpty() && QDir(candidate).exists()) {
            root = candidate;
            break;
        }
    }
    if (root.isEmpty()) root = QStringLiteral("/");
    QString chosen;
    if (folderBrowser()(this, QStringLiteral("Выберите путь к pdf-программе "), root, root, chosen))
        ui->eARPath->setText(chosen);
}
