// The map window on a demonstration card: tree, block selection, listing,
// and the reset of a block's transferred flag.
#include "ui_TfMain.h"
#include "ui_TfSDMap.h"

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <fstream>

#include "app/TfMain.h"
#include "app/CardTab.h"
#include "app/TfSDMap.h"
#include "apptest.h"
#include "card/medium.h"
#include "sdmap/datafile.h"
#include "service/map.h"
#include "service/mapdemo.h"

namespace {

class SDMapWindowTest : public WindowsTest {
protected:
    void openCard() {
        th::LinesLog log;
        // The fixture hides the programs of PATH; formatting needs mkfs.exfat.
        const std::string hidden = std::getenv("PATH");
        setenv("PATH", "/usr/sbin:/sbin:/usr/bin:/bin", 1);
        const bool created = th::svc::createDemoCard(path("Cards/demo.img").toStdString(), log);
        setenv("PATH", hidden.c_str(), 1);
        ASSERT_TRUE(created);
        start();
        idle();
        dialogs.boxes.clear();  // the first start's question about a PDF viewer
        fMain->ui->eCardsDir->setText(path("Cards"));
        fMain->ui->eDataDir->setText(path("Data"));
        fMain->cardTab->bRefreshDiskListClick();
        ASSERT_EQ(fMain->ui->ListBox1->count(), 1);
        fMain->ui->ListBox1->setCurrentRow(0);
        fMain->cardTab->ListBox1Click();
        ASSERT_TRUE(dialogs.errors().empty()) << dialogs.errors().front();
    }

    std::vector<std::string> coreListing(std::uint32_t header, bool excel) {
        auto df = th::sdmap::openCardDataFile(*fMain->cardTab->cardMedium(), false);
        th::svc::ListingOptions o;
        o.excel = excel;
        return th::svc::listBlockLines(*df.file, header, o);
    }

    static QStringList memoLines() { return fSDMap->ui->memo1->toPlainText().split(QLatin1Char('\n')); }
};

}  // namespace

TEST_F(SDMapWindowTest, BrowseSelectBlockAndList) {
    openCard();
    // A position stored by an earlier run: the first showing is centred on
    // the desktop all the same (a window wider than the desktop keeps its
    // left edge on it), with the stored size.
    fSDMap->move(3, 4);
    fSDMap->resize(fSDMap->minimumSizeHint().width(), 300);
    const QSize stored = fSDMap->size();
    fMain->cardTab->bBrowseClick();
    EXPECT_TRUE(fSDMap->isVisible());
    const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = fSDMap->frameGeometry();
    EXPECT_LE(std::abs(frame.center().y() - desk.center().y()), 1);
    if (frame.width() <= desk.width()) EXPECT_LE(std::abs(frame.center().x() - desk.center().x()), 1);
    else EXPECT_EQ(frame.left(), desk.left());
    EXPECT_EQ(fSDMap->size(), stored);
    auto* tree = fSDMap->ui->TreeView1;
    ASSERT_GT(tree->topLevelItemCount(), 2);
    EXPECT_TRUE(tree->topLevelItem(0)->text(0).startsWith(QStringLiteral("Файл \"")));
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 3);
    EXPECT_EQ(static_cast<int>(fSDMap->blockList.size()), tree->topLevelItemCount() - 1);
    EXPECT_EQ(TfSDMap::stateIndex(tree->topLevelItem(1)), 3);  // no database file yet
    EXPECT_TRUE(fSDMap->ui->bSaveAllNewDataToHD->isEnabled());
    EXPECT_FALSE(fSDMap->ui->bShowData->isEnabled());

    // The file node is no block.
    tree->setCurrentItem(tree->topLevelItem(0)->child(1));
    EXPECT_FALSE(fSDMap->ui->bShowData->isEnabled());
    fSDMap->bShowDataClick();
    ASSERT_EQ(dialogs.errors().size(), 1u);
    EXPECT_EQ(dialogs.errors().front(), "Не выбран блок данных");

    // A child of the second block selects that block.
    QTreeWidgetItem* block = tree->topLevelItem(2);
    tree->setCurrentItem(block->child(2)->child(0));
    EXPECT_TRUE(fSDMap->ui->bShowData->isEnabled());
    EXPECT_EQ(fMain->ui->lDataBlock->text(), block->text(0));
    EXPECT_EQ(fMain->ui->lDataBlockBeg->text(), block->child(0)->text(0));
    EXPECT_EQ(fMain->ui->lDataBlockEnd->text(), block->child(1)->text(0));

    for (bool excel : {false, true}) {
        fMain->ui->cbExcelFormat->setChecked(excel);
        fSDMap->bShowDataClick();
        const QStringList shown = memoLines();
        const auto expected = coreListing(TfSDMap::nodeData(block), excel);
        ASSERT_EQ(static_cast<std::size_t>(shown.size()), expected.size());
        for (int i = 0; i < 6; ++i) EXPECT_EQ(shown[i].toStdString(), expected[static_cast<std::size_t>(i)]);
        EXPECT_EQ(shown[0], QStringLiteral("Начальный сектор блока - %1, длина %2 секторов")
                                .arg(TfSDMap::nodeData(block))
                                .arg(block->child(5)->child(2)->text(0).section(' ', -1)));
        EXPECT_EQ(shown[4].contains(QLatin1Char('\t')), excel);
        EXPECT_TRUE(fSDMap->ui->bShowData->isEnabled());
        EXPECT_FALSE(fSDMap->ui->bStopShowData->isEnabled());
    }
}

TEST_F(SDMapWindowTest, UnMarkResetsTheFlagAndRebuilds) {
    openCard();
    std::filesystem::create_directories(path("Data").toStdString());
    std::ofstream(path("Data/TH________000101.THD").toStdString()) << "x";
    {
        auto df = th::sdmap::openCardDataFile(*fMain->cardTab->cardMedium(), true);
        th::sdmap::setDataBlockRecorded(*df.file, 1, true);
    }
    fMain->cardTab->bBrowseClick();
    auto* tree = fSDMap->ui->TreeView1;
    EXPECT_EQ(TfSDMap::stateIndex(tree->topLevelItem(1)), -1);
    fSDMap->bUnMarkRecordedClick();
    EXPECT_EQ(dialogs.errors(), std::vector<std::string>{"Не выбран блок данных"});
    tree->setCurrentItem(tree->topLevelItem(1));
    fSDMap->bUnMarkRecordedClick();
    EXPECT_EQ(TfSDMap::stateIndex(fSDMap->ui->TreeView1->topLevelItem(1)), 2);
    EXPECT_FALSE(fSDMap->blockList[0].blockRecorded);
}

// The listing lets the window process messages once per sector, so a block
// clicked meanwhile used to enable "Запустить" again; a second listing then
// ran inside the first, mixed its lines into the text and, on its end,
// disabled "Остановить" while the first one still ran.
TEST_F(SDMapWindowTest, ClicksDuringAListingStartNoSecondListing) {
    openCard();
    fMain->cardTab->bBrowseClick();
    auto* tree = fSDMap->ui->TreeView1;
    ASSERT_GT(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* first = tree->topLevelItem(1);
    tree->setCurrentItem(first);
    const auto expected = coreListing(TfSDMap::nodeData(first), false);

    bool ran = false, startEnabled = true, stopEnabled = false;
    QTimer::singleShot(0, fSDMap, [&] {
        ran = true;
        tree->setCurrentItem(tree->topLevelItem(2));
        startEnabled = fSDMap->ui->bShowData->isEnabled();
        stopEnabled = fSDMap->ui->bStopShowData->isEnabled();
        fSDMap->bShowDataClick();
        stopEnabled = stopEnabled && fSDMap->ui->bStopShowData->isEnabled();
    });
    fSDMap->bShowDataClick();
    ASSERT_TRUE(ran);
    EXPECT_FALSE(startEnabled);
    EXPECT_TRUE(stopEnabled);
    const QStringList shown = memoLines();
    ASSERT_EQ(static_cast<std::size_t>(shown.size()), expected.size());
    EXPECT_EQ(shown.front().toStdString(), expected.front());
    EXPECT_EQ(shown.back().toStdString(), expected.back());
    // Afterwards the selected block can be listed as usual.
    EXPECT_TRUE(fSDMap->ui->bShowData->isEnabled());
    EXPECT_FALSE(fSDMap->ui->bStopShowData->isEnabled());
}
