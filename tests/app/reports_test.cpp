// The reports of the tab "Журналы и графики" on a logger whose database file
// the transfer made: logbook and graph pages written into the PDF folder,
// remembered among the generated files and deleted at exit; "Взять"; the
// viewers and "Закрыть графики".
#include "ui_TfMain.h"

#include <QDateEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest/QTest>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "apptest.h"
#include "app/LoggersTab.h"
#include "app/ReportsTab.h"
#include "app/ServiceTab.h"
#include "app/TfDetailedTable.h"
#include "app/TfFileStruct.h"
#include "app/TfMain.h"
#include "app/globals.h"
#include "app/qtconv.h"
#include "app/widgets.h"
#include "card/blockdevice.h"
#include "common/timebase.h"
#include "sdmap/cardimage.h"
#include "sdmap/datafile.h"
#include "sdmap/simulator.h"
#include "service/transfer.h"
#include "service/viewer.h"

namespace fs = std::filesystem;

namespace {

// 2019-09-01 10:00; the logger writes 20 days of minutes from then on.
constexpr std::uint32_t kFirstMinute = 2454360;
const QDate kFirstDay(2019, 9, 1);
const QDate kLastDay(2019, 9, 21);

// The logger's blocks simulated on a card image and moved into `dataDir` by
// the transfer, which registers the logger on the way.
void transferSimulatedLogger(const fs::path& cardDir, const std::string& dataDir) {
    namespace sd = th::sdmap;
    const std::string img = sd::testing::makeRawCard(cardDir, "card.img", 4096);
    {
        auto dev = th::card::openBlockDevice(img, true);
        sd::SimOptions o;
        o.loggerNumber = "TH000005";
        o.firstMinute = kFirstMinute;
        o.minutes = 20 * 1440;
        sd::simulate(*dev, o);
    }
    fs::create_directories(dataDir);
    th::sdmap::CardDataFile card = th::sdmap::openCardDataFile(img, true);
    th::ScriptedDialogs yes;
    yes.defaultAnswer = true;
    th::NullLog memo1, memo2;
    th::svc::Transfer transfer(*card.file, dataDir, yes, memo1, memo2, [](const th::db::BlockIdentity&) {
        return std::optional<th::db::RegistrationTexts>({"Склад №2", "ООО Ромашка", "Иванов И.И."});
    });
    ASSERT_GT(transfer.saveAll(false).written, 0);
}

std::vector<std::string> pdfFilesIn(const QString& dir) {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(dir.toStdString())) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

std::vector<std::string> fileNames(const std::vector<std::string>& paths) {
    std::vector<std::string> r;
    for (const auto& p : paths) r.push_back(fs::path(p).filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

class ReportsTest : public WindowsTest {
protected:
    // Starts the program with the logger's database file in "Data" and
    // shows the logger's card; no viewer program is configured.
    void showLogger() {
        transferSimulatedLogger(path("Cards").toStdString(), path("Data").toStdString());
        QDir().mkpath(path("tmpPdf"));
        start();
        idle();
        ui = fMain->ui;
        ui->eARPath->clear();
        ASSERT_EQ(ui->ListBox2->count(), 1);
        QListWidgetItem* item = ui->ListBox2->item(0);
        QTest::mouseClick(ui->ListBox2->viewport(), Qt::LeftButton, {}, ui->ListBox2->visualItemRect(item).center());
        ASSERT_TRUE(ui->bShowLogBook->isEnabled());
        ASSERT_EQ(ui->dtpFirstDay->date(), kFirstDay);
        ASSERT_EQ(ui->dtpLastDay->date(), kLastDay);
        dialogs.boxes.clear();
    }

    Ui::TfMain* ui = nullptr;
};

}  // namespace

TEST_F(ReportsTest, PagesAreWrittenIntoThePdfFolderRememberedAndDeletedAtExit) {
    showLogger();
    // 21 days: logbook pages of 15 and 6 days, numbered from 1.
    QTest::mouseClick(ui->bShowLogBook, Qt::LeftButton);
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().text;
    ASSERT_EQ(fMain->createdFiles.paths().size(), 2u);
    EXPECT_EQ(ui->seStartPageNum->value(), 3);
    EXPECT_EQ(ui->dtpLastDay->date(), kLastDay);
    const std::string stamp = th::svc::pdfDateStamp();
    EXPECT_EQ(fileNames(fMain->createdFiles.paths()),
              (std::vector<std::string>{"_Средние_TH________000005_" + stamp + "(1).pdf",
                                        "_Средние_TH________000005_" + stamp + ".pdf"}));

    // One day, then the range: pages of 14 and 7 days.
    ui->dpGraphDate->setDate(kFirstDay.addDays(3));
    QTest::mouseClick(ui->bGraph, Qt::LeftButton);
    EXPECT_EQ(fMain->createdFiles.paths().size(), 3u);
    QTest::mouseClick(ui->bGraphForMAnyDays, Qt::LeftButton);
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().text;
    ASSERT_EQ(fMain->createdFiles.paths().size(), 5u);
    EXPECT_EQ(ui->dtpFirstDay->date(), kFirstDay);
    EXPECT_EQ(ui->dtpLastDay->date(), kLastDay);
    EXPECT_EQ(pdfFilesIn(path("tmpPdf")), fileNames(fMain->createdFiles.paths()));
    for (const auto& f : fMain->createdFiles.paths()) {
        std::ifstream in(f, std::ios::binary);
        std::string head(5, '\0');
        in.read(head.data(), 5);
        EXPECT_EQ(head, "%PDF-") << f;
    }

    // "При выходе из программы удалять сгенерированные файлы" is ticked.
    stop();
    EXPECT_TRUE(pdfFilesIn(path("tmpPdf")).empty());
}

TEST_F(ReportsTest, TakeLastDaysAndTheRangeQuestionsSetThePickers) {
    showLogger();
    ui->seLastDays->setValue(10);
    QTest::mouseClick(ui->bTakeLastDays, Qt::LeftButton);
    const QDate today = toQDate(th::today());
    EXPECT_EQ(ui->dtpFirstDay->date(), today.addDays(-9));
    EXPECT_EQ(ui->dtpLastDay->date(), today);

    // 80 days: the logbook asks and, on Yes, prints the first 70 days and
    // moves the last day back; the page numbers go on.
    ui->dtpFirstDay->setDate(kFirstDay);
    ui->dtpLastDay->setDate(kFirstDay.addDays(79));
    ui->seStartPageNum->setValue(7);
    dialogs.answers = {true};
    QTest::mouseClick(ui->bShowLogBook, Qt::LeftButton);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Слишком много страниц журнала, продолжить");
    EXPECT_EQ(ui->dtpLastDay->date(), kFirstDay.addDays(69));
    EXPECT_EQ(fMain->createdFiles.paths().size(), 5u);
    EXPECT_EQ(ui->seStartPageNum->value(), 12);

    // A reversed range makes no graph and leaves the pickers as they are.
    dialogs.boxes.clear();
    ui->dtpFirstDay->setDate(kLastDay);
    ui->dtpLastDay->setDate(kFirstDay);
    QTest::mouseClick(ui->bGraphForMAnyDays, Qt::LeftButton);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Начальная дата позже конечной даты");
    EXPECT_EQ(ui->dtpFirstDay->date(), kLastDay);
    EXPECT_EQ(ui->dtpLastDay->date(), kFirstDay);
    EXPECT_EQ(fMain->createdFiles.paths().size(), 5u);

    // Without "При выходе из программы удалять сгенерированные файлы" the
    // pages stay.
    ui->cbDelFiles->setChecked(false);
    stop();
    EXPECT_EQ(pdfFilesIn(path("tmpPdf")).size(), 5u);
}

TEST_F(ReportsTest, ClosePdfBrowsersEndsTheViewersOfThePages) {
    showLogger();
    // A stand-in viewer notes its arguments and process id and waits.
    const std::string viewer = path("viewer.sh").toStdString();
    std::ofstream(viewer) << "#!/bin/sh\n"
                             "echo \"$@\" >> \"" << path("args.txt").toStdString() << "\"\n"
                             "echo $$ >> \"" << path("pids.txt").toStdString() << "\"\n"
                             "exec /bin/sleep 60\n";
    ::chmod(viewer.c_str(), 0755);
    ui->eARPath->setText(qs(viewer));
    QTest::mouseClick(ui->bShowLogBook, Qt::LeftButton);
    ASSERT_EQ(fMain->createdFiles.paths().size(), 2u);

    auto pids = [&] {
        std::vector<pid_t> r;
        std::ifstream in(path("pids.txt").toStdString());
        for (long p; in >> p;) r.push_back(static_cast<pid_t>(p));
        return r;
    };
    for (int i = 0; i < 500 && pids().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(pids().size(), 2u);
    std::vector<std::string> args;
    {
        std::ifstream in(path("args.txt").toStdString());
        for (std::string line; std::getline(in, line);) args.push_back(line);
    }
    std::sort(args.begin(), args.end());
    std::vector<std::string> files = fMain->createdFiles.paths();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(args, files);  // the document alone: a Linux viewer takes no "/n"

    auto running = [&] {
        int n = 0;
        for (pid_t p : pids()) n += ::kill(p, 0) == 0;
        return n;
    };
    auto anyRunning = [&] { return running() > 0; };
    EXPECT_EQ(running(), 2);
    QTest::mouseClick(ui->bClosePdfBrowsers, Qt::LeftButton);
    for (int i = 0; i < 500 && anyRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(anyRunning());
    stop();
    EXPECT_FALSE(th::svc::viewerThreadsExist());
}

TEST_F(ReportsTest, ReportsAndServiceTabFollowTheSelectedLogger) {
    showLogger();
    const QString dbFile = fMain->loggersTab->selectedLogger().selectedDBFileName;
    EXPECT_TRUE(dbFile.endsWith("/TH________000005.THD")) << dbFile.toStdString();
    EXPECT_EQ(fMain->reportsTab->selectedLogger().selectedDBFileName, dbFile);

    // The logbook prints the card's texts as the edits hold them, saved or
    // not.
    ui->eTHLocation->setText("Цех 5");
    ui->dtpLastDay->setDate(kFirstDay.addDays(2));
    QTest::mouseClick(ui->bShowLogBook, Qt::LeftButton);
    ASSERT_EQ(fMain->createdFiles.paths().size(), 1u);
    QProcess pdftotext;
    pdftotext.start("/usr/bin/pdftotext", {QString::fromStdString(fMain->createdFiles.paths()[0]), "-"});
    ASSERT_TRUE(pdftotext.waitForFinished());
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    EXPECT_TRUE(text.contains("Цех 5")) << text.toStdString();
    EXPECT_TRUE(text.contains("ООО Ромашка"));

    // "Детальная таблица" and the structure viewer are asked for with the
    // selected logger's file.
    QSignalSpy table(fMain->reportsTab.get(), &ReportsTab::detailedTableRequested);
    ui->detTableDate->setDate(kFirstDay.addDays(1));
    QTest::mouseClick(ui->bTable, Qt::LeftButton);
    ASSERT_EQ(table.size(), 1);
    EXPECT_EQ(table[0][0].value<SelectedLogger>().selectedDBFileName, dbFile);
    EXPECT_EQ(table[0][1].toDouble(), fromQDate(kFirstDay.addDays(1)));
    QSignalSpy structure(fMain->serviceTab.get(), &ServiceTab::fileStructureRequested);
    fMain->serviceTab->bBrowseFileStructureClick();
    ASSERT_EQ(structure.size(), 1);
    EXPECT_EQ(structure[0][0].toString(), dbFile);
    // ... and the two windows answer: the table of that day, the structure
    // of that file.
    for (int i = 0; i < 200 && fDetailedTable->building(); ++i) QTest::qWait(10);
    EXPECT_TRUE(fDetailedTable->isVisible());
    const QString tableText = fDetailedTable->findChild<QPlainTextEdit*>("re")->toPlainText();
    EXPECT_TRUE(tableText.contains(kFirstDay.addDays(1).toString("dd.MM.yyyy") + " 00:00")) << tableText.toStdString();
    EXPECT_TRUE(fFileStruct->isVisible());
    EXPECT_FALSE(fFileStruct->findChild<QPlainTextEdit*>("re")->toPlainText().isEmpty());
    fDetailedTable->hide();
    fFileStruct->hide();

    // After "Обновить список" no card is shown: the reports are disabled,
    // while the file stays named.
    QTest::mouseClick(ui->bRefreshTHList, Qt::LeftButton);
    EXPECT_FALSE(ui->bShowLogBook->isEnabled());
    EXPECT_FALSE(ui->bGraph->isEnabled());
    EXPECT_FALSE(ui->bTable->isEnabled());
    EXPECT_FALSE(ui->bGraphForMAnyDays->isEnabled());
    EXPECT_EQ(fMain->reportsTab->selectedLogger().selectedDBFileName, dbFile);
}
