// The card tab of the main window and the formatting window, on a card image
// in the card images folder.
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "ui_TfFormat.h"
#include "ui_TfMain.h"
#include "apptest.h"
#include "app/TfFormat.h"
#include "app/TfMain.h"
#include "app/CardTab.h"
#include "app/qtconv.h"
#include "service/cardinit.h"
#include "card/params.h"

namespace fs = std::filesystem;

namespace {

// Each test starts with the windows up and a zero-filled 24 MiB image (24 << 20 = 25 165 824
// bytes) in a Cards folder that the card tab lists as a medium.
class CardTabTest : public WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        // The format program lives on the system's path.
        setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
        start();
        idle();
        fs::create_directories(path("Cards").toStdString());
        image = path("Cards/card.img").toStdString();
        std::ofstream(image).flush();
        // The empty file made above is extended with zero bytes to the full image size.
        fs::resize_file(image, 24 << 20);
        fMain->ui->eCardsDir->setText(path("Cards"));
        // Refreshing after the folder is set puts the image into ListBox1.
        fMain->cardTab->bRefreshDiskListClick();
    }

    // Selects the image's row (the last one: removable devices come first).
    void selectImage() {
        auto* list = fMain->ui->ListBox1;
        ASSERT_GT(list->count(), 0);
        list->setCurrentRow(list->count() - 1);
        fMain->cardTab->ListBox1Click();
    }

    std::vector<bool> buttons() const {
        // Order of the flags: bIniSD, bAbort, bClearFile, bBrowse.
        auto* ui = fMain->ui;
        return {ui->bIniSD->isEnabled(), ui->bAbort->isEnabled(), ui->bClearFile->isEnabled(),
                ui->bBrowse->isEnabled()};
    }

    QString memo2() const { return fMain->ui->Memo2->toPlainText(); }

    std::string image;
};

}  // namespace

TEST_F(CardTabTest, SelectInitialiseSelectAgainAndClear) {
    EXPECT_EQ(buttons(), (std::vector<bool>{false, false, false, false}));
    selectImage();
    // A blank card answers but is not initialised: only "Начать".
    EXPECT_EQ(buttons(), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(dialogs.errors().back(), "SD карта не инициализирована");
    EXPECT_TRUE(memo2().startsWith("Выбрано <" + fMain->ui->ListBox1->item(fMain->ui->ListBox1->count() - 1)->text()));

    // The scripted yes answers the question before the data file is created; with size 0 the file
    // is expected to be 1 048 576 bytes.
    dialogs.answers = {true};
    fMain->ui->seSize->setValue(0);
    fMain->cardTab->bIniSDClick();
    EXPECT_EQ(fMain->cardTab->recordedBlocks, 1u);
    EXPECT_FALSE(fFormat->isVisible());
    EXPECT_EQ(fMain->ui->ListBox1->currentRow(), -1);
    EXPECT_EQ(buttons(), (std::vector<bool>{false, false, false, false}));
    EXPECT_TRUE(memo2().contains("TH_Data.bin\" создан, размер 1 048 576 байт"));
    // A successful creation leaves no OK.txt or log.txt in the working folder, unlike the
    // no-selection case at the end.
    EXPECT_FALSE(QFile::exists(path("OK.txt")));
    EXPECT_FALSE(QFile::exists(path("log.txt")));

    selectImage();
    EXPECT_EQ(buttons(), (std::vector<bool>{true, true, true, true}));
    EXPECT_TRUE(memo2().contains("Занято секторов - 0"));
    EXPECT_EQ(fMain->cardTab->fileLastSector() - fMain->cardTab->fileFirstSector(), 2048u);
    EXPECT_EQ(fMain->cardTab->SDFileName(), image + ":/TH_Data.bin");
    ASSERT_TRUE(fMain->cardTab->selectedMedium());
    EXPECT_EQ(fMain->cardTab->selectedMedium()->devicePath, image);

    ASSERT_TRUE(fMain->cardTab->readFileParams());
    // On a freshly created file nothing is recorded yet, so the last recorded sector is the first
    // file sector, one past fileFirstSector.
    EXPECT_EQ(fMain->cardTab->lastRecordedSector, fMain->cardTab->firstFileSector());
    EXPECT_EQ(fMain->cardTab->firstFileSector(), fMain->cardTab->fileFirstSector() + 1);

    bool cleared = false;
    QObject::connect(fMain->cardTab.get(), &CardTab::cardCleared, [&] { cleared = true; });
    // This second yes confirms the clearing, and the connected lambda records the cardCleared
    // signal.
    dialogs.answers.push_back(true);
    fMain->cardTab->bClearFileClick();
    EXPECT_TRUE(cleared);
    EXPECT_TRUE(memo2().contains("Блок данных пуст"));
}

TEST_F(CardTabTest, StopButtonInterruptsTheFileCreation) {
    selectImage();
    dialogs.answers = {true};
    fMain->ui->seSize->setValue(90);
    // The user presses "Остановить" as soon as the window processes events
    // during the creation; a disabled button would ignore the click.
    QTimer::singleShot(0, fMain, [] { fMain->ui->bAbort->click(); });
    fMain->cardTab->bIniSDClick();
    EXPECT_EQ(fFormat->ui->Memo1->toPlainText().split('\n').last(), "Прервано");
    EXPECT_EQ(fMain->cardTab->recordedBlocks, 2u);
    selectImage();
    // After the interruption a reselection shows only "Начать", as for a blank card.
    EXPECT_EQ(buttons(), (std::vector<bool>{true, false, false, false}));
}

TEST_F(CardTabTest, FormatFailureKeepsTheWindowOpenWithTheLog) {
    selectImage();
    dialogs.answers = {true};
    // The stub formatter writes a three-line log and fails with code 5; the window is expected to
    // show only the log's last line, a blank line and the code.
    fMain->cardTab->cardFormatter = [](const std::string&, const std::string&, const std::string& log) {
        std::ofstream(log) << "one\ntwo\nКарта защищена от записи\n";
        return 5;
    };
    fMain->cardTab->bIniSDClick();
    EXPECT_TRUE(fFormat->isVisible());
    EXPECT_EQ(fFormat->ui->Memo1->toPlainText(),
              "Карта защищена от записи\n \nОшибка форматирование, код ошибки - 5");
    EXPECT_EQ(fMain->ui->ListBox1->currentRow(), fMain->ui->ListBox1->count() - 1) << "list not refreshed";
    fFormat->close();
}

TEST_F(CardTabTest, FillLevelThatCannotBeReadGivesTheReadErrorBox) {
    // Sector 32 puts the data past the card's end: the box said the
    // system's message instead of "Ошибка чтения"; the reason goes to Memo2.
    selectImage();
    dialogs.answers = {true};
    fMain->ui->seSize->setValue(0);
    fMain->cardTab->bIniSDClick();
    selectImage();
    {
        // The value 1234 goes into the first data sector, and the parameter sector keeps the
        // file's start but gets 0x7FFFFFFF as its second value; the device goes out of scope
        // before the tab reads.
        auto dev = th::card::openBlockDevice(image, true);
        th::card::Sector s{};
        dev->readSector(th::card::kParamSector, s);
        const std::uint32_t start = th::card::decodeParamSector(s).fileFirstSector;
        th::card::Sector data{};
        th::putLE32(data, 0, 1234);
        dev->writeSector(start + 1, data);
        dev->writeSector(th::card::kParamSector, th::card::encodeParamSector(start, 0x7FFFFFFF));
    }
    const std::size_t boxesBefore = dialogs.boxes.size();
    EXPECT_FALSE(fMain->cardTab->readFileParams());
    // Exactly one new box is expected: the read error, with no second box for the system's
    // message.
    ASSERT_EQ(dialogs.boxes.size(), boxesBefore + 1);
    EXPECT_EQ(dialogs.errors().back(), "Ошибка чтения");
    EXPECT_TRUE(memo2().contains(qs(image))) << memo2().toStdString();
}

TEST_F(CardTabTest, NoSelectionSaysSo) {
    // Nothing is selected, so the click is expected to stop at the error box.
    fMain->cardTab->bIniSDClick();
    EXPECT_EQ(dialogs.errors().back(), "Не выбран SD");
    EXPECT_TRUE(QFile::exists(path("OK.txt")));
}
