/*
 * Unit tests for the data-file decoding: six-byte records with their kinds and fields, date
 * stamps, number, UID and packed-date strings, range bounds, block headers and the walk over
 * blocks. Most tests write a value, decode it and, where an encoder exists, encode the result back
 * to the same value. The walk tests lay files out in memory with emptyDataFile and putBlockHeader
 * and read them through MemoryFile. This lets a block's place, its length and the used count be
 * set sector by sector.
 */
#include "sdmap/records.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/textformat.h"
#include "common/timebase.h"
#include "memfile.h"

using namespace th;
using namespace th::sdmap;
using th::sdmap::testing::MemoryFile;

namespace {

// Each int is cut to its low byte, so a table can mix characters such as 'T' and raw values such
// as 0x1A in one list.
std::vector<std::uint8_t> bytes(std::initializer_list<int> v) {
    std::vector<std::uint8_t> r;
    for (int x : v) r.push_back(static_cast<std::uint8_t>(x));
    return r;
}

// Writes v as six big-endian bytes and decodes them, so cases can be given as 48-bit values with
// the kind in bits 44 to 47.
Record recordOf(std::uint64_t v) {
    std::uint8_t b[6];
    putBE48(b, 0, v);
    return decodeRecord(b);
}

}  // namespace

// Byte 0x1A puts 1 in the upper nibble, so the kind is Measurement, and this value also has the
// control flag set; a five-byte span throws instead of reading a sixth byte.
TEST(RecordValue, SixBytesBigEndianWithKindAndControlFlag) {
    const auto b = bytes({0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F});
    EXPECT_EQ(record2Int64(b), 0x1A2B3C4D5E6Full);
    const Record r = decodeRecord(b);
    EXPECT_EQ(r.kind, RecordKind::Measurement);
    EXPECT_TRUE(r.control);
    EXPECT_THROW(record2Int64(ByteSpan(b).first(5)), Error);
}

// Only the all-zero value is Empty: nibble 0 with a low bit set decodes as Service, as do nibbles
// 6 and F, while nibbles 1 to 5 each give their own kind.
TEST(RecordValue, KindsFromTheUpperNibble) {
    struct Case { std::uint64_t v; RecordKind kind; };
    const Case cases[] = {
        {0, RecordKind::Empty},
        {0x000000000001ull, RecordKind::Service},
        {0x100000000000ull, RecordKind::Measurement},
        {0x200000000000ull, RecordKind::TimeMark},
        {0x300000000000ull, RecordKind::RangeSetting},
        {0x400000000000ull, RecordKind::TemperatureLimits},
        {0x500000000000ull, RecordKind::HumidityLimits},
        {0x600000000000ull, RecordKind::Service},
        {0xF80000000000ull, RecordKind::Service},
    };
    // The value is printed in hex when a case fails.
    for (const auto& c : cases) EXPECT_EQ(recordOf(c.v).kind, c.kind) << std::hex << c.v;
}

TEST(RecordValue, MeasurementFieldsAreSignedTemperaturesAndUnsignedHumidity) {
    // T_Int 0x7CE is -5.0 °C, Rh_int 0x3FF is 102.3 %.
    const Measurement m = recordOf((1ull << 44) | (0x7CEull << 10) | 0x3FF).measurement();
    // The temperature sits in 11 bits from bit 10 and is read as two's complement: 0x7CE is 1998,
    // and 1998 − 2048 = −50, in tenths of a degree.
    EXPECT_EQ(m.tInt, -50);
    EXPECT_EQ(m.rhInt, 1023);
    EXPECT_EQ(m.rhExt, 0);
    EXPECT_EQ(m.tExt, 0);

    // The fields are rhInt, tInt, rhExt and tExt in that order; −1024 is the lowest 11-bit signed
    // value and 1023 fills a 10-bit field, so the round trip shows that no field spills into its
    // neighbour or loses its sign.
    const Measurement all{1, -1024, 1023, 1023};
    const Measurement back = recordOf(encodeMeasurement(all, true)).measurement();
    EXPECT_EQ(back.rhInt, 1);
    EXPECT_EQ(back.tInt, -1024);
    EXPECT_EQ(back.rhExt, 1023);
    EXPECT_EQ(back.tExt, 1023);
    EXPECT_TRUE(recordOf(encodeMeasurement(all, true)).control);
}

TEST(RecordValue, TimeMarkGivesMinuteNumberAndDate) {
    // Kind 2 at bit 44, range mask 0xABCD from bit 27, day 1704 from bit 11 and minute of day 600
    // in the low 11 bits.
    const std::uint64_t v = (2ull << 44) | (0xABCDull << 27) | (1704ull << 11) | 600;
    const Record r = recordOf(v);
    ASSERT_EQ(r.kind, RecordKind::TimeMark);
    const Mark m = r.mark();
    EXPECT_EQ(m.day, 1704u);
    EXPECT_EQ(m.minuteOfDay, 600u);
    EXPECT_EQ(m.ranges, 0xABCD);
    // The minute number is day × 1440 + minute of day: 1704 × 1440 + 600 = 2454360, which min2date
    // turns into 43709 + 600/1440, that is 1 September 2019 at 10:00.
    EXPECT_EQ(m.minuteNumber(), 2454360u);
    EXPECT_NEAR(min2date(m.minuteNumber()), 43709.416666, 1e-6);
    EXPECT_EQ(dateTimeText(min2date(m.minuteNumber())), "01.09.2019 10:00:00");
    EXPECT_EQ(encodeMark(RecordKind::TimeMark, 2454360, 0xABCD, false), v);
}

TEST(RecordValue, LimitsAreSignedBytesWithNotSet) {
    // The low four bytes 02 19 92 1E decode as intLow 2, intHigh 25, extLow 0x92 and extHigh 30;
    // the byte 0x92 reads as kThresholdNotSet, and encoding gives back the same value.
    const Record r = recordOf((4ull << 44) | 0x0000'0219'92'1Eull);
    ASSERT_EQ(r.kind, RecordKind::TemperatureLimits);
    const Limits l = r.limits();
    EXPECT_EQ(l.intLow, 2);
    EXPECT_EQ(l.intHigh, 25);
    EXPECT_EQ(l.extLow, kThresholdNotSet);
    EXPECT_EQ(l.extHigh, 30);
    EXPECT_EQ(encodeLimits(RecordKind::TemperatureLimits, l, false), r.value);
}

TEST(Stamp, DateValueAndMinutePastTheDay) {
    std::uint8_t b[6];
    // The date uses only bits 0 to 26: day 1704 gives 43709, the same day value the time mark test
    // reaches, plus 600/1440 of a day.
    putBE48(b, 0, (0x1FFFFFull << 27) | (1704ull << 11) | 600);  // bits above 26 ignored
    EXPECT_NEAR(stampToDate(b), 43709.0 + 600.0 / 1440.0, 1e-9);
    // A minute of day of 1500 is more than 1440 and is not clamped, so day 10 (42015) plus
    // 1500/1440 lands past the start of the next day.
    putBE48(b, 0, (10ull << 11) | 1500);
    EXPECT_NEAR(stampToDate(b), 42015.0 + 1500.0 / 1440.0, 1e-9);
    EXPECT_GT(stampToDate(b), 42016.0);
}

TEST(NumberString, PrefixDigitsAndAbsentSensor) {
    struct Case { std::vector<std::uint8_t> field; std::string text; };
    // The 16-byte field is a 10-byte prefix, read up to its first zero byte with zeros and spaces
    // shown as underscores, then six digit bytes shown one digit each, whether stored as the value
    // 1 or the character '1'.
    const Case cases[] = {
        {bytes({'T', 'H', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}), "TH________001234"},
        {bytes({'A', ' ', 'B', 0, 0, 0, 0, 0, 0, 0, '1', '2', '3', '4', '5', '6'}), "A_B_______123456"},
        {std::vector<std::uint8_t>(16, 0), "__________000000"},
        {bytes({'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 9, 8, '7', 6, 5, 4}), "ABCDEFGHIJ987654"},
        // The prefix ends at the first zero byte even if more text follows.
        {bytes({'X', 0, 'Y', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "X_________000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(getNumberString(c.field), c.text);
    // Twelve bytes give 24 upper-case hex digits, two per byte with leading zeros kept.
    EXPECT_EQ(getUIDString(bytes({0x00, 0x1A, 0xFF, 0x10, 1, 2, 3, 4, 5, 6, 7, 0xAB})),
              "001AFF1001020304050607AB");
}

// The four BCD bytes are century, year, month and day, shown as dd/mm/yyyy; the shift is added to
// the year alone, so 99 + 2 prints as 101 after the century digits, and a year byte that is not
// two decimal digits prints as −1.
TEST(PackedDate, TextWithYearShift) {
    struct Case { std::vector<std::uint8_t> p; int shift; std::string text; };
    const Case cases[] = {
        {bytes({0x20, 0x19, 0x08, 0x23}), 0, "23/08/2019"},
        {bytes({0x20, 0x19, 0x08, 0x23}), 2, "23/08/2021"},
        {bytes({0x20, 0x99, 0x12, 0x31}), 2, "31/12/20101"},
        {bytes({0x20, 0x05, 0x01, 0x02}), 0, "02/01/2005"},
        {bytes({0x20, 0x1A, 0x01, 0x02}), 0, "02/01/20-1"},  // year byte not decimal
    };
    for (const auto& c : cases) EXPECT_EQ(getDataString(c.p, c.shift), c.text);
}

TEST(PackedDate, ProductionMinuteWithFallbacks) {
    // getProductionMin reads every byte as high nibble x 10 + low nibble,
    // also a nibble above 9; the listing's decoding of the same bytes takes
    // such a part as year 2018, month 1 or day 1. A part that makes no date
    // falls back the same way in both.
    struct Case {
        std::vector<std::uint8_t> p;
        CivilDate production;  // getProductionMin
        CivilDate listing;     // listingProductionMin
    };
    // In 0x1F the nibbles give 1 × 10 + 15 = 25, so year 2025 for getProductionMin but the 2018
    // fallback for the listing; as a day, 0x1F likewise gives 25 or 1.
    const Case cases[] = {
        {bytes({0x20, 0x19, 0x08, 0x23}), {2019, 8, 23}, {2019, 8, 23}},
        {bytes({0x20, 0x1F, 0x08, 0x23}), {2025, 8, 23}, {2018, 8, 23}},
        {bytes({0x20, 0x19, 0x0A, 0x1F}), {2019, 10, 25}, {2019, 1, 1}},
        {bytes({0x20, 0x19, 0x13, 0x23}), {2019, 1, 23}, {2019, 1, 23}},   // month 13
        {bytes({0x20, 0x19, 0x02, 0x30}), {2019, 2, 1}, {2019, 2, 1}},     // 30 February
        {bytes({0xFF, 0xFF, 0x12, 0x31}), {2018, 12, 31}, {2018, 12, 31}}, // year 16665 / not decimal
    };
    for (const auto& c : cases) {
        const auto& d = c.production;
        const auto& l = c.listing;
        // hexUpper of the year byte names the failing case.
        EXPECT_EQ(getProductionMin(c.p), date2min(encodeDate(d.year, d.month, d.day))) << hexUpper(c.p[1], 2);
        EXPECT_EQ(listingProductionMin(c.p), date2min(encodeDate(l.year, l.month, l.day))) << hexUpper(c.p[1], 2);
    }
    // 2015-01-01 is minute 0; before 2015 the minute would be negative.
    EXPECT_EQ(getProductionMin(bytes({0x20, 0x15, 0x01, 0x01})), 0u);
    // 2010 is before the minute-0 day, and both functions give 0 instead of a negative or wrapped
    // minute.
    EXPECT_EQ(getProductionMin(bytes({0x20, 0x10, 0x01, 0x01})), 0u);
    EXPECT_EQ(listingProductionMin(bytes({0x20, 0x10, 0x01, 0x01})), 0u);
}

TEST(Ranges, BoundsAndTexts) {
    // For kind 0, bit 0 is 2-8, bit 1 reaches 15, bit 2 reaches 25 and bit 3 is 25-30; 0b0101
    // gives 2-8, not 2-25, because bit 2 beyond the clear bit 1 does not widen the bounds.
    EXPECT_EQ(rangeBounds(0, 0b0101), (Bounds{2, 8}));
    EXPECT_EQ(rangeBounds(0, 0b0110), (Bounds{8, 25}));
    EXPECT_EQ(rangeBounds(1, 0b1000), (Bounds{60, 75}));
    // An empty mask gives bounds of 0 to 0.
    EXPECT_EQ(rangeBounds(1, 0), (Bounds{0, 0}));
    struct Case { int kind; unsigned mask; std::string text; };
    const Case cases[] = {
        {0, 0b0001, " 2-8 "}, {0, 0, " 0-0 "}, {1, 0b1111, "30-75"},
        {0, 0b0011, " 2-15"}, {0, 0b1000, "25-30"},
    };
    // The lower bound is right-aligned and the upper one left-aligned in two columns each, so
    // every text has five characters, such as " 2-8 " and " 2-15".
    for (const auto& c : cases) EXPECT_EQ(rangeText(c.kind, c.mask), c.text) << c.kind << " " << c.mask;
}

TEST(BlockHeader, DecodesIdentityStampsAndCounts) {
    // The header is one 512-byte sector, and the offsets below put each field where
    // decodeBlockHeader reads it.
    std::vector<std::uint8_t> s(512, 0);
    putLE32(s, 0, kBlockMagic);
    // With length 10 the count at offset 4 is 2 × 9 + 6 × 700 = 4218, which dataPoints turns back
    // into 700 records.
    putLE32(s, 4, 2 * 9 + 6 * 700);
    putLE32(s, 8, 10);
    // Byte 12 is 2, so bit 0 is clear: the block counts as marked for the map but not for the
    // transfer.
    s[12] = 2;
    const auto num = bytes({'T', 'H', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4});
    std::copy(num.begin(), num.end(), s.begin() + 16);
    // The UID starts at byte 32, so 0xAB becomes its first two hex digits and the other eleven
    // zero bytes follow as zeros.
    s[32] = 0xAB;
    const auto prod = bytes({0x20, 0x19, 0x08, 0x23});
    std::copy(prod.begin(), prod.end(), s.begin() + 44);
    // Start and end stamps sit at 112 and 128; the end, day 1705 at minute 0, decodes to exactly
    // 43710.
    putBE48(s, 112, (1704ull << 11) | 600);
    putBE48(s, 128, (1705ull << 11) | 0);
    // Byte 496 is the version.
    s[496] = 1;
    const TSDBlockHeader h = decodeBlockHeader(s);
    EXPECT_TRUE(h.hasMagic());
    EXPECT_EQ(h.blockLength, 10u);
    EXPECT_EQ(h.dataPoints(), 700);
    EXPECT_TRUE(h.markedForMap());
    EXPECT_FALSE(h.markedForTransfer());  // the transfer looks at bit 0 alone
    EXPECT_EQ(h.thNumberString, "TH________001234");
    EXPECT_EQ(h.thUID, "AB0000000000000000000000");
    EXPECT_EQ(h.thProdDate, "23/08/2019");
    // The recheck date is the production date with the year moved on by two.
    EXPECT_EQ(h.thReCheckDate, "23/08/2021");
    EXPECT_EQ(h.osNumberString, kAbsentNumber);
    EXPECT_EQ(h.tStart, 43709.0 + 600.0 / 1440.0);
    EXPECT_EQ(h.tEnd, 43710.0);
    EXPECT_EQ(h.version, 1);
    EXPECT_EQ(h.productionMinute(), date2min(encodeDate(2019, 8, 23)));
}

// ---------------------------------------------------------------- walk

namespace {
using th::sdmap::testing::emptyDataFile;
using th::sdmap::testing::putBlockHeader;

// Header sectors of the walked blocks in walk order, for comparison with the expected list.
std::vector<std::uint32_t> headers(const BlockWalk& w) {
    std::vector<std::uint32_t> r;
    for (const auto& b : w.blocks) r.push_back(b.headerSector);
    return r;
}
}  // namespace

// Each case writes a data file of fileSectors sectors with the used count in its header, puts bare
// block headers at the listed sectors, walks it and checks which headers were found, why the walk
// stopped and whether the file is shorter than the used count.
TEST(BlockWalk, EndsAtEachKindOfBoundary) {
    struct Case {
        const char* what;
        std::uint32_t fileSectors, used;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;  // header, length
        std::vector<std::uint32_t> expected;
        WalkEnd end;
        bool shortFile;
    };
    // Blocks at 1 and 11 of lengths 10 and 7 fill the 17 used sectors, so the block at 18 is never
    // read; with 30 used, sector 11 holds no magic; in a 20-sector file the next header would fall
    // at sector 20 or past it, giving FileEnd; a zero-length block is still listed; and 1 +
    // 0xFFFFFFFF, which would wrap to 0 in 32 bits, ends as UsedReached.
    const Case cases[] = {
        {"used count 0 hides written blocks", 40, 0, {{1, 10}}, {}, WalkEnd::NoBlocks, false},
        {"two blocks of 10 and 7", 40, 17, {{1, 10}, {11, 7}}, {1, 11}, WalkEnd::UsedReached, false},
        {"used count stops before a third block", 40, 17, {{1, 10}, {11, 7}, {18, 5}}, {1, 11}, WalkEnd::UsedReached, false},
        {"no magic before the used count", 40, 30, {{1, 10}}, {1}, WalkEnd::NoMagic, false},
        {"block length 0", 40, 30, {{1, 0}}, {1}, WalkEnd::ZeroLength, false},
        {"used count past the file end", 20, 100, {{1, 10}, {11, 9}}, {1, 11}, WalkEnd::FileEnd, true},
        {"block length overruns the file", 20, 100, {{1, 10}, {11, 50}}, {1, 11}, WalkEnd::FileEnd, true},
        {"huge block length does not wrap", 20, 0xFFFFFFFFu, {{1, 0xFFFFFFFFu}}, {1}, WalkEnd::UsedReached, true},
    };
    for (const auto& c : cases) {
        auto b = emptyDataFile(c.fileSectors, c.used);
        // Each header carries no records and a recorded flag of 0.
        for (auto [h, len] : c.blocks) putBlockHeader(b, h, len);
        MemoryFile f(std::move(b));
        const BlockWalk w = walkBlocks(f);
        EXPECT_EQ(headers(w), c.expected) << c.what;
        EXPECT_EQ(w.end, c.end) << c.what;
        // The flag is set just in the two 20-sector files with used counts of 100 and 0xFFFFFFFF,
        // whatever reason the walk gave for stopping.
        EXPECT_EQ(w.fileShorterThanUsed(), c.shortFile) << c.what;
    }
}

TEST(BlockWalk, FileShorterThanOneSectorIsAnError) {
    // 100 bytes is less than one 512-byte sector, so even the data-file header cannot be read.
    MemoryFile f(std::vector<std::uint8_t>(100, 0));
    try {
        walkBlocks(f);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::Truncated);
        EXPECT_EQ(e.key(), "datafile.short");
    }
}

TEST(BlockWalk, DataSectorsAndRecordsInOrderUpToTheFileEnd) {
    // A block of 300 sectors (more than one read-ahead chunk) in a file that
    // ends after 200 of them.
    auto b = emptyDataFile(202, 300);
    // Sector 0 is the file header and sector 1 the block header, leaving data sectors 2 to 201:
    // 200 of the 299 the length promises.
    putBlockHeader(b, 1, 300);
    // Data sector i, file sector 1 + i, gets a single measurement in slot 84 with rhInt i, so each
    // callback can check it got the sector its index names.
    for (std::uint32_t i = 1; i < 201; ++i)
        putRecord(MutableByteSpan(b).subspan((1 + i) * 512, 512), 84, encodeMeasurement({static_cast<int>(i), 0, 0, 0}, false));
    MemoryFile f(std::move(b));
    std::vector<int> seen;
    const auto n = forEachDataSector(f, 1, 300, [&](std::uint32_t index, ByteSpan s) {
        int last = -1, count = 0;
        forEachRecord(s, [&](const Record& r, ByteSpan) {
            ++count;
            if (r.kind == RecordKind::Measurement) last = r.measurement().rhInt;
        });
        // All 85 six-byte slots of a sector, 510 of its 512 bytes, are visited, the 84 zero slots
        // as Empty records.
        EXPECT_EQ(count, 85);
        // The index counts data sectors from 1, matching i above.
        EXPECT_EQ(last, static_cast<int>(index));
        seen.push_back(last);
        return true;
    });
    // The result counts the sectors handed to the callback: 200 here, since the file ends before
    // the block does.
    EXPECT_EQ(n, 200u);
    ASSERT_EQ(seen.size(), 200u);
    EXPECT_EQ(seen.back(), 200);

    int calls = 0;
    // A false return stops the walk: the third call returns false and is still counted, giving 3.
    EXPECT_EQ(forEachDataSector(f, 1, 300, [&](std::uint32_t, ByteSpan) { return ++calls < 3; }), 3u);
}

TEST(SetDataBlockRecorded, WritesOnlyByte12OfABlockHeader) {
    auto b = emptyDataFile(20, 10);
    // Byte 13 next to the flag gets 0x77, so a write wider than byte 12 would show in the
    // comparisons.
    putBlockHeader(b, 1, 10, 0);
    b[512 + 13] = 0x77;
    // The file holds its own copy, so b stays the original to compare against.
    MemoryFile f(b);
    setDataBlockRecorded(f, 1, true);
    auto expected = b;
    expected[512 + 12] = 1;
    EXPECT_EQ(f.bytes(), expected);
    // Clearing the flag writes 0 back, restoring the original bytes.
    setDataBlockRecorded(f, 1, false);
    EXPECT_EQ(f.bytes(), b);

    // Not a block header, or past the end: nothing is written.
    const int writes = f.writes;
    struct Case {
        std::uint32_t sector;
        ErrorCode code;
        const char* key;
    };
    // Sector 2 is a data sector with no magic and sector 50 lies past the 20-sector file; each
    // error carries the sector and its byte offset, sector × 512.
    for (const Case& c : {Case{2, ErrorCode::Format, "block.no-header"}, Case{50, ErrorCode::Truncated, "block.past-end"}}) {
        try {
            setDataBlockRecorded(f, c.sector, true);
            FAIL() << c.sector;
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.key(), c.key);
            EXPECT_EQ(e.sector(), c.sector);
            EXPECT_EQ(e.offset(), static_cast<std::int64_t>(c.sector) * 512);
        }
    }
    // The write count and the bytes are unchanged, so both checks happen before any writeAt.
    EXPECT_EQ(f.writes, writes);
    EXPECT_EQ(f.bytes(), b);
}
