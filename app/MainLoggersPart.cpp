/*
 * Provides the main window's logger part as a base of TfMain. It fills the logger list and the
 * card, sets the date pickers from the card's days, and builds the log-book and graph requests
 * from the current widgets and selectedDBFileName. It also moves blocks from the card last opened
 * into the database files. A transfer opens that card's data file, runs th::svc::Transfer with the
 * map's and Memo2's logs, then marks the written blocks as transferred in the map. cardShown_
 * gates saving of the card's edits in the same way as in the logger tab.
 */
#include "ui_TfMain.h"

#include "app/MainLoggersPart.h"

#include <QApplication>
#include <QCursor>
#include <QDate>
#include <cerrno>

#include "app/TfMain.h"
#include "app/TfNewTH.h"
#include "app/TfSDMap.h"
#include "app/globals.h"
#include "app/qtconv.h"
#include "app/uiservices.h"
#include "app/widgets.h"
#include "card/layout.h"
#include "common/error.h"
#include "common/timebase.h"
#include "database/thdfile.h"
#include "service/logbook.h"
#include "service/logger.h"
#include "service/map.h"
#include "service/messages.h"
#include "service/transfer.h"
#include "service/viewer.h"

namespace {

void showError(const th::Error& e) { appDialogs().error(th::svc::errorText(e)); }

// "Выбрать датчик": "Внутренний" or "Внешний".
th::reports::Sensor selectedSensor(const TRadioGroup* rgSensor) {
    // Index 1 means the external sensor; any other index, including no selection, means the
    // internal one.
    return rgSensor->ItemIndex() == 1 ? th::reports::Sensor::External : th::reports::Sensor::Internal;
}

}  // namespace

TfMain& MainLoggersPart::self() { return static_cast<TfMain&>(*this); }
const TfMain& MainLoggersPart::self() const { return static_cast<const TfMain&>(*this); }

// Read from the edit at each call, so an edited path applies to the next list or transfer.
QString MainLoggersPart::dataDir() const { return self().ui->eDataDir->text(); }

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
    QObject::connect(ui->bTakeLastDays, &QPushButton::clicked, &self(), [this] { bTakeLastDaysClick(); });
    QObject::connect(ui->bShowLogBook, &QPushButton::clicked, &self(), [this] { bShowLogBookClick(); });
    QObject::connect(ui->bGraph, &QPushButton::clicked, &self(), [this] { bGraphClick(); });
    QObject::connect(ui->bGraphForMAnyDays, &QPushButton::clicked, &self(), [this] { bGraphForMAnyDaysClick(); });
    QObject::connect(ui->bClosePdfBrowsers, &QPushButton::clicked, &self(), [this] { bClosePdfBrowsersClick(); });
}

// The blocker keeps the refill from showing a logger through currentRowChanged; clearTHData then
// empties the card.
void MainLoggersPart::bRefreshTHListClick() {
    auto* ui = self().ui;
    self().thList.clear();
    for (const auto& name : th::svc::buildTHList(ss(dataDir()))) self().thList.append(qs(name));
    {
        const QSignalBlocker block(ui->ListBox2);
        ui->ListBox2->clear();
        ui->ListBox2->addItems(self().thList);
        ui->ListBox2->setCurrentRow(-1);
    }
    clearTHData();
}

// Clearing the edits runs the change handler, which sets dataChanged and may enable saving. Both
// are undone at the end.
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
    // displayTHData uses this picker date as the start of its search for the first record, so each
    // newly chosen logger starts a week back.
    self().ui->dtpFirstDay->setDate(toQDate(th::today() - 7));
    displayTHData();
}

void MainLoggersPart::displayTHData() {
    auto* ui = self().ui;
    QListWidgetItem* item = ui->ListBox2->currentItem();
    if (!item) return;
    cardShown_ = false;
    ui->bStoreModifications->setEnabled(false);
    th::svc::LoggerCardView view;
    try {
        selectedDBFileName = qs(th::db::dbFilePath(ss(dataDir()), ss(item->text())));
        // Enabled once the file name is known, before the read, and so even when the read fails.
        ui->bBrowseFileStructure->setEnabled(true);
        view = th::svc::displayTHData(ss(selectedDBFileName), fromQDate(ui->dtpFirstDay->date()));
    } catch (const th::Error& e) {
        showError(e);
        return;
    }
    const th::db::LoggerCard& card = view.card;
    self().headerLines.clear();
    for (const auto& line : card.lines) self().headerLines.append(qs(line));

    // The card's first and last days go into the range pickers, and the last day also into the
    // table and graph dates.
    ui->dtpFirstDay->setDate(toQDate(card.firstDay));
    ui->dbDataFrom->setText(qs(view.dataFrom));
    ui->dtpLastDay->setDate(toQDate(card.lastDay));
    ui->detTableDate->setDate(toQDate(card.lastDay));
    ui->dpGraphDate->setDate(toQDate(card.lastDay));
    ui->dbDataTo->setText(qs(view.dataTo));

    ui->eTHLocation->setText(qs(card.location));
    ui->eCompany->setText(qs(card.company));
    ui->eRespPerson->setText(qs(card.person));

    selectedTHReCheckDate_T = card.reCheckDate;
    selectedTHReCheckDate = qs(card.reCheckText);
    ui->lCheck->setText(selectedTHReCheckDate);
    ui->lSensorList->setText(qs(view.sensors));
    // A logger without an external sensor switches a chosen external sensor back to the internal
    // one.
    if (!card.hasExternal && ui->rgSensor->ItemIndex() == 1) ui->rgSensor->setItemIndex(0);

    enableBrowsingButtons(true);
    dataChanged = false;
    ui->bStoreModifications->setEnabled(false);
    cardShown_ = true;
}

// Only these four report buttons follow whether a card is shown.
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
    auto* ui = self().ui;
    try {
        th::svc::storeModifications(ss(selectedDBFileName), ss(ui->eTHLocation->text()), ss(ui->eCompany->text()),
                                    ss(ui->eRespPerson->text()), appDialogs());
    } catch (const th::Error& e) {
        showError(e);
    }
}

void MainLoggersPart::bTakeLastDaysClick() {
    auto* ui = self().ui;
    // The day count and the current time give the range; the pickers show its two days.
    const th::svc::DayPair days = th::svc::takeLastDays(ui->seLastDays->value(), th::now());
    ui->dtpFirstDay->setDate(toQDate(days.firstDay));
    ui->dtpLastDay->setDate(toQDate(days.lastDay));
}

// The request takes every setting from the widgets at click time, including the edits' unsaved
// texts.
void MainLoggersPart::bShowLogBookClick() {
    auto* ui = self().ui;
    th::svc::LogbookRequest rq;
    rq.dbFile = ss(selectedDBFileName);
    rq.firstDay = fromQDate(ui->dtpFirstDay->date());
    rq.lastDay = fromQDate(ui->dtpLastDay->date());
    rq.options.sensor = selectedSensor(ui->rgSensor);
    rq.options.extended = ui->cbExtendedTHLog->isChecked();
    rq.options.humidityShown = ui->cbHumOn->isChecked();
    rq.options.location = ss(ui->eTHLocation->text());
    rq.options.company = ss(ui->eCompany->text());
    rq.options.person = ss(ui->eRespPerson->text());
    rq.options.reCheckDate = selectedTHReCheckDate_T;
    rq.startPageNumber = ui->seStartPageNum->value();
    rq.pdfDir = ss(ui->ePdfDir->text());
    rq.embedFonts = ui->cbEmbedFonts->isChecked();
    rq.viewerPath = ss(ui->eARPath->text());
    rq.newWindow = ui->cbManyWindows->isChecked();
    const th::svc::LogbookResult r = th::svc::showLogBook(rq, appDialogs(), self().createdFiles);
    // The returned last day and next page number are written back, so the next log book continues
    // the page numbering.
    ui->dtpLastDay->setDate(toQDate(r.lastDay));
    ui->seStartPageNum->setValue(r.nextPageNumber);
}

// Shared by both graph buttons; the date or dates are passed separately.
th::svc::GraphSettings MainLoggersPart::graphSettings() const {
    const auto* ui = self().ui;
    th::svc::GraphSettings s;
    s.dbFile = ss(selectedDBFileName);
    s.page.sensor = selectedSensor(ui->rgSensor);
    s.page.humidityShown = ui->cbHumOn->isChecked();
    s.page.location = ss(ui->eTHLocation->text());
    s.page.company = ss(ui->eCompany->text());
    s.page.person = ss(ui->eRespPerson->text());
    s.page.reCheckDate = selectedTHReCheckDate_T;
    s.pdfDir = ss(ui->ePdfDir->text());
    s.viewerPath = ss(ui->eARPath->text());
    s.newWindow = ui->cbManyWindows->isChecked();
    // Without a viewer program no thread is started for nothing.
    s.openViewer = !s.viewerPath.empty();
    s.embedFonts = ui->cbEmbedFonts->isChecked();
    return s;
}

void MainLoggersPart::bGraphClick() {
    th::svc::graphForDate(graphSettings(), fromQDate(self().ui->dpGraphDate->date()), self().createdFiles,
                          appDialogs());
}

void MainLoggersPart::bGraphForMAnyDaysClick() {
    auto* ui = self().ui;
    const th::svc::GraphRun r = th::svc::graphForDays(graphSettings(), fromQDate(ui->dtpFirstDay->date()),
                                                      fromQDate(ui->dtpLastDay->date()), self().createdFiles,
                                                      appDialogs());
    // A range that is no date range at all leaves the pickers alone.
    if (r.firstDay == 0 && r.lastDay == 0) return;
    ui->dtpFirstDay->setDate(toQDate(r.firstDay));
    ui->dtpLastDay->setDate(toQDate(r.lastDay));
}

void MainLoggersPart::bClosePdfBrowsersClick() { th::svc::stopAllViewers(); }

// Needs a card opened through the drive list.
void MainLoggersPart::SaveAllNewSDData() {
    if (!self().cardMedium()) {
        // No card was opened through the drive list: there is no data file.
        showError(th::systemError(ENOENT, std::string(th::card::kDataFileName)));
        return;
    }
    if (fSDMap) fSDMap->showMap(false);
    // With a row selected, a failed parameter read stops the transfer. With none selected, the
    // stored parameters are used.
    if (self().selectedMedium() && !self().readFileParams()) return;
    transferBlocks(TransferScope::NewBlocks);
}

void MainLoggersPart::transferBlocks(TransferScope scope, std::optional<std::uint32_t> selectedHeaderSector) {
    // Only whole-card scopes update forcedReading, so a selected-block transfer reuses the last
    // value.
    if (scope != TransferScope::SelectedBlock) forcedReading = scope == TransferScope::AllBlocks;
    th::NullLog noMap;
    // Without a map window, map messages go to a local sink that discards them.
    th::LogSink& memo1 = fSDMap ? fSDMap->memo1() : noMap;
    if (scope == TransferScope::SelectedBlock && !selectedHeaderSector) {
        // No block is selected: said before any card is looked for.
        memo1.clear();
        appDialogs().error(th::svc::kNoBlockSelected);
        return;
    }
    th::svc::TransferSummary summary;
    try {
        th::sdmap::CardDataFile data = th::svc::openDataFile(self().cardMedium(), {}, true);
        th::svc::Transfer transfer(
            *data.file, ss(dataDir()), appDialogs(), memo1, self().memo2(),
            [](const th::db::BlockIdentity& block) -> std::optional<th::db::RegistrationTexts> {
                if (!fNewTH) return std::nullopt;
                QApplication::restoreOverrideCursor();
                auto texts = fNewTH->execFor(block);
                QApplication::setOverrideCursor(Qt::WaitCursor);
                return texts;
            },
            [this] { bRefreshTHListClick(); });
        // The override cursor is restored on both the normal and the error path.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        transfer.forcedReading = forcedReading;
        // A selected-block transfer passes its header sector. Otherwise saveAll's flag is true
        // only for AllBlocks.
        summary = scope == TransferScope::SelectedBlock ? transfer.saveSelected(selectedHeaderSector)
                                                        : transfer.saveAll(scope == TransferScope::AllBlocks);
        QApplication::restoreOverrideCursor();
    } catch (const th::Error& e) {
        QApplication::restoreOverrideCursor();
        showError(e);
        return;
    }
    // A written block is no longer new in the map.
    if (!fSDMap) return;
    // Only blocks that came back Written are sent to the map; other outcomes stay marked as new.
    std::vector<std::uint32_t> written;
    for (const auto& r : summary.blocks)
        if (r.outcome == th::svc::BlockOutcome::Written) written.push_back(r.headerSector);
    fSDMap->markTransferred(written);
}
