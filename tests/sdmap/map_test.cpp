/*
 * Tests the card block map and the block listing. Data files are built either in memory, from
 * block headers placed on an empty data file, or as card images from simulator runs. The map tests
 * call buildMap with a registration predicate and check the walked blocks, their states, newFound
 * and how the walk ends on short or damaged files. The listing tests run BlockListing over one
 * block and check each emitted item's kind, minute, ranges, raw bytes and clock-reset flag, and
 * how the listing stops.
 */
#include "sdmap/blockmap.h"

#include <gtest/gtest.h>

#include <set>

#include "cardimage.h"
#include "card/cardfile.h"
#include "common/timebase.h"
#include "memfile.h"
#include "sdmap/datafile.h"
#include "sdmap/simulator.h"

using namespace th;
using namespace th::sdmap;
using namespace th::sdmap::testing;

namespace {

// The set is moved into the lambda, so the predicate owns it; an empty set makes no number
// registered.
IsRegistered registeredAmong(std::set<std::string> numbers) {
    return [numbers = std::move(numbers)](const std::string& n) { return numbers.count(n) > 0; };
}

std::vector<std::uint32_t> headerSectors(const SDMap& m) {
    std::vector<std::uint32_t> r;
    for (const auto& b : m.walk.blocks) r.push_back(b.headerSector);
    return r;
}

}  // namespace

TEST(Map, UsedCountZeroHasNoBlocks) {
    // Blocks on the card are not shown while the used count is 0.
    auto b = emptyDataFile(100, 0);
    // The block header at sector 1 is still on the card, but the used count hides it.
    putBlockHeader(b, 1, 10);
    MemoryFile f(std::move(b));
    const SDMap m = buildMap(f, registeredAmong({}));
    EXPECT_EQ(m.blockCount(), 0u);
    EXPECT_EQ(m.walk.end, WalkEnd::NoBlocks);
    EXPECT_FALSE(m.newFound);
}

TEST(Map, TwoBlocksOf10And7Sectors) {
    const auto dir = testDir("map_two");
    // 9 data sectors hold 765 records: a mark and 764 minutes; then a mark
    // and 450 minutes in 6 data sectors.
    const std::string img = simulatedCard(dir, {plainLogger(764 + 450, 10)});
    const CardDataFile df = openCardDataFile(img, false);
    const SDMap m = buildMap(*df.file, registeredAmong({}));
    EXPECT_EQ(m.walk.lastUsedSector, 17u);
    EXPECT_EQ(headerSectors(m), (std::vector<std::uint32_t>{1, 11}));
    EXPECT_EQ(m.states, (std::vector<BlockState>{BlockState::Unregistered, BlockState::Unregistered}));
    ASSERT_EQ(m.blockList.size(), 2u);
    EXPECT_EQ(m.blockList[0].thSerialNumber, "TH________001234");
    EXPECT_EQ(m.blockList[0].thProdDate, "23/08/2019");
    // The second block starts right after the first block's 764 minutes and ends 449 minutes
    // later.
    EXPECT_DOUBLE_EQ(m.blockList[1].tStart, min2date(kSep2019 + 764));
    EXPECT_DOUBLE_EQ(m.blockList[1].tEnd, min2date(kSep2019 + 764 + 449));
    EXPECT_FALSE(m.blockList[1].blockRecorded);
    const TSDBlockHeader& second = m.walk.blocks[1].header;
    EXPECT_EQ(second.dataPoints(), 451);
    EXPECT_EQ(second.dataLength, 2718u);
    EXPECT_EQ(second.blockLength, 7u);
}

TEST(Map, StatesFollowTheFlagAndTheRegistration) {
    const auto dir = testDir("map_states");
    SimOptions other = plainLogger(100, 10);
    other.loggerNumber = "AB000777";
    const std::string img = simulatedCard(dir, {plainLogger(100, 10), other});
    CardDataFile df = openCardDataFile(img, true);
    // Marks the first block, whose header is at sector 1, as recorded.
    setDataBlockRecorded(*df.file, 1, true);

    // Marked, but the logger has no database file: unregistered, new blocks
    // found.
    SDMap m = buildMap(*df.file, registeredAmong({}));
    EXPECT_EQ(m.states, (std::vector<BlockState>{BlockState::Unregistered, BlockState::Unregistered}));
    EXPECT_TRUE(m.blockList[0].blockRecorded);
    EXPECT_TRUE(m.newFound);

    // The predicate sees the padded 16-character number, not the simulator's TH001234. A marked
    // block of a registered logger becomes Transferred.
    m = buildMap(*df.file, registeredAmong({"TH________001234"}));
    EXPECT_EQ(m.states, (std::vector<BlockState>{BlockState::Transferred, BlockState::Unregistered}));
    EXPECT_TRUE(m.newFound);

    m = buildMap(*df.file, registeredAmong({"TH________001234", "AB________000777"}));
    // Registered but not marked gives New, which keeps newFound true until that block is marked
    // too.
    EXPECT_EQ(m.states, (std::vector<BlockState>{BlockState::Transferred, BlockState::New}));
    EXPECT_TRUE(m.newFound);
    setDataBlockRecorded(*df.file, m.walk.blocks[1].headerSector, true);
    m = buildMap(*df.file, registeredAmong({"TH________001234", "AB________000777"}));
    EXPECT_FALSE(m.newFound);
}

TEST(Map, ShortFileKeepsTheBlocksRead) {
    auto b = emptyDataFile(25, 40);
    putBlockHeader(b, 1, 10);
    putBlockHeader(b, 11, 10);
    // Headers at 1, 11 and 21 of 10 sectors each in a 25-sector file whose used count is 40.
    putBlockHeader(b, 21, 10);  // overruns the file
    MemoryFile f(std::move(b));
    const SDMap m = buildMap(f, {});
    EXPECT_EQ(m.blockCount(), 3u);
    EXPECT_TRUE(m.walk.fileShorterThanUsed());
    EXPECT_EQ(m.walk.fileSectors, 25u);
    // Without a registration test no block counts as unregistered.
    EXPECT_EQ(m.states[2], BlockState::New);
    // The listing of the cut block ends at the file end.
    int items = 0;
    const ListingResult r = BlockListing(f, 21).run({}, [&](const ListingItem&) { ++items; });
    // Only data sectors 22 to 24 lie before the file end, so three are read.
    EXPECT_EQ(r.sectorsRead, 3u);
    EXPECT_EQ(items, 0);
}

TEST(Map, DamagedDataFiles) {
    struct Case {
        const char* file;
        std::size_t blocks;
        WalkEnd end;
        bool shortFile;
    };
    const Case cases[] = {
        {"zero-length-block.bin", 1, WalkEnd::ZeroLength, false},
        {"short-file.bin", 2, WalkEnd::UsedReached, true},
    };
    for (const auto& c : cases) {
        const auto f = card::openHostFile(std::string(TH_DATA_DIR) + "/sdmap/" + c.file, false);
        // Each case checks the block count, the walk's end reason and the short-file flag against
        // files from the test data folder.
        const SDMap m = buildMap(*f, {});
        EXPECT_EQ(m.blockCount(), c.blocks) << c.file;
        EXPECT_EQ(m.walk.end, c.end) << c.file;
        EXPECT_EQ(m.walk.fileShorterThanUsed(), c.shortFile) << c.file;
    }
    const auto half = card::openHostFile(std::string(TH_DATA_DIR) + "/sdmap/half-sector.bin", false);
    try {
        buildMap(*half, {});
        // Reached only if buildMap returns; a half-sector file must throw Truncated with key
        // datafile.short.
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::Truncated);
        EXPECT_EQ(e.key(), "datafile.short");
    }
}

TEST(Map, KeepsEveryBlockBeyondAHundred) {
    const auto dir = testDir("map_many");
    // A 3-sector block holds 2 × 85 = 170 records, a mark plus 169 minutes, so 150 × 169 minutes
    // fill exactly 150 blocks.
    const std::string img = simulatedCard(dir, {plainLogger(150 * 169, 3)}, 8192);
    const SDMap m = buildMap(*openCardDataFile(img, false).file, {});
    EXPECT_EQ(m.blockCount(), 150u);
    EXPECT_EQ(m.blockList.size(), 150u);
    // Headers are 3 sectors apart from sector 1, so the last one is at 1 + 149 × 3 = 448.
    EXPECT_EQ(m.walk.blocks.back().headerSector, 1u + 149u * 3u);
}

// ---------------------------------------------------------------- listing

namespace {

struct Seen {
    ListingItem::Kind kind;
    std::uint32_t minute;
};

// Collects every item of the block with default options.
std::vector<ListingItem> itemsOf(const th::RandomFile& f, std::uint32_t headerSector) {
    std::vector<ListingItem> items;
    BlockListing(f, headerSector).run({}, [&](const ListingItem& i) { items.push_back(i); });
    return items;
}

}  // namespace

TEST(Listing, MarksThatMoveOrSilenceTheRunningMinute) {
    // One block: a mark at 10:00 and 20 measurements. Patches make the
    // cases: index 1 of the data sector is the first measurement.
    using K = ListingItem::Kind;
    struct Case {
        const char* what;
        std::size_t record;
        std::uint64_t value;
        std::vector<Seen> first;  // the first items
        std::size_t items;
    };
    const std::uint64_t dayTooLate = encodeMark(RecordKind::TimeMark, 12801u * 1440u, 0x0064, false);
    const std::uint64_t early = encodeMark(RecordKind::TimeMark, 100, 0x0064, false);
    // Each case replaces one record. With the mark at index 0 and 20 measurements, a replaced
    // measurement leaves 19. A mark that gives no item and a service record do not advance the
    // running minute. After the early mark, only 4 measurements and that mark are listed.
    const Case cases[] = {
        {"measurements before the first mark start at minute 42005", 0, 0,
         {{K::Measurement, 42005}, {K::Measurement, 42006}, {K::Measurement, 42007}}, 20},
        {"a mark of day 12801 gives no item and keeps the minute", 5, dayTooLate,
         {{K::Mark, kSep2019}, {K::Measurement, kSep2019}, {K::Measurement, kSep2019 + 1},
          {K::Measurement, kSep2019 + 2}, {K::Measurement, kSep2019 + 3}}, 1 + 19},
        {"a mark below minute 42005 silences the rest", 5, early,
         {{K::Mark, kSep2019}, {K::Measurement, kSep2019}, {K::Measurement, kSep2019 + 1},
          {K::Measurement, kSep2019 + 2}, {K::Measurement, kSep2019 + 3}, {K::Mark, 100}}, 1 + 4 + 1},
        {"a service record is an item of its own", 3, 0x6A0102030405ull,
         {{K::Mark, kSep2019}, {K::Measurement, kSep2019}, {K::Measurement, kSep2019 + 1},
          {K::Other, kSep2019 + 2}, {K::Measurement, kSep2019 + 2}}, 1 + 19 + 1},
    };
    for (const auto& c : cases) {
        const MemoryFile f = markAndMeasurements(c.record, c.value);
        const auto items = itemsOf(f, 1);
        EXPECT_EQ(items.size(), c.items) << c.what;
        // Compares only as many items as both lists have, so a short listing shows up as a size
        // mismatch, not an out-of-range read.
        for (std::size_t i = 0; i < c.first.size() && i < items.size(); ++i) {
            EXPECT_EQ(items[i].kind, c.first[i].kind) << c.what << " item " << i;
            EXPECT_EQ(items[i].minute, c.first[i].minute) << c.what << " item " << i;
        }
    }
}

TEST(Listing, ItemsCarryTheRecordTheRangesAndTheRawBytes) {
    auto b = emptyDataFile(4, 2);
    putBlockHeader(b, 1, 2, 0, 3);
    // The data sector is sector 2, right after the header at sector 1.
    auto sector = MutableByteSpan(b).subspan(2 * 512, 512);
    putRecord(sector, 0, encodeMark(RecordKind::RangeSetting, kSep2019, 0x8164, true));
    putRecord(sector, 1, encodeMeasurement({500, 0x7CE - 0x800, 0, 0}, false));
    putRecord(sector, 2, 0x6A0102030405ull);
    MemoryFile f(std::move(b));
    const auto items = itemsOf(f, 1);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].record.kind, RecordKind::RangeSetting);
    EXPECT_EQ(items[0].ranges, 0x8164);
    EXPECT_EQ(items[0].raw[0] & 0xF8, 0x38);  // kind 3, control flag
    // The measurement takes its ranges from the preceding range setting.
    EXPECT_EQ(items[1].ranges, 0x8164);
    // 0x7CE - 0x800 is -50.
    EXPECT_EQ(items[1].record.measurement().tInt, -50);
    EXPECT_EQ(items[2].raw, (std::array<std::uint8_t, 6>{0x6A, 0x01, 0x02, 0x03, 0x04, 0x05}));
}

TEST(Listing, StopsAfterTheCurrentSector) {
    const auto dir = testDir("list_stop");
    const std::string img = simulatedCard(dir, {plainLogger(85 * 30, 64)});
    const CardDataFile df = openCardDataFile(img, false);
    bool stop = false;
    int calls = 0;
    ListingOptions o;
    o.stop = &stop;
    o.perSector = [&] {
        if (++calls == 3) stop = true;
    };
    std::size_t items = 0;
    const ListingResult r = BlockListing(*df.file, 1).run(o, [&](const ListingItem&) { ++items; });
    EXPECT_TRUE(r.stopped);
    // Pressed while the third sector was due: that sector is still listed.
    EXPECT_EQ(r.sectorsRead, 3u);
    // The three listed sectors hold 3 × 85 records: the mark and 254 measurements, each one item.
    EXPECT_EQ(items, 1u + 3u * 85u - 1u);
}

TEST(Listing, ABlockOfOneSectorListsNothingOfTheNextBlock) {
    auto b = emptyDataFile(10, 3);
    putBlockHeader(b, 1, 1);
    putBlockHeader(b, 2, 2);
    MemoryFile f(std::move(b));
    // A one-sector block is its header alone, so the block at sector 2 is not read as its data.
    EXPECT_TRUE(itemsOf(f, 1).empty());
    EXPECT_EQ(BlockListing(f, 1).header().blockLength, 1u);
}

TEST(Listing, ClockResetMarkFollowsTheListingsReadingOfTheProductionDate) {
    // Production bytes 20 1A 06 15: the year byte is no packed decimal, so
    // the listing takes the year as 2018 (getProductionMin would read 2020).
    struct Case {
        CivilDate markDay;
        bool reset;
    };
    const Case cases[] = {{{2018, 6, 15}, true}, {{2020, 6, 15}, false}, {{2018, 6, 16}, false}};
    for (const auto& c : cases) {
        // Noon is 720 minutes into the mark's day.
        const std::uint32_t noon = date2min(encodeDate(c.markDay.year, c.markDay.month, c.markDay.day)) + 720;
        const MemoryFile f = productionAndMark({0x20, 0x1A, 0x06, 0x15}, noon);
        const auto items = itemsOf(f, 1);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].minute, noon);
        // Only the mark on 2018-06-15 is flagged: a day later, or in 2020, gives no reset, and the
        // minute stays noon in every case.
        EXPECT_EQ(items[0].clockReset, c.reset) << c.markDay.year << "-" << c.markDay.day;
    }
}
