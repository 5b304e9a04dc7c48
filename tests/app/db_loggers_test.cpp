// "Перенос данных" on a simulated card with two loggers, their registration
// through the dialog, then the logger list and card.
#include "ui_TfMain.h"
#include "ui_TfNewTH.h"
#include "ui_TfSDMap.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <QtTest/QTest>

#include "apptest.h"
#include "app/TfMain.h"
#include "app/LoggersTab.h"
#include "app/CardTab.h"
#include "app/TfNewTH.h"
#include "app/TfSDMap.h"
#include "app/widgets.h"
#include "card/blockdevice.h"
#include "service/cardinit.h"
#include "card/medium.h"
#include "common/timebase.h"
#include "database/loggercard.h"
#include "app/qtconv.h"
#include "sdmap/cardimage.h"
#include "sdmap/simulator.h"

namespace {

// Answers the registration dialog whenever it is open: the first time with
// only the location filled in (refused), then with all three texts.
class RegistrationAnswers {
public:
    RegistrationAnswers() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (!fNewTH || !fNewTH->isVisible()) return;
            auto* ui = fNewTH->ui;
            if (seen.isEmpty()) firstFrame = fNewTH->frameGeometry();
            seen.append(ui->lTHNbr->text());
            ui->eTHLocationN->setText(QStringLiteral("Склад %1").arg(seen.size()));
            ui->eCompanyN->setText(seen.size() == 1 ? QString() : QStringLiteral("ООО Ромашка"));
            ui->eRespPersonN->setText(QStringLiteral("Иванов"));
            QTest::mouseClick(ui->bOK, Qt::LeftButton);
        });
        timer_.start();
    }
    QStringList seen;
    QRect firstFrame;  // where the dialog was when first seen

private:
    QTimer timer_;
};

}  // namespace

using DbLoggersTest = WindowsTest;

TEST_F(DbLoggersTest, TransferRegistersTwoLoggersThenTheCardShowsOne) {
    namespace sd = th::sdmap;
    const std::string image = sd::testing::makeRawCard(path("Cards").toStdString(), "card.img", 400);
    {
        auto dev = th::card::openBlockDevice(image, true);
        sd::SimOptions a;
        a.loggerNumber = "TH000001";
        a.firstMinute = 2454360;  // 2019-09-01 10:00
        a.minutes = 300;
        a.externalSensor = true;
        sd::simulate(*dev, a);
        sd::SimOptions b = a;
        b.loggerNumber = "TH000002";
        b.externalSensor = false;
        b.firstMinute = 2454360 + 1440;
        sd::simulate(*dev, b);
    }
    start();
    idle();
    auto* ui = fMain->ui;
    ASSERT_EQ(ui->ListBox1->count(), 1);
    ui->ListBox1->setCurrentRow(0);
    fMain->cardTab->ListBox1Click();

    dialogs.defaultAnswer = true;  // "Зарегистрировать его?"
    dialogs.boxes.clear();
    RegistrationAnswers answers;
    fNewTH->move(3, 4);  // a position stored by an earlier run
    QTest::mouseClick(ui->BitBtn1, Qt::LeftButton);
    // The dialog first shows at its design size in the middle of the desktop.
    const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((answers.firstFrame.center() - desk.center()).manhattanLength(), 2);
    EXPECT_EQ(fNewTH->size(), QSize(504, 135));

    EXPECT_EQ(answers.seen, (QStringList{"\"TH________000001\"", "\"TH________000001\"", "\"TH________000002\""}));
    EXPECT_EQ(dialogs.errors(), (std::vector<std::string>{"Все поля должны быть заполнены"}));
    EXPECT_TRUE(ui->Memo2->toPlainText().contains("ВСЕ БЛОКИ ЗАПИСАНЫ УСПЕШНО. Всего записано блоков: 2."))
        << ui->Memo2->toPlainText().toStdString();

    ASSERT_EQ(ui->ListBox2->count(), 2);
    QStringList names;
    for (int i = 0; i < 2; ++i) names << ui->ListBox2->item(i)->text();
    names.sort();
    EXPECT_EQ(names, (QStringList{"TH________000001", "TH________000002"}));
    EXPECT_FALSE(ui->bShowLogBook->isEnabled());

    ui->rgSensor->setItemIndex(1);
    auto items = ui->ListBox2->findItems("TH________000002", Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    const QRect r = ui->ListBox2->visualItemRect(items[0]);
    QTest::mouseClick(ui->ListBox2->viewport(), Qt::LeftButton, {}, r.center());

    EXPECT_EQ(ui->eTHLocation->text(), "Склад 3");
    EXPECT_EQ(ui->eCompany->text(), "ООО Ромашка");
    EXPECT_EQ(ui->eRespPerson->text(), "Иванов");
    EXPECT_EQ(ui->lCheck->text(), "23.08.2021");
    EXPECT_EQ(ui->lSensorList->text(), "Внутренний");
    EXPECT_EQ(ui->dbDataFrom->text(), "02.09.2019");
    EXPECT_EQ(ui->dtpFirstDay->date(), QDate(2019, 9, 2));
    EXPECT_EQ(ui->rgSensor->ItemIndex(), 0);  // no external sensor
    EXPECT_TRUE(ui->bShowLogBook->isEnabled());
    EXPECT_FALSE(ui->bStoreModifications->isEnabled());
    EXPECT_TRUE(fMain->loggersTab->selectedLogger().selectedDBFileName.endsWith("/TH________000002.THD"));

    // Editing enables "Запомнить изменения"; saving asks and writes.
    ui->eTHLocation->setText("Цех");
    EXPECT_TRUE(ui->bStoreModifications->isEnabled());
    QTest::mouseClick(ui->bStoreModifications, Qt::LeftButton);
    EXPECT_EQ(dialogs.boxes.back().text, "Вы действительно хотите изменить данные по этому ТермоГигрометру");
    fMain->loggersTab->ListBox2Click();
    EXPECT_EQ(ui->eTHLocation->text(), "Цех");

    // A second "Перенос данных" finds nothing new.
    QTest::mouseClick(ui->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(dialogs.boxes.back().text, "Нет новых блоков для сохранения на ПК");

    // Once the list is refreshed no card is shown although
    // selectedDBFileName still names the last file: typing into the empty
    // edits must not offer to save them over that logger's texts.
    fMain->loggersTab->bRefreshTHListClick();
    const auto before = std::filesystem::file_size(ss(fMain->loggersTab->selectedLogger().selectedDBFileName));
    dialogs.boxes.clear();
    ui->eTHLocation->setText("Другое место");
    EXPECT_FALSE(ui->bStoreModifications->isEnabled());
    fMain->loggersTab->bStoreModificationsClick();
    EXPECT_TRUE(dialogs.boxes.empty());
    const auto card = th::db::readLoggerCard(ss(fMain->loggersTab->selectedLogger().selectedDBFileName), 0);
    EXPECT_EQ(card.location, "Цех");
    EXPECT_EQ(card.company, "ООО Ромашка");
    EXPECT_EQ(std::filesystem::file_size(ss(fMain->loggersTab->selectedLogger().selectedDBFileName)), before);
}

TEST_F(DbLoggersTest, MapWindowButtonsTransferAndFollowTheBlockStates) {
    namespace sd = th::sdmap;
    // A card prepared as the card tab does it: formatted, with its data file.
    const std::string image = path("Cards/card.img").toStdString();
    QDir().mkpath(path("Cards"));
    {
        std::ofstream(image).close();
        std::filesystem::resize_file(image, 24 << 20);
        th::ScriptedDialogs yes;
        yes.defaultAnswer = true;
        th::LinesLog memo1, memo2;
        th::svc::CardInitialiser init(yes, memo2, memo1);
        init.workDir = path("").toStdString();
        ASSERT_EQ(init.initialise(th::card::resolveCard(image, path("Cards").toStdString()), 10),
                  th::svc::CardInitialiser::Outcome::Done);
    }
    {
        auto dev = th::card::openBlockDevice(image, true);
        sd::SimOptions a;
        a.loggerNumber = "TH000007";
        a.firstMinute = 2454360;  // 2019-09-01 10:00
        a.minutes = 200;
        sd::simulate(*dev, a);
    }
    start();
    idle();
    // "Выбранный блок" without a selected block, before any card was opened.
    dialogs.boxes.clear();
    fSDMap->transferBlocks(TfSDMap::TransferScope::SelectedBlock);
    EXPECT_EQ(dialogs.errors(), (std::vector<std::string>{"Не выбран блок данных"}));
    dialogs.boxes.clear();

    auto* ui = fMain->ui;
    ASSERT_EQ(ui->ListBox1->count(), 1);
    ui->ListBox1->setCurrentRow(0);
    fMain->cardTab->ListBox1Click();
    QTest::mouseClick(ui->bBrowse, Qt::LeftButton);
    ASSERT_TRUE(fSDMap->isVisible());
    QTreeWidget* tree = fSDMap->ui->TreeView1;
    ASSERT_EQ(tree->topLevelItemCount(), 2);  // the file node and one block
    EXPECT_EQ(TfSDMap::stateIndex(tree->topLevelItem(1)), 3);  // logger not registered

    dialogs.defaultAnswer = true;
    RegistrationAnswers answers;
    QTest::mouseClick(fSDMap->ui->bSaveAllNewDataToHD, Qt::LeftButton);
    const QString done = "ВСЕ БЛОКИ ЗАПИСАНЫ УСПЕШНО. Всего записано блоков: 1.";
    EXPECT_TRUE(fSDMap->ui->memo1->toPlainText().contains(done)) << fSDMap->ui->memo1->toPlainText().toStdString();
    EXPECT_TRUE(ui->Memo2->toPlainText().contains(done));
    EXPECT_EQ(TfSDMap::stateIndex(tree->topLevelItem(1)), -1);  // no longer new

    dialogs.boxes.clear();
    QTest::mouseClick(fSDMap->ui->bSaveAllNewDataToHD, Qt::LeftButton);
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(dialogs.boxes.back().text, "Нет новых блоков для сохранения на ПК");

    // "Все блоки" writes the transferred block again.
    fSDMap->ui->memo1->clear();
    QTest::mouseClick(fSDMap->ui->bReadForcedAll, Qt::LeftButton);
    EXPECT_TRUE(fSDMap->ui->memo1->toPlainText().contains(done));

    // Right after "Все блоки", "Выбранный блок" writes a transferred block
    // again without asking.
    auto selectBlock = [&] {
        tree->setCurrentItem(tree->topLevelItem(1));
        fSDMap->TreeView1Click();
        ASSERT_TRUE(fSDMap->ui->bSaveDataToHD->isEnabled());
    };
    selectBlock();
    dialogs.boxes.clear();
    QTest::mouseClick(fSDMap->ui->bSaveDataToHD, Qt::LeftButton);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(fSDMap->ui->memo1->toPlainText().contains("Блок успешно записан"));

    // After a run over the new blocks ("Перенос данных" of the main window)
    // it asks again, and rebuilds the map afterwards.
    dialogs.boxes.clear();
    QTest::mouseClick(ui->BitBtn1, Qt::LeftButton);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Нет новых блоков для сохранения на ПК");
    selectBlock();
    dialogs.boxes.clear();
    QTest::mouseClick(fSDMap->ui->bSaveDataToHD, Qt::LeftButton);
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(dialogs.boxes.front().text, "Блок уже отмечен как записанный. Перезаписать его?");
    EXPECT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_FALSE(fSDMap->ui->bSaveDataToHD->isEnabled());  // a fresh map: no block selected
}
