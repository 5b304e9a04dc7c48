#pragma once
// The card functions of the main window's tab "Внешняя память": drive list,
// card selection, initialisation and clearing. The state members keep the
// names the other windows know them by.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card/blockdevice.h"
#include "card/layout.h"
#include "card/medium.h"
#include "common/ui.h"

class TfMain;

class MainCardPart {
public:
    void bRefreshDiskListClick();
    void ListBox1Click();
    void bIniSDClick();
    void bAbortClick();
    void bClearFileClick();

    // True when the drive of that letter holds a medium; throws th::Error for
    // a character that is not a letter.
    bool diskInDrive(char letter);
    // Reads sector 32 of the selected card and searches the last recorded
    // sector; sets fileRange and lastRecordedSector.
    // False (after an error box) when no card is selected or it cannot be
    // read.
    bool readFileParams();
    // Appends the values of the last readFileParams to a text area.
    void displayParams(th::LogSink& memo);
    // The data file's path in the file system of the card last opened.
    std::string SDFileName() const;

    // The medium of the selected row of the drive list.
    std::optional<th::card::Medium> selectedMedium() const;
    // The medium last opened (the one driveLetter names); it stays known
    // after the list is refreshed.
    std::optional<th::card::Medium> cardMedium() const;

    void createTmpFiles();
    void deleteTmpFiles();
    // Shows the format program's log in the formatting window.
    void decodeAndLoad();
    bool markSectors();
    bool unMarkSectors();

    // Letter of the drive last opened; 0 before the first.
    char driveLetter = 0;
    // The raw device while an operation has it open; null otherwise.
    std::unique_ptr<th::card::BlockDevice> hFile;
    // Sector 32 of the card: set by the last selection whose sector 32 had
    // both markers, and by every readFileParams.
    th::card::FileRange fileRange;
    // The data file's header sector and the first sector after the file.
    std::uint32_t fileFirstSector() const { return fileRange.fileFirstSector; }
    std::uint32_t fileLastSector() const { return fileRange.fileLastSector; }
    // The first data sector (after the header) and the file end.
    std::uint32_t firstFileSector() const { return fileRange.firstDataSector(); }
    std::uint32_t lastFileSector() const { return fileRange.fileLastSector; }
    // Used-sector count of the header sector at the last selection of an
    // initialised card.
    std::uint32_t usedSectors = 0;
    // Result of the last readFileParams.
    std::uint32_t lastRecordedSector = 0;
    std::uint32_t recordedBlocks = 0;
    bool abortFlag = false;

    // Called after the card's data were cleared, so that the map window can
    // clear its text and show the (now empty) map again.
    std::function<void()> onCardCleared;
    // How cards are formatted (tests replace the format program).
    std::function<int(const std::string& target, const std::string& okPath,
                      const std::string& logPath)> cardFormatter;

protected:
    // Connects the card controls; called once by the main window's creation.
    void setupCardPart();

private:
    TfMain& self();
    std::string cardsDir();
    void setCardButtons(bool iniSD, bool abort, bool clearFile, bool browse);

    std::vector<th::card::Medium> media_;
    std::optional<th::card::Medium> lastMedium_;
    // A card operation is running (the data file creation keeps the window
    // alive): other card actions wait for it.
    bool busy_ = false;
};
