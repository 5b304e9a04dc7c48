#pragma once
// The logger list and card of the tab "Журналы и графики", and the block
// transfer ("Перенос данных").
#include <QString>
#include <cstdint>
#include <optional>

#include "service/graph.h"

class TfMain;

class MainLoggersPart {
public:
    void bRefreshTHListClick();
    void clearTHData();
    void ListBox2Click();
    void displayTHData();
    void enableBrowsingButtons(bool enabled);
    void eTHLocationChange();
    void bStoreModificationsClick();

    // The reports of the tab. "Взять": the last seLastDays days up to today.
    void bTakeLastDaysClick();
    // "Журнал регистрации" over dtpFirstDay ... dtpLastDay.
    void bShowLogBookClick();
    // "График" на дату dpGraphDate.
    void bGraphClick();
    // "График" over dtpFirstDay ... dtpLastDay.
    void bGraphForMAnyDaysClick();
    // "Закрыть графики": ends every viewer the program started.
    void bClosePdfBrowsersClick();
    // "Перенос данных": every block of the card last opened that is not yet
    // transferred.
    void SaveAllNewSDData();

    enum class TransferScope {
        NewBlocks,      // every block not yet transferred
        AllBlocks,      // every block, transferred or not
        SelectedBlock,  // the block whose header lies at the given sector
    };
    // Transfers blocks of the card last opened into the database files; the
    // map window's state images follow what was written. Used by "Перенос
    // данных" of both windows, "Все новые блоки", "Все блоки" and
    // "Выбранный блок" (no sector: none selected).
    void transferBlocks(TransferScope scope, std::optional<std::uint32_t> selectedHeaderSector = std::nullopt);

    QString selectedDBFileName;
    double selectedTHReCheckDate_T = 0;
    QString selectedTHReCheckDate;
    bool dataChanged = false;
    // Set by every run over all blocks ("Все блоки": true, the others:
    // false) and kept until the next one: "Выбранный блок" does not ask
    // before writing an already transferred block again while it holds.
    bool forcedReading = false;

    // The database folder ("Папка базы данных").
    QString dataDir() const;

protected:
    void setupLoggersPart();

private:
    // What the graph flows take from the tab and the settings.
    th::svc::GraphSettings graphSettings() const;
    TfMain& self();
    const TfMain& self() const;
    // The edits hold the texts of the file named by selectedDBFileName.
    // Without a card shown (cleared list, failed read) nothing may be saved
    // into that file: its texts would be replaced by what the edits hold.
    bool cardShown_ = false;
};
