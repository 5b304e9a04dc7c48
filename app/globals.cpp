#include "app/globals.h"

#include <QApplication>
#include <QFont>

#include "app/CardTab.h"
#include "app/LoggersTab.h"
#include "app/ReportsTab.h"
#include "app/RusClipboard.h"
#include "app/ServiceTab.h"
#include "app/SettingsTab.h"
#include "app/TfDebug.h"
#include "app/TfDetailedTable.h"
#include "app/TfFileStruct.h"
#include "app/TfFormat.h"
#include "app/TfMain.h"
#include "app/TfNewTH.h"
#include "app/TfSDMap.h"
#include "app/qtconv.h"
#include "app/uiservices.h"

TfMain* fMain = nullptr;
TfFormat* fFormat = nullptr;
TfDebug* fDebug = nullptr;
TfNewTH* fNewTH = nullptr;
TfDetailedTable* fDetailedTable = nullptr;
TfFileStruct* fFileStruct = nullptr;
TfSDMap* fSDMap = nullptr;
bool gShowUnMarkRecorded = false;

namespace {

// The windows talk through signals; nobody else reaches into them.
void connectWindows() {
    CardTab* card = fMain->cardTab.get();
    // The card tab shows the format program's answer and the progress of the
    // initialisation in the formatting window.
    card->setFormatWindow(fFormat);

    // The map window follows the card last opened and the settings, and
    // acts on the card tab's requests.
    fSDMap->setCard(card->selectedCard());
    QObject::connect(card, &CardTab::cardChanged, fSDMap, &TfSDMap::setCard);
    fSDMap->setSettings(fMain->settingsTab->settings());
    QObject::connect(fMain->settingsTab.get(), &SettingsTab::settingsChanged, fSDMap, &TfSDMap::setSettings);
    QObject::connect(card, &CardTab::mapRequested, fSDMap, &TfSDMap::showFromMain);
    QObject::connect(card, &CardTab::mapRebuildRequested, fSDMap, [] { fSDMap->showMap(false); });
    QObject::connect(card, &CardTab::transferRequested, fSDMap, [] { fSDMap->bSaveAllNewDataToHDClick(false); });
    QObject::connect(card, &CardTab::cardCleared, fSDMap, &TfSDMap::showClearedCard);
    QObject::connect(fMain->serviceTab.get(), &ServiceTab::unMarkRequested, fSDMap, &TfSDMap::unMarkIfEnabled);
    QObject::connect(fMain, &TfMain::closeRequested, fSDMap, &TfSDMap::bStopShowDataClick);

    // What the map window reports to the main window.
    QObject::connect(fSDMap, &TfSDMap::blockSelected, fMain->serviceTab.get(), &ServiceTab::showSelectedBlock);
    QObject::connect(fSDMap, &TfSDMap::loggerRegistered, fMain->loggersTab.get(), &LoggersTab::bRefreshTHListClick);
    QObject::connect(fSDMap, &TfSDMap::copyToClipboard, fMain, [](const QString& text) { fMain->cb->setAsText(text); });
    relayTo(fSDMap->mainLog(), card->memo2(), card);
    // The transfer registers an unknown logger through the registration
    // dialog.
    fSDMap->registrationDialog = [](const th::db::BlockIdentity& block) { return fNewTH->execFor(block); };

    // A detailed table being built stops when the program closes.
    QObject::connect(fMain, &TfMain::closeRequested, fDetailedTable, [] { fDetailedTable->abortNow = true; });
    // "Детальная таблица" shows the day in the table window, whose own day
    // navigation moves the main window's date picker along.
    QObject::connect(fMain->reportsTab.get(), &ReportsTab::detailedTableRequested, fDetailedTable,
                     [](const SelectedLogger& logger, double day, double firstDay, double lastDay) {
                         fDetailedTable->showTable(logger.selectedDBFileName, toQDate(day), toQDate(firstDay),
                                                   toQDate(lastDay), fMain->settingsTab->settings().excelFormat);
                     });
    QObject::connect(fDetailedTable, &TfDetailedTable::detTableDateChanged, fMain->reportsTab.get(),
                     [](QDate day) { fMain->reportsTab->setTableDate(fromQDate(day)); });
    // Both structure buttons open the structure viewer on the selected file.
    QObject::connect(fMain->serviceTab.get(), &ServiceTab::fileStructureRequested, fFileStruct,
                     [](const QString& dbFileName) { fFileStruct->browseFileStructure(dbFileName); });
}

}  // namespace

void createWindows() {
    // The windows are designed in Tahoma 8 pt; where it is missing, the
    // Arial-metric face is the closest in width.
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    fMain = new TfMain;
    fFormat = new TfFormat;
    fDebug = new TfDebug;
    fNewTH = new TfNewTH;
    fDetailedTable = new TfDetailedTable;
    fFileStruct = new TfFileStruct;
    fSDMap = new TfSDMap;
    connectWindows();
}

template <class T>
static void destroy(T*& w) {
    delete w;
    w = nullptr;
}

void destroyWindows() {
    destroy(fSDMap);
    destroy(fFileStruct);
    destroy(fDetailedTable);
    destroy(fNewTH);
    destroy(fDebug);
    destroy(fFormat);
    destroy(fMain);
}
