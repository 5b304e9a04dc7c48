#pragma once
// The map of a card's data file as values: the blocks in file order with
// their state and the per-block list that the transfer and the registration
// read, and the record listing of one block as a sequence of items (each
// with its running minute and range word). The service layer turns them into
// the tree and the lines that the map window and thtool show.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "sdmap/records.h"

namespace th::sdmap {

// State image of a block node.
enum class BlockState : int {
    Transferred = -1,   // no image: already saved into the database
    New = 2,            // not yet transferred
    Unregistered = 3,   // the logger has no database file
};

// Per-block values read by the transfer and the registration.
struct TBlocksList {
    std::string thSerialNumber;  // logger number
    std::string thProdDate;      // DD/MM/YYYY
    double tStart = 0;
    double tEnd = 0;
    bool blockRecorded = false;
};

struct SDMap {
    // The blocks in file order (block k at index k - 1), the used-sector
    // count, the file's length and why the walk ended.
    BlockWalk walk;
    // states[k - 1] and blockList[k - 1] belong to block k. Every block is
    // kept.
    std::vector<BlockState> states;
    std::vector<TBlocksList> blockList;
    bool newFound = false;  // some block is new or unregistered

    std::size_t blockCount() const { return walk.blocks.size(); }
};

// Whether a logger (by its number) has a database file; the caller knows
// where database files live.
using IsRegistered = std::function<bool(const std::string& thNumberString)>;

// Builds the map of the data file (showMap without the window). Without
// `registered` no block counts as unregistered.
SDMap buildMap(const th::RandomFile& f, const IsRegistered& registered);

// ---------------------------------------------------------------- listing

// One record of the listing that gives a line.
struct ListingItem {
    enum class Kind {
        Measurement,  // `minute` is the running minute the record gets
        Mark,         // time mark or range setting; `minute` is its minute
        Other,        // threshold or service record (V != 0)
    };
    Kind kind = Kind::Other;
    std::uint32_t minute = 0;
    // The running range word: for a mark, the one it sets.
    std::uint16_t ranges = 0;
    // A mark at noon of the production day: the clock was reset.
    bool clockReset = false;
    Record record;
    std::array<std::uint8_t, kRecordBytes> raw{};
};

struct ListingOptions {
    // Called once before the first data sector and after every sector that
    // does not end the listing.
    std::function<void()> perSector;
    // Checked after each sector: true stops the listing.
    const bool* stop = nullptr;
};

struct ListingResult {
    std::uint32_t sectorsRead = 0;
    bool stopped = false;
};

// The record listing of the block whose header is at `headerSector`: the
// running minute starts at kListingFirstMinute; records outside the listing's
// minutes and marks of a day above kListingLastDay give no item.
class BlockListing {
public:
    // Reads the block header; Error(Truncated) when the file ends before it.
    BlockListing(const th::RandomFile& f, std::uint32_t headerSector);
    const TSDBlockHeader& header() const { return header_; }
    std::uint32_t headerSector() const { return headerSector_; }
    ListingResult run(const ListingOptions& opt, const std::function<void(const ListingItem&)>& onItem) const;

private:
    const th::RandomFile& f_;
    std::uint32_t headerSector_;
    TSDBlockHeader header_;
};

}  // namespace th::sdmap
