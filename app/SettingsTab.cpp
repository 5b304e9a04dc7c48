/*
 * Reads and fills the settings tab's edits and check boxes. settings() collects them into an
 * AppSettings value, and every text or toggle change emits settingsChanged with a fresh copy.
 * findViewerOnFirstStart and setUpFolders fill in missing values. The "..." buttons open a browser
 * and write the choice back into the matching edit, whose textChanged then emits settingsChanged.
 */
#include "ui_TfMain.h"

#include "app/SettingsTab.h"

#include <QDir>
#include <cstdlib>

#include "app/qtconv.h"
#include "app/startup.h"
#include "app/uiservices.h"
#include "common/settings.h"

SettingsTab::SettingsTab(Ui::TfMain* ui, QWidget* window) : ui_(ui), window_(window) {
    // The three folder buttons share one handler, which picks its target edit by the button passed
    // to it.
    connect(ui->SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(ui_->SpeedButton1); });
    connect(ui->SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton1Click(ui_->SpeedButton2); });
    connect(ui->SpeedButton4, &QToolButton::clicked, this, [this] { SpeedButton1Click(ui_->SpeedButton4); });
    connect(ui->SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    // The lambda rebuilds the whole settings value each time, so listeners get every current
    // value, not only the one that changed.
    const auto changed = [this] { emit settingsChanged(settings()); };
    for (QLineEdit* e : {ui->eDataDir, ui->ePdfDir, ui->eARPath, ui->eCardsDir})
        connect(e, &QLineEdit::textChanged, this, changed);
    for (QCheckBox* c : {ui->cbCloseGraphs, ui->cbDelFiles, ui->cbExcelFormat, ui->cbEmbedFonts})
        connect(c, &QCheckBox::toggled, this, changed);
}

AppSettings SettingsTab::settings() const {
    AppSettings s;
    s.dataDir = ui_->eDataDir->text();
    s.pdfDir = ui_->ePdfDir->text();
    s.viewerPath = ui_->eARPath->text();
    s.cardsDir = ui_->eCardsDir->text();
    s.closeGraphs = ui_->cbCloseGraphs->isChecked();
    s.deleteFiles = ui_->cbDelFiles->isChecked();
    s.excelFormat = ui_->cbExcelFormat->isChecked();
    s.embedFonts = ui_->cbEmbedFonts->isChecked();
    return s;
}

void SettingsTab::findViewerOnFirstStart() {
    // If either folder exists the start is not a first start. An unset PATH is passed on as an
    // empty string.
    if (QDir(ui_->eDataDir->text()).exists() || QDir(ui_->ePdfDir->text()).exists()) return;
    const char* path = std::getenv("PATH");
    std::string viewer = th::shell::findPdfViewer(path ? path : "");
    if (viewer.empty())
        appDialogs().error("Не найдена программа просмотра pdf-файлов");
    else
        ui_->eARPath->setText(qs(viewer));
}

void SettingsTab::setUpFolders() {
    // Database folder.
    const QString dataDefault = qs(th::settings::kDataDir.defaultValue);
    if (ui_->eDataDir->text().isEmpty()) ui_->eDataDir->setText(dataDefault);
    // An entry naming a missing folder is replaced by the default. mkdir creates only the last
    // level, so a default whose parent is missing fails and shows the error box.
    if (!QDir(ui_->eDataDir->text()).exists()) {
        ui_->eDataDir->setText(dataDefault);
        if (!QDir().exists(dataDefault) && !QDir().mkdir(dataDefault))
            appDialogs().error(ss(QStringLiteral("Ошибка создания папки БД ") + ui_->eDataDir->text()));
    }
    // PDF folder.
    const QString pdfDefault = qs(th::settings::kPdfDir.defaultValue);
    if (ui_->ePdfDir->text().isEmpty()) ui_->ePdfDir->setText(pdfDefault);
    if (!QDir(ui_->ePdfDir->text()).exists()) {
        ui_->ePdfDir->setText(pdfDefault);
        if (!QDir().exists(pdfDefault) && !QDir().mkdir(pdfDefault))
            appDialogs().error(ss(QStringLiteral("Ошибка создания папки pdf-файлов ") + ui_->ePdfDir->text()));
    }
    // The card images folder: an empty entry lists the default one.
    if (ui_->eCardsDir->text().isEmpty()) ui_->eCardsDir->setText(qs(th::settings::kCardsDir.defaultValue));
}

void SettingsTab::SpeedButton1Click(QObject* Sender) {
    // SpeedButton1 selects eDataDir and SpeedButton4 selects eCardsDir. Any other sender,
    // including SpeedButton2, selects ePdfDir.
    QLineEdit* target = Sender == ui_->SpeedButton1   ? ui_->eDataDir
                        : Sender == ui_->SpeedButton4 ? ui_->eCardsDir
                                                      : ui_->ePdfDir;
    QString chosen;
    // The edit changes only when the browser returns true. Cancelling keeps the old text.
    if (folderBrowser()(window_, QStringLiteral("Выберите папку архива"), QDir::currentPath(), target->text(), chosen))
        target->setText(chosen);
}

void SettingsTab::SpeedButton3Click() {
    QString s = ui_->eARPath->text();
    // The folder of the configured program: without the last separator and
    // what follows it.
    int cut = std::max(s.lastIndexOf(QLatin1Char('\\')), s.lastIndexOf(QLatin1Char('/')));
    // For example "C:\Tools\viewer.exe" cuts at its last backslash and leaves "C:\Tools". A path
    // with no separator becomes empty and is skipped below.
    s = cut >= 0 ? s.left(cut) : QString();
    QString root;
    // The first candidate that exists becomes the browser's root. If none exists, the root falls
    // back to "/".
    for (const QString& candidate : {s, QStringLiteral("C:\\Program Files"), QStringLiteral("C:\\Program Files (x86)"),
                                     QStringLiteral("/usr/bin")}) {
        if (!candidate.isEmpty() && QDir(candidate).exists()) {
            root = candidate;
            break;
        }
    }
    if (root.isEmpty()) root = QStringLiteral("/");
    QString chosen;
    if (folderBrowser()(window_, QStringLiteral("Выберите путь к pdf-программе "), root, root, chosen))
        ui_->eARPath->setText(chosen);
}
