// The application shell: start, stop, stored window state, settings pickers.
#include <QCheckBox>
#include <QCoreApplication>
#include <QClipboard>
#include <QDateEdit>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <fstream>

#include "ui_TfMain.h"
#include "apptest.h"
#include "app/uiservices.h"
#include "app/RusClipboard.h"
#include "app/TfFormat.h"
#include "app/TfMain.h"
#include "app/TfDetailedTable.h"
#include "app/TfSDMap.h"
#include "app/qtconv.h"
#include "app/widgets.h"
#include "common/inifile.h"
#include "common/timebase.h"

namespace {

// Writes a fresh INI that holds only a [General] header followed by `body` as given, so each entry
// in `body` must end with its own newline. The temporary stream is closed at the end of the
// statement, before start() reads the file.
void writeIni(const std::string& path, const std::string& body) {
    std::ofstream(path) << "[General]\n" << body;
}

// Converts th::today() to a QDate so the date edits can be compared with the day the test runs.
QDate todayDate() { return toQDate(th::today()); }

}  // namespace

using ShellTest = WindowsTest;

TEST_F(ShellTest, FirstStartCreatesFoldersAndStoresEveryKeyAtExit) {
    start();
    // No INI, no folders: the viewer is searched for and not found here.
    ASSERT_EQ(dialogs.errors().size(), 1u);
    EXPECT_EQ(dialogs.errors()[0], "Не найдена программа просмотра pdf-файлов");
    EXPECT_TRUE(QDir(path("Data")).exists());
    EXPECT_TRUE(QDir(path("tmpPdf")).exists());
    auto* ui = fMain->ui;
    EXPECT_EQ(ui->eDataDir->text(), "Data");
    EXPECT_EQ(ui->ePdfDir->text(), "tmpPdf");
    EXPECT_EQ(ui->PageControl1->currentIndex(), 0);
    // The graph date and last day default to today, and the first day defaults to seven days
    // earlier.
    EXPECT_EQ(ui->dpGraphDate->date(), todayDate());
    EXPECT_EQ(ui->dtpLastDay->date(), todayDate());
    EXPECT_EQ(ui->dtpFirstDay->date(), todayDate().addDays(-7));
    EXPECT_EQ(fMain->size(), QSize(707, 555));
    EXPECT_EQ(fMain->windowTitle(), "Сервисная программа обработки данных ТермоГигрометра v1.28.5r7");
    EXPECT_FALSE(ui->PageControl1->isTabVisible(3));
    EXPECT_FALSE(ui->bBrowse->isEnabled());
    EXPECT_TRUE(ui->Memo2->toPlainText().isEmpty());
    // The INI is read only after stop(), because the settings are written at exit.
    stop();

    th::IniFile ini(iniPath);
    // Each key is a component's object name plus the property suffix that is stored for its kind.
    std::vector<std::string> keys = {
        "seSize.Value", "sePage.Value", "seLastDays.Value", "seStartPageNum.Value",
        "eTHLocation.text", "eCompany.text", "eRespPerson.text", "eDataDir.text", "eARPath.text",
        "ePdfDir.text", "eCardsDir.text", "cbHumOn.checked", "cbManyWindows.checked",
        "cbExtendedTHLog.checked", "cbCloseGraphs.checked", "cbDelFiles.checked",
        "cbExcelFormat.checked", "cbEmbedFonts.checked", "rgSensor.ItemIndex", "GraphDate",
        "FirstDate", "LastDate"};
    // Each of the seven windows adds four geometry keys. The 22 keys above plus these 28 make 50
    // keys in all.
    for (const char* w : {"fMain", "fFormat", "fDebug", "fNewTH", "fDetailedTable", "fFileStruct", "fSDMap"})
        for (const char* g : {".Top", ".Left", ".Height", ".Width"}) keys.push_back(std::string(w) + g);
    // This only checks that each key is present. Streaming `k` names any missing key in the
    // failure message.
    for (const auto& k : keys) EXPECT_TRUE(ini.value("General", k).has_value()) << k;
    EXPECT_EQ(ini.readInteger("General", "seSize.Value", 0), 50);
    EXPECT_EQ(ini.readInteger("General", "LastDate", 0), static_cast<int>(th::today()));
    EXPECT_EQ(ini.readString("General", "eCardsDir.text", ""), "Cards");
}

// Stored values are loaded, but out-of-range ones are corrected: 250 becomes 100, 0 becomes 1, a
// window near the lower-right edge is moved, and a 10x10 window grows to 50x50.
TEST_F(ShellTest, StoredStateIsRestoredWithinTheLoadingRules) {
    QDir().mkpath(path("MyData"));
    QDir().mkpath(path("MyPdf"));
    // This uses the whole screen, not its available area, so a Top of height-10 and a Left of
    // width put the fFormat window almost or fully past the lower-right corner.
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    writeIni(iniPath,
             "seSize.Value=250\n"
             "seLastDays.Value=0\n"
             "sePage.Value=2\n"
             "cbDelFiles.checked=0\n"
             "rgSensor.ItemIndex=1\n"
             "eDataDir.text=MyData\n"
             "ePdfDir.text=MyPdf\n"
             "eARPath.text=/opt/viewer/bin/view\n"
             "GraphDate=43708\n"
             "LastDate=43709\n"
             "fMain.Top=5\nfMain.Left=5\nfMain.Height=900\nfMain.Width=1200\n"
             "fFormat.Top=" + std::to_string(screen.height() - 10) + "\n"
             "fFormat.Left=" + std::to_string(screen.width()) + "\n"
             "fSDMap.Height=10\nfSDMap.Width=10\nfSDMap.Top=-40\n");
    start();
    EXPECT_TRUE(dialogs.boxes.empty());  // both folders exist: no viewer search
    auto* ui = fMain->ui;
    EXPECT_EQ(ui->seSize->value(), 100);
    EXPECT_EQ(ui->seLastDays->value(), 1);
    // The active tab is restored from sePage.Value, which is 2 here. No other key in this INI
    // holds that value.
    EXPECT_EQ(ui->PageControl1->currentIndex(), 2);
    EXPECT_FALSE(ui->cbDelFiles->isChecked());
    EXPECT_EQ(ui->rgSensor->ItemIndex(), 1);
    EXPECT_EQ(ui->eDataDir->text(), "MyData");
    EXPECT_EQ(ui->eARPath->text(), "/opt/viewer/bin/view");
    // The two stored day numbers, 43708 and 43709, are one apart, so the two dates are one day
    // apart as well.
    EXPECT_EQ(ui->dpGraphDate->date(), QDate(2019, 8, 31));
    EXPECT_EQ(ui->dtpLastDay->date(), QDate(2019, 9, 1));
    EXPECT_EQ(fMain->size(), QSize(707, 555));  // always the design size
    // The moved window's top-left corner goes to the screen's centre. For example, on a 1920x1080
    // screen, Top 1070 and Left 1920 become 540 and 960.
    EXPECT_EQ(fFormat->pos().y(), screen.height() / 2);
    EXPECT_EQ(fFormat->pos().x(), screen.width() / 2);
    // The stored 10x10 size is raised to 50x50, while the negative Top of -40 is kept.
    EXPECT_EQ(fSDMap->size(), QSize(50, 50));
    EXPECT_EQ(fSDMap->pos().y(), -40);  // negative positions are kept
}

TEST_F(ShellTest, MissingDatabaseFolderFallsBackToDataSilently) {
    QDir().mkpath(path("Data"));
    QDir().mkpath(path("MyPdf"));
    writeIni(iniPath, "eDataDir.text=Gone\nePdfDir.text=MyPdf\n");
    start();
    // Data and MyPdf exist, so no box appears even though the stored folder Gone does not exist.
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(fMain->ui->eDataDir->text(), "Data");
}

TEST_F(ShellTest, ViewerIsFoundOnPathAtFirstStart) {
    const QString viewer = path("okular");
    {
        QFile f(viewer);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
    }
    // Read, write and execute rights for the owner let the script count as a program. Its full
    // path then fills eARPath, and no "not found" box appears.
    QFile::setPermissions(viewer, QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
    start();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(fMain->ui->eARPath->text(), viewer);
}

TEST_F(ShellTest, ExitDeletesFormatFilesAlwaysAndGeneratedFilesOnlyWhenAsked) {
    // Each pass starts and stops the shell once, so the second pass recreates the files the first
    // pass may have deleted.
    for (bool deleteGenerated : {true, false}) {
        start();
        // OK.txt and log.txt are created empty and never registered, yet both must be gone after
        // each stop.
        for (const char* f : {"OK.txt", "log.txt", "TmpPdf_a.pdf"}) {
            QFile file(path(f));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        fMain->createdFiles.add(path("TmpPdf_a.pdf").toStdString());
        // This file is registered but never created, so the exit sees a listed file that does not
        // exist.
        fMain->createdFiles.add(path("vanished.pdf").toStdString());
        // cbDelFiles decides only the fate of registered files. TmpPdf_a.pdf survives exactly when
        // it is unchecked.
        fMain->ui->cbDelFiles->setChecked(deleteGenerated);
        stop();
        EXPECT_FALSE(QFile::exists(path("OK.txt")));
        EXPECT_FALSE(QFile::exists(path("log.txt")));
        EXPECT_EQ(QFile::exists(path("TmpPdf_a.pdf")), !deleteGenerated);
    }
}

// stop() writes the INI and start() reads it back, so the tab, the checkbox and the Cyrillic
// folder name all pass through the file.
TEST_F(ShellTest, ActiveTabAndChangedSettingsSurviveARestart) {
    start();
    fMain->ui->PageControl1->setCurrentIndex(1);
    fMain->ui->cbCloseGraphs->setChecked(false);
    fMain->ui->eCardsDir->setText("Образы");
    stop();
    start();
    EXPECT_EQ(fMain->ui->PageControl1->currentIndex(), 1);
    EXPECT_FALSE(fMain->ui->cbCloseGraphs->isChecked());
    EXPECT_EQ(fMain->ui->eCardsDir->text(), "Образы");
}

TEST_F(ShellTest, FolderPickersSetTheEditOnlyWhenConfirmed) {
    start();
    QString seenCaption, seenRoot, seenSelected;
    QString answer;
    bool confirm = false;
    // Replaces the folder dialog with a stub that records the caption, root and preselected path.
    // It sets `chosen` and returns true only when `confirm` is set.
    folderBrowser() = [&](QWidget*, const QString& caption, const QString& root, const QString& selected,
                          QString& chosen) {
        seenCaption = caption;
        seenRoot = root;
        seenSelected = selected;
        if (confirm) chosen = answer;
        return confirm;
    };
    auto* ui = fMain->ui;
    // The data-folder picker is shown the edit's current text "Data". Returning false leaves that
    // text unchanged.
    ui->SpeedButton1->click();
    EXPECT_EQ(seenCaption, "Выберите папку архива");
    EXPECT_EQ(seenSelected, "Data");
    EXPECT_EQ(ui->eDataDir->text(), "Data");  // cancelled

    confirm = true;
    answer = "/srv/archive";
    // A confirmed answer lands only in the edit that belongs to the clicked button.
    ui->SpeedButton2->click();
    EXPECT_EQ(ui->ePdfDir->text(), "/srv/archive");
    EXPECT_EQ(ui->eDataDir->text(), "Data");

    // The viewer browser starts in the configured program's folder, or in the
    // first existing fallback when that folder is gone.
    ui->eARPath->setText(path("bin") + "/viewer");
    // The folder is created after the path is set. The picker looks at the folder only when it is
    // clicked.
    QDir().mkpath(path("bin"));
    answer = path("bin");  // a folder instead of a program is stored as it is
    ui->SpeedButton3->click();
    // The caption is compared exactly, including its trailing space.
    EXPECT_EQ(seenCaption, "Выберите путь к pdf-программе ");
    EXPECT_EQ(seenRoot, path("bin"));
    EXPECT_EQ(seenSelected, path("bin"));
    EXPECT_EQ(ui->eARPath->text(), path("bin"));

    // The folder of this path does not exist, so the picker's root falls back to /usr/bin here,
    // and cancelling keeps the text.
    ui->eARPath->setText("/no/such/folder/viewer");
    confirm = false;
    ui->SpeedButton3->click();
    EXPECT_EQ(seenRoot, "/usr/bin");
    EXPECT_EQ(ui->eARPath->text(), "/no/such/folder/viewer");
}

TEST_F(ShellTest, ClosingTellsRunningLoopsToStopAndIsAlwaysAllowed) {
    start();
    fMain->show();
    // The program ends with the main window even while the map window is
    // open (it used to wait for the last window to close).
    fSDMap->show();
    // The spy is attached before close() so that it counts the one emission of closed.
    QSignalSpy closed(fMain, &TfMain::closed);
    EXPECT_TRUE(fMain->close());
    EXPECT_EQ(closed.size(), 1);
    EXPECT_TRUE(fDetailedTable->abortNow);
    EXPECT_TRUE(fSDMap->abortBrowsig);
}

TEST(IniParameters, EveryComponentKindRoundTrips) {
    testApp();
    // The second TIniParameters reads a file that only this test writes.
    QTemporaryDir dir;
    const std::string ini = dir.filePath("kinds.ini").toStdString();
    // Builds a fresh form with one widget of each stored kind. The form for the second pass
    // therefore starts from defaults, and anything it shows can only have come from the file.
    auto makeForm = [] {
        auto* form = new QWidget;
        form->setObjectName("fKinds");
        auto* edit = new QLineEdit(form);
        edit->setObjectName("eText");
        auto* check = new QCheckBox(form);
        check->setObjectName("cbFlag");
        auto* group = new TRadioGroup(form);
        group->setObjectName("rgChoice");
        // Three buttons make index 2 valid.
        for (int i = 0; i < 3; ++i) new QRadioButton(group);
        group->setItemIndex(0);
        auto* spin = new QSpinBox(form);
        spin->setObjectName("seCount");
        // The range covers 42, so the stored value is not clamped on load.
        spin->setRange(0, 100);
        return form;
    };
    {
        TIniParameters p(ini);
        std::unique_ptr<QWidget> form(makeForm());
        form->findChild<QLineEdit*>("eText")->setText("C:\\Данные\\ТГ");
        form->findChild<QCheckBox*>("cbFlag")->setChecked(true);
        form->findChild<TRadioGroup*>("rgChoice")->setItemIndex(2);
        form->findChild<QSpinBox*>("seCount")->setValue(42);
        form->move(33, 44);
        form->resize(300, 200);
        // The first object is set to save. The second object, created without this call, loads
        // into its form instead.
        p.setSaving(true);
        p.manageWithchildren(form.get(), "General");
    }
    th::IniFile file(ini);
    EXPECT_EQ(file.readString("General", "eText.text", ""), "C:\\Данные\\ТГ");
    // Checkboxes are stored as "1", while indexes and spin values are stored as decimal text.
    EXPECT_EQ(file.readString("General", "cbFlag.checked", ""), "1");
    EXPECT_EQ(file.readString("General", "rgChoice.ItemIndex", ""), "2");
    EXPECT_EQ(file.readString("General", "seCount.Value", ""), "42");
    // The form's own geometry is stored under its object name, fKinds.
    EXPECT_EQ(file.readString("General", "fKinds.Width", ""), "300");
    // Qt's inner line edit of the spin box is not one of ours.
    EXPECT_FALSE(file.value("General", "qt_spinbox_lineedit.text").has_value());

    TIniParameters p(ini);
    std::unique_ptr<QWidget> form(makeForm());
    p.manageWithchildren(form.get(), "General");
    EXPECT_EQ(form->findChild<QLineEdit*>("eText")->text(), "C:\\Данные\\ТГ");
    EXPECT_TRUE(form->findChild<QCheckBox*>("cbFlag")->isChecked());
    EXPECT_EQ(form->findChild<TRadioGroup*>("rgChoice")->ItemIndex(), 2);
    EXPECT_EQ(form->findChild<QSpinBox*>("seCount")->value(), 42);
    EXPECT_EQ(form->pos(), QPoint(33, 44));
    EXPECT_EQ(form->size(), QSize(300, 200));
}

TEST(IniParameters, SharedSettingsTakeTheirDefaultsFromTheTable) {
    // Regression: the window's design text "TmpPdf" and thtool's "TmpPdf"
    // named another folder than the "tmpPdf" the window creates.
    testApp();
    QWidget form;
    auto* pdf = new QLineEdit(QStringLiteral("TmpPdf"), &form);
    pdf->setObjectName("ePdfDir");
    auto* other = new QLineEdit(QStringLiteral("kept"), &form);
    other->setObjectName("eCompany");
    // ePdfDir gets the table's default "tmpPdf", while eCompany keeps its text "kept".
    applySettingDefaults(&form);
    EXPECT_EQ(pdf->text(), "tmpPdf");
    EXPECT_EQ(other->text(), "kept");
}

TEST(RusClipboard, PutsPlainTextAndAWindows1251Variant) {
    testApp();
    TRusClipboard cb;
    cb.setAsText("Метка времени 01.09.2019");
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), "Метка времени 01.09.2019");
    const QByteArray cp = data->data("text/plain;charset=windows-1251");
    // The text has 24 characters: 5 + 1 + 7 + 1 + 10. Each one takes one byte in windows-1251, so
    // the byte count equals the character count.
    EXPECT_EQ(cp.size(), 24);
    EXPECT_EQ(static_cast<unsigned char>(cp[0]), 0xCC);  // "М"
}

// The standard buttons of every question box speak Russian: Qt's own texts
// come from its Russian translation.
TEST(QtTranslation, StandardButtonsSpeakRussian) {
    testApp();
    // The message names the package that must provide Qt's Russian translation files.
    ASSERT_TRUE(installQtRussianTranslation()) << "qt6-translations-l10n is installed by the setup";
    // The texts are looked up in the QPlatformTheme context, which holds the standard button
    // texts.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Да"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
}
