#pragma once
// The map of a card's data file as the map window ("Карта SD") and thtool
// show it: the tree with its texts and state images, the record listing of
// one block as text lines, and the reset of a block's transferred flag.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card/layout.h"
#include "card/medium.h"
#include "common/fileio.h"
#include "sdmap/blockmap.h"
#include "sdmap/datafile.h"

namespace th::svc {

// The error box of "Запустить", "UnReс" and "Выбранный блок" without a
// selected block.
inline constexpr std::string_view kNoBlockSelected = "Не выбран блок данных";

// The data file of the card last opened through the drive list (or named on
// the command line). Without a card: Error(NotFound) for `shownPath`, or
// for the data file's name when that is empty.
sdmap::CardDataFile openDataFile(const std::optional<card::Medium>& medium, const std::string& shownPath,
                                 bool writable);

// What the map shows about the card beside the data file's contents: the
// card selection's values, and the database folder that tells which loggers
// are registered.
struct MapInput {
    std::string filePath;  // shown in the file node
    card::FileRange range;
    std::uint32_t usedSectors = 0;
    std::string dataDir;
};

struct MapNode {
    std::string text;
    // Block nodes: the header sector number; the file node: 0.
    std::uint32_t data = 0;
    bool isBlock = false;
    sdmap::BlockState state = sdmap::BlockState::Transferred;
    std::vector<MapNode> children;
};

struct MapView {
    // Top-level nodes: the file node first, then block k at position k.
    std::vector<MapNode> nodes;
    // blockList[k - 1] belongs to block node k.
    std::vector<sdmap::TBlocksList> blockList;
    std::uint32_t lastUsedSector = 0;
    bool newFound = false;
};

// The tree of the data file (showMap without the window). A block counts as
// registered when its logger's database file exists in the database folder.
MapView showMap(const th::RandomFile& f, const MapInput& in);

// The state as a word ("новый").
std::string_view stateWord(sdmap::BlockState s);

// The tree as indented text, one node a line (two blanks per level); block
// nodes end with " [<state word>]".
std::vector<std::string> mapText(const MapView& map);

// ---------------------------------------------------------------- listing

struct ListingOptions {
    // Keep the tab characters (text for a spreadsheet); otherwise reformat.
    bool excel = false;
    // Called once per data sector before it is read.
    std::function<void()> perSector;
    // Checked after each sector: true stops the listing.
    const bool* stop = nullptr;
};

// The record listing of the block whose header is at `headerSector`
// ("Запустить"): every line goes to `addLine` in order.
sdmap::ListingResult listBlock(const th::RandomFile& f, std::uint32_t headerSector, const ListingOptions& opt,
                               const std::function<void(std::string&&)>& addLine);
// The same into a vector.
std::vector<std::string> listBlockLines(const th::RandomFile& f, std::uint32_t headerSector,
                                        const ListingOptions& opt = {});

// The row texts of the listing.
std::string measurementRow(std::uint32_t runningMinute, std::uint16_t ranges, const sdmap::Record& r, bool excel);
std::string rangesLine(std::uint16_t ranges, bool excel);

// "UnReс": resets the transferred flag of the block at `headerSector` and
// makes it durable.
void unMarkRecorded(th::RandomFile& dataFile, std::uint32_t headerSector);

}  // namespace th::svc
