#pragma once
// The map of a card's data file as data: the tree of the file node and one
// node per block with its state and children, the per-block list that the
// transfer reads, and the record listing of one block as text lines. The map
// window and thtool only show what is built here.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "common/ui.h"
#include "sdmap/records.h"

namespace th::sdmap {

// State image of a block node.
enum class BlockState : int {
    Transferred = -1,   // no image: already saved into the database
    New = 2,            // not yet transferred
    Unregistered = 3,   // the logger has no database file
};

// The state as a word (thtool map).
const char* stateWord(BlockState s);

struct MapNode {
    std::string text;
    // Block nodes: the header sector number; the file node: 0.
    std::uint32_t data = 0;
    bool isBlock = false;
    BlockState state = BlockState::Transferred;
    std::vector<MapNode> children;
};

// Per-block values read by the transfer and the registration.
struct TBlocksList {
    std::string thSerialNumber;  // logger number
    std::string thProdDate;      // DD/MM/YYYY
    double tStart = 0;
    double tEnd = 0;
    bool blockRecorded = false;
};

// What the map shows about the card beside the data file's contents: the
// card selection's values (sector 32 and the used count at selection).
struct MapInput {
    std::string filePath;  // shown in the file node
    std::uint32_t fileFirstSector = 0;
    std::uint32_t fileLastSector = 0;
    std::uint32_t usedSectors = 0;
    // Database folder: a logger is registered when dataDir/<number>.THD
    // exists.
    std::string dataDir;
};

struct SDMap {
    // Top-level nodes: the file node first, then block k at position k.
    std::vector<MapNode> nodes;
    // blockList[k - 1] belongs to block node k. Every block is kept.
    std::vector<TBlocksList> blockList;
    std::uint32_t lastUsedSector = 0;
    bool newFound = false;  // some block is new or unregistered
    WalkEnd end = WalkEnd::NoBlocks;

    std::size_t blockCount() const { return blockList.size(); }
};

// Whether the database file of a logger exists.
bool dbFileExists(const std::string& dataDir, const std::string& thNumberString);

// Builds the map of the data file (showMap without the window).
SDMap buildMap(const th::RandomFile& f, const MapInput& in);

// The tree as indented text, one node a line (two blanks per level); block
// nodes end with " [<state word>]".
std::vector<std::string> mapText(const SDMap& map);

// ---------------------------------------------------------------- listing

struct ListingOptions {
    // Keep the tab characters (text for a spreadsheet); otherwise reformat.
    bool excel = false;
    // Called once per data sector before it is read.
    ProcessMessages perSector;
    // Checked after each sector: true stops the listing.
    const bool* stop = nullptr;
};

struct ListingResult {
    std::uint32_t sectorsRead = 0;
    bool stopped = false;
};

// The record listing of the block whose header is at `headerSector`: every
// line goes to `addLine` in order.
ListingResult listBlock(const th::RandomFile& f, std::uint32_t headerSector,
                        const ListingOptions& opt, const std::function<void(std::string&&)>& addLine);
// The same into a vector.
std::vector<std::string> listBlockLines(const th::RandomFile& f, std::uint32_t headerSector,
                                        const ListingOptions& opt = {});

// The row texts of the listing, for the window's own use and the tests.
std::string measurementRow(std::uint32_t runningMinute, std::uint16_t ranges, const Record& r, bool excel);
std::string rangesLine(std::uint16_t ranges, bool excel);

}  // namespace th::sdmap
