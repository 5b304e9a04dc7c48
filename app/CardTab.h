#pragma once
// The tab "Внешняя память": the drive list, the card selection, the
// initialisation and clearing of a card, and the main window's entries to
// the map window ("Просмотр внешней памяти") and the transfer ("Перенос
// данных"). The card it opened is published as a SelectedCard; the map
// window acts on its requests.
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/values.h"
#include "card/blockdevice.h"
#include "card/layout.h"
#include "card/medium.h"
#include "service/ui.h"

namespace Ui {
class TfMain;
}
class MemoLog;
class TfFormat;

class CardTab : public QObject {
    Q_OBJECT
public:
    CardTab(Ui::TfMain* ui, const AppSettings& settings);
    ~CardTab() override;

    void bRefreshDiskListClick();
    void ListBox1Click();
    void bIniSDClick();
    void bAbortClick();
    void bClearFileClick();
    // "Просмотр внешней памяти": with a row of the drive list selected, the
    // map window shows the card, then the card's parameters are read again.
    void bBrowseClick();
    // "Перенос данных": every block of the card last opened that is not yet
    // transferred.
    void SaveAllNewSDData();

    // True when the drive of that letter holds a medium; throws th::Error for
    // a character that is not a letter.
    bool diskInDrive(char letter);
    // Reads sector 32 of the selected card and searches the last recorded
    // sector; sets the card's file range and lastRecordedSector.
    // False (after an error box) when no card is selected or it cannot be
    // read.
    bool readFileParams();
    // Appends the values of the last readFileParams to a text area.
    void displayParams(th::LogSink& memo);
    // The data file's path in the file system of the card last opened.
    std::string SDFileName() const { return card_.SDFileName(); }

    // The medium of the selected row of the drive list.
    std::optional<th::card::Medium> selectedMedium() const;
    // The medium last opened (the one driveLetter names); it stays known
    // after the list is refreshed.
    std::optional<th::card::Medium> cardMedium() const { return card_.medium; }
    const SelectedCard& selectedCard() const { return card_; }

    void createTmpFiles();
    void deleteTmpFiles();
    // Shows the format program's log in the formatting window.
    void decodeAndLoad();
    bool markSectors();
    bool unMarkSectors();

    // The data file's header sector and the first sector after the file.
    std::uint32_t fileFirstSector() const { return card_.fileRange.fileFirstSector; }
    std::uint32_t fileLastSector() const { return card_.fileRange.fileLastSector; }
    // The first data sector (after the header) and the file end.
    std::uint32_t firstFileSector() const { return card_.fileRange.firstDataSector(); }
    std::uint32_t lastFileSector() const { return card_.fileRange.fileLastSector; }
    std::uint32_t usedSectors() const { return card_.usedSectors; }

    // The tab's text area (Memo2) as a log sink.
    th::LogSink& memo2();
    // The formatting window that shows the format program's answer and the
    // progress of the data file creation.
    void setFormatWindow(TfFormat* format) { format_ = format; }

    // Letter of the drive last opened; 0 before the first.
    char driveLetter = 0;
    // The raw device while an operation has it open; null otherwise.
    std::unique_ptr<th::card::BlockDevice> hFile;
    // Result of the last readFileParams.
    std::uint32_t lastRecordedSector = 0;
    std::uint32_t recordedBlocks = 0;
    bool abortFlag = false;
    // How cards are formatted (tests replace the format program).
    std::function<int(const std::string& target, const std::string& okPath,
                      const std::string& logPath)> cardFormatter;

public slots:
    void setSettings(const AppSettings& settings) { settings_ = settings; }

signals:
    // The card last opened, or what is known about it, changed.
    void cardChanged(const SelectedCard& card);
    // The card's data were cleared: the map shows the (now empty) file.
    void cardCleared();
    // "Просмотр внешней памяти": the map is built and shown.
    void mapRequested();
    // "Перенос данных": the map is built without being shown ...
    void mapRebuildRequested();
    // ... and the new blocks are transferred.
    void transferRequested();

private:
    std::string cardsDir() const;
    void setCardButtons(bool iniSD, bool abort, bool clearFile, bool browse);
    void publish() { emit cardChanged(card_); }

    Ui::TfMain* ui_;
    AppSettings settings_;
    TfFormat* format_ = nullptr;
    std::unique_ptr<MemoLog> memo2Log_;
    SelectedCard card_;
    std::vector<th::card::Medium> media_;
    // A card operation is running (the data file creation keeps the window
    // alive): other card actions wait for it.
    bool busy_ = false;
};
