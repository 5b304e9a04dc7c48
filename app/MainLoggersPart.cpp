#include "ui_TfMain.h"
#include "ui_TfSDMap.h"

#include "app/MainLoggersPart.h"

#include <QApplication>
#include <QCursor>
#include <QDate>
#include <QTreeWidget>
#include <cerrno>

#include "app/TfMain.h"
#include "app/TfNewTH.h"
#include "app/TfSDMap.h"
#include "app/globals.h"
#include "app/qtconv.h"
#include "app/uiservices.h"
#include "app/widgets.h"
#include "card/params.h"
#include "common/error.h"
#include "common/timebase.h"
#include "database/loggercard.h"
#include "database/thdfile.h"
#include "database/transfer.h"
#include "sdmap/datafile.h"
#include "sdmap/records.h"
#include "service/messages.h"

TfMain& MainLoggersPart::self() { return static_cast<TfMain&>(*this); }

QString MainLoggersPart::dataDir() { return self().ui->eDataDir->text(); }

void MainLoggersPart::setupLoggersPart() {
    auto* ui = self().ui;
    QObject::connect(ui->bRefreshTHList, &QPushButton::clicked, &self(), [this] { bRefreshTHListClick(); });
    // A click shows the logger (also the one already shown); a move of the
    // selection with the keys does too.
    QObject::connect(ui->ListBox2, &QListWidget::itemClicked, &self(), [this] { ListBox2Click(); });
    QObject::connect(ui->ListBox2, &QListWidget::currentRowChanged, &self(), [this](int row) {
        if (row >= 0 && QApplication::mouseButtons() == Qt::NoButton) ListBox2Click();
    });
    for (QLineEdit* e : {ui->eTHLocation, ui->eCompany, ui->eRespPerson})
        QObject::connect(e, &QLineEdit::textChanged, &self(), [this] { eTHLocationChange(); });
    QObject::connect(ui->bStoreModifications, &QAbstractButton::clicked, &self(),
                     [this] { bStoreModificationsClick(); });
    QObject::connect(ui->BitBtn1, &QAbstractButton::clicked, &self(), [this] { SaveAllNewSDData(); });
}

void MainLoggersPart::bRefreshTHListClick() {
    auto* ui = self().ui;
    self().thList.clear();
    for (const auto& name : th::db::buildTHList(ss(dataDir()))) self().thList.append(qs(name));
    {
        const QSignalBlocker block(ui->ListBox2);
        ui->ListBox2->clear();
        ui->ListBox2->addItems(self().thList);
        ui->ListBox2->setCurrentRow(-1);
    }
    clearTHData();
}

void MainLoggersPart::clearTHData() {
    auto* ui = self().ui;
    ui->eTHLocation->clear();
    ui->eCompany->clear();
    ui->eRespPerson->clear();
    ui->lCheck->clear();
    ui->lSensorList->clear();
    ui->dbDataFrom->clear();
    ui->dbDataTo->clear();
    enableBrowsingButtons(false);
    dataChanged = false;
    cardShown_ = false;
    ui->bStoreModifications->setEnabled(false);
}

void MainLoggersPart::ListBox2Click() {
    self().ui->dtpFirstDay->setDate(toQDate(th::today() - 7));
    displayTHData();
}

void MainLoggersPart::displayTHData() {
    auto* ui = self().ui;
    QListWidgetItem* item = ui->ListBox2->currentItem();
    if (!item) return;
    selectedDBFileName = dataDir() + QStringLiteral("/") + item->text() + qs(th::db::kDbExtension);
    cardShown_ = false;
    ui->bStoreModifications->setEnabled(false);
    ui->bBrowseFileStructure->setEnabled(true);

    th::db::LoggerCard card;
    try {
        card = th::db::readLoggerCard(ss(selectedDBFileName), fromQDate(ui->dtpFirstDay->date()));
    } catch (const th::Error& e) {
        appDialogs().error(th::svc::errorText(e));
        return;
    }
    self().headerLines.clear();
    for (const auto& line : card.lines) self().headerLines.append(qs(line));

    ui->dtpFirstDay->setDate(toQDate(card.firstDay));
    ui->dbDataFrom->setText(qs(th::dateTimeCell(card.firstDay).substr(0, 10)));
    ui->dtpLastDay->setDate(toQDate(card.lastDay));
    ui->detTableDate->setDate(toQDate(card.lastDay));
    ui->dpGraphDate->setDate(toQDate(card.lastDay));
    ui->dbDataTo->setText(qs(th::dateTimeCell(card.lastDay).substr(0, 10)));

    ui->eTHLocation->setText(qs(card.location));
    ui->eCompany->setText(qs(card.company));
    ui->eRespPerson->setText(qs(card.person));

    selectedTHReCheckDate_T = card.reCheckDate;
    selectedTHReCheckDate = qs(card.reCheckText);
    ui->lCheck->setText(selectedTHReCheckDate);
    ui->lSensorList->setText(qs(card.sensors));
    if (!card.hasExternal && ui->rgSensor->ItemIndex() == 1) ui->rgSensor->setItemIndex(0);

    enableBrowsingButtons(true);
    dataChanged = false;
    ui->bStoreModifications->setEnabled(false);
    cardShown_ = true;
}

void MainLoggersPart::enableBrowsingButtons(bool enabled) {
    auto* ui = self().ui;
    for (QWidget* b : {static_cast<QWidget*>(ui->bShowLogBook), static_cast<QWidget*>(ui->bGraph),
                       static_cast<QWidget*>(ui->bTable), static_cast<QWidget*>(ui->bGraphForMAnyDays)})
        b->setEnabled(enabled);
}

void MainLoggersPart::eTHLocationChange() {
    dataChanged = true;
    if (cardShown_) self().ui->bStoreModifications->setEnabled(true);
}

void MainLoggersPart::bStoreModificationsClick() {
    if (!cardShown_) return;
    if (!appDialogs().askYesNo("Вы действительно хотите изменить данные по этому ТермоГигрометру")) return;
    auto* ui = self().ui;
    try {
        th::db::storeModifications(ss(selectedDBFileName), ss(ui->eTHLocation->text()),
                                   ss(ui->eCompany->text()), ss(ui->eRespPerson->text()));
    } catch (const th::Error& e) {
        appDialogs().error(e.what());
    }
}

void MainLoggersPart::SaveAllNewSDData() {
    if (!self().cardMedium()) {
        // No card was opened through the drive list: there is no data file.
        appDialogs().error(th::systemErrorText(ENOENT) + ": " + std::string(th::card::kDataFileName));
        return;
    }
    if (fSDMap) fSDMap->showMap(false);
    if (self().selectedMedium() && !self().readFileParams()) return;
    transferBlocks(TransferScope::NewBlocks);
}

void MainLoggersPart::transferBlocks(TransferScope scope, std::optional<std::uint32_t> selectedHeaderSector) {
    if (scope != TransferScope::SelectedBlock) forcedReading = scope == TransferScope::AllBlocks;
    if (scope == TransferScope::SelectedBlock && !selectedHeaderSector) {
        // No block is selected: said before any card is looked for.
        if (transferMemo1) transferMemo1->clear();
        appDialogs().error("Не выбран блок данных");
        return;
    }
    const auto medium = self().cardMedium();
    if (!medium) {
        appDialogs().error(th::systemErrorText(ENOENT) + ": " + std::string(th::card::kDataFileName));
        return;
    }
    th::NullLog noMap;
    th::LogSink& memo1 = transferMemo1 ? *transferMemo1 : noMap;
    th::db::TransferSummary summary;
    std::vector<th::sdmap::BlockRef> blocks;
    try {
        th::sdmap::CardDataFile data = th::sdmap::openCardDataFile(*medium, true);
        blocks = th::sdmap::walkBlocks(*data.file).blocks;
        th::db::BlockTransfer transfer(
            *data.file, ss(dataDir()), appDialogs(), memo1, self().memo2(),
            [](const th::db::BlockIdentity& block) -> std::optional<th::db::RegistrationTexts> {
                if (!fNewTH) return std::nullopt;
                QApplication::restoreOverrideCursor();
                auto texts = fNewTH->execFor(block);
                QApplication::setOverrideCursor(Qt::WaitCursor);
                return texts;
            },
            [this] { bRefreshTHListClick(); });
        QApplication::setOverrideCursor(Qt::WaitCursor);
        transfer.forcedReading = forcedReading;
        if (scope == TransferScope::SelectedBlock) {
            const th::sdmap::BlockRef* selected = nullptr;
            int position = 0;
            for (std::size_t i = 0; selectedHeaderSector && i < blocks.size(); ++i)
                if (blocks[i].headerSector == *selectedHeaderSector) {
                    selected = &blocks[i];
                    position = static_cast<int>(i) + 1;
                }
            summary = transfer.saveSelected(selected, position);
        } else {
            summary = transfer.saveAll(blocks, scope == TransferScope::AllBlocks);
        }
        QApplication::restoreOverrideCursor();
    } catch (const th::Error& e) {
        QApplication::restoreOverrideCursor();
        appDialogs().error(e.what());
        return;
    }
    // A written block is no longer new in the map.
    if (!fSDMap) return;
    for (const auto& [position, outcome] : summary.outcomes) {
        if (outcome != th::db::BlockOutcome::Written || position < 1 ||
            position > static_cast<int>(blocks.size()))
            continue;
        const std::uint32_t sector = blocks[static_cast<std::size_t>(position) - 1].headerSector;
        QTreeWidget* tree = fSDMap->ui->TreeView1;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (QTreeWidgetItem* node = tree->topLevelItem(i); TfSDMap::nodeData(node) == sector && i > 0)
                fSDMap->setStateIndex(node, -1);
    }
}
