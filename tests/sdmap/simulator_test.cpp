/*
 * Tests of simulate, which writes logger blocks onto a raw card image; each result is checked by
 * opening the image again with openCardDataFile, walking its blocks and reading every block back
 * record by record. Headers, time marks and measurements are compared with the SimOptions and with
 * simulatedValues, and events are found at the record positions their minutes imply. Refused runs
 * must leave the image unchanged, and the demo card is read through the card's file system. The
 * simulator's device goes out of scope before the image is opened again.
 */
#include "sdmap/simulator.h"

#include <gtest/gtest.h>

#include "cardimage.h"
#include "common/timebase.h"
#include "sdmap/blockmap.h"
#include "sdmap/datafile.h"
#include "sdmap/demo.h"

#include <set>

#include "card/medium.h"
#include "common/ui.h"

using namespace th;
using namespace th::sdmap;
using namespace th::sdmap::testing;

namespace {

// 1704 × 1440 + 600, day 1704 at minute 600: the same time mark value the record tests decode.
const std::uint32_t kSep2019 = 2454360;  // 2019-09-01 10:00

// Reads a block back: the sequence of records as the logger wrote them.
struct ReadBack {
    // Every non-empty record of the block in file order, marks and service records included.
    std::vector<Record> records;
    // Measurement records alone, summed over the blocks to compare with the minutes simulated.
    std::uint32_t measurements = 0;
};

// Reads blockLength sectors from the header sector and returns true from each callback, so no
// sector is skipped.
ReadBack readBack(const th::RandomFile& f, const BlockRef& b) {
    ReadBack r;
    forEachDataSector(f, b.headerSector, b.header.blockLength, [&](std::uint32_t, ByteSpan s) {
        forEachRecord(s, [&](const Record& rec, ByteSpan) {
            if (rec.kind == RecordKind::Empty) return;
            r.records.push_back(rec);
            if (rec.kind == RecordKind::Measurement) ++r.measurements;
        });
        return true;
    });
    return r;
}

}  // namespace

TEST(Simulator, BlocksReadBackAsAsked) {
    const auto dir = testDir("sim_readback");
    const std::string img = makeRawCard(dir, "card.img", 4096);
    SimOptions o;
    o.loggerNumber = "TH001234";
    o.firstMinute = kSep2019;
    // Three days give 4320 measurements in blocks of at most 20 sectors, so the run spans more
    // than two blocks.
    o.minutes = 3 * 1440;
    o.blockSectors = 20;
    o.version = 1;
    o.externalSensor = true;
    o.seed = 7;
    {
        auto dev = card::openBlockDevice(img, true);
        const SimResult r = simulate(*dev, o);
        ASSERT_GT(r.blocks.size(), 2u);
        // Sector 0 holds the data-file header, so the first block starts at sector 1.
        EXPECT_EQ(r.blocks.front().headerSector, 1u);
    }
    const CardDataFile df = openCardDataFile(img, false);
    const BlockWalk w = walkBlocks(*df.file);
    EXPECT_EQ(w.end, WalkEnd::UsedReached);
    std::uint32_t sum = 0, measured = 0;
    // With no events the minutes run on without gaps from one block into the next.
    std::uint32_t expectMinute = kSep2019;
    for (const auto& b : w.blocks) {
        const TSDBlockHeader& h = b.header;
        EXPECT_EQ(h.thNumberString, "TH________001234");
        // With an external sensor the IS and OS numbers carry the same six digits as the logger
        // number.
        EXPECT_EQ(h.isNumberString, "IS________001234");
        EXPECT_EQ(h.osNumberString, "OS________001234");
        EXPECT_EQ(h.thProdDate, "23/08/2019");
        EXPECT_EQ(h.version, 1);
        EXPECT_EQ(h.recordedFlag, 0);
        EXPECT_LE(h.blockLength, 20u);
        const ReadBack rb = readBack(*df.file, b);
        // The header's record count includes marks, so it equals every non-empty record read back.
        EXPECT_EQ(h.dataPoints(), static_cast<std::int32_t>(rb.records.size()));
        ASSERT_FALSE(rb.records.empty());
        // Each block starts with a time mark at the block start stamp, and
        // every measurement follows the running minute.
        ASSERT_EQ(rb.records.front().kind, RecordKind::TimeMark);
        EXPECT_EQ(rb.records.front().mark().minuteNumber(), expectMinute);
        EXPECT_DOUBLE_EQ(h.tStart, min2date(expectMinute));
        // RunningTime takes the minute and the ranges from each mark; the loop moves its minute on
        // by one per measurement.
        RunningTime run;
        for (const Record& rec : rb.records) {
            if (rec.isMark()) {
                run.accept(rec.mark());
                EXPECT_EQ(run.minute, expectMinute);
                // With an external sensor the marks carry defaultRanges(true).
                EXPECT_EQ(run.ranges, defaultRanges(true));
            } else if (rec.kind == RecordKind::Measurement) {
                EXPECT_EQ(run.minute, expectMinute);
                const Measurement m = rec.measurement();
                // simulatedValues gives the same values for the same options and minute, so the
                // measurement read back must match it exactly.
                const Measurement want = simulatedValues(o, expectMinute);
                EXPECT_EQ(m.tInt, want.tInt);
                EXPECT_EQ(m.rhExt, want.rhExt);
                // Plausible room and outside values that stay in their bands.
                EXPECT_GT(m.tInt, 150);
                EXPECT_LT(m.tInt, 250);
                EXPECT_GT(m.tExt, 20);
                EXPECT_LT(m.tExt, 80);
                ++run.minute;
                ++expectMinute;
            }
        }
        // After the loop expectMinute is one past the last measurement, the minute the end stamp
        // names.
        EXPECT_DOUBLE_EQ(h.tEnd, min2date(expectMinute - 1));
        measured += rb.measurements;
        sum += h.blockLength;
    }
    EXPECT_EQ(measured, o.minutes);
    // The block lengths add up to the last used sector, so the blocks follow one another from
    // sector 1 without gaps.
    EXPECT_EQ(sum, w.lastUsedSector);

    // Same seed, same bytes; a second run appends after the first.
    const std::string img2 = makeRawCard(dir, "card2.img", 4096);
    auto dev2 = card::openBlockDevice(img2, true);
    simulate(*dev2, o);
    // Sector 0 plus the sum of all block lengths covers the whole written data.
    std::vector<std::uint8_t> a(static_cast<std::size_t>(sum + 1) * 512), b(a.size());
    df.file->readAt(0, a);
    // The second card is read through RawDataFile over the device's sectors from kTestFileStart to
    // kTestFileStart + 4096, and must match the first byte for byte because the seed is the same.
    RawDataFile(std::shared_ptr<card::BlockDevice>(std::move(dev2)), kTestFileStart, kTestFileStart + 4096).readAt(0, b);
    EXPECT_EQ(a, b);
}

TEST(Simulator, EventsAsALoggerWritesThem) {
    const auto dir = testDir("sim_events");
    const std::string img = makeRawCard(dir, "card.img", 2048);
    SimOptions o;
    o.firstMinute = kSep2019;
    o.minutes = 600;
    o.blockSectors = 200;
    // With markEvery 0 no periodic marks come between the records, which keeps the positions
    // checked below fixed.
    o.markEvery = 0;
    o.events = {
        {SimEvent::Kind::RangeSetting, 10, 0, 0x0021, {}},
        {SimEvent::Kind::TemperatureLimits, 20, 0, 0, {30, kThresholdNotSet, 25, 2}},
        {SimEvent::Kind::HumidityLimits, 20, 0, 0, {kThresholdNotSet, kThresholdNotSet, 60, 40}},
        {SimEvent::Kind::ControlOn, 30, 0, 0, {}},
        {SimEvent::Kind::ControlOff, 40, 0, 0, {}},
        {SimEvent::Kind::OutOfBand, 50, 5, 0, {}},
        {SimEvent::Kind::PowerOff, 100, 60, 0, {}},
        {SimEvent::Kind::ClockReset, 300, 0, 0, {}},
    };
    {
        auto dev = card::openBlockDevice(img, true);
        const SimResult r = simulate(*dev, o);
        ASSERT_EQ(r.blocks.size(), 2u);  // the power-off closes the first block
        EXPECT_EQ(r.blocks[0].measurements, 100u);
        // The 60 minutes off are not measured: 600 − 100 − 60 = 440, and the second block starts
        // 160 minutes in.
        EXPECT_EQ(r.blocks[1].measurements, 600u - 100u - 60u);
        EXPECT_EQ(r.blocks[1].startMinute, kSep2019 + 160);
    }
    const CardDataFile df = openCardDataFile(img, false);
    const BlockWalk w = walkBlocks(*df.file);
    ASSERT_EQ(w.blocks.size(), 2u);
    const ReadBack first = readBack(*df.file, w.blocks[0]);
    // mark, 10 measurements, range setting, ...
    ASSERT_EQ(first.records[11].kind, RecordKind::RangeSetting);
    EXPECT_EQ(first.records[11].mark().minuteNumber(), kSep2019 + 10);
    EXPECT_EQ(first.records[11].mark().ranges, 0x0021);
    // After the range setting at record 11, minutes 10 to 19 fill records 12 to 21, so the two
    // limit records, both at minute 20, are 22 and 23.
    ASSERT_EQ(first.records[22].kind, RecordKind::TemperatureLimits);
    EXPECT_EQ(first.records[22].limits().extLow, kThresholdNotSet);
    EXPECT_EQ(first.records[22].limits().intLow, 2);
    ASSERT_EQ(first.records[23].kind, RecordKind::HumidityLimits);
    EXPECT_EQ(first.records[23].limits().extHigh, kThresholdNotSet);
    // From minute 20 on, minute m sits at record m + 4: record 33 is minute 29, 34 is minute 30
    // when control turns on, 43 is minute 39 and 44 is minute 40 when it turns off.
    EXPECT_FALSE(first.records[33].control);
    EXPECT_TRUE(first.records[34].control);  // minute 30
    EXPECT_TRUE(first.records[43].control);
    EXPECT_FALSE(first.records[44].control);  // minute 40
    // Record 54 is minute 50, where the five-minute excursion starts, above 30 °C; record 59 is
    // minute 55, back under 25 °C.
    EXPECT_GT(first.records[54].measurement().tInt, 300);  // out of band at minute 50
    EXPECT_LT(first.records[59].measurement().tInt, 250);  // back at minute 55

    // The clock reset: a time mark at noon of the production day, which the
    // listing labels.
    const auto lines = listBlockLines(*df.file, w.blocks[1].headerSector);
    // Noon is 720 minutes after the start of the production day.
    const std::uint32_t noon = getProductionMin(encodePackedDate(o.production)) + 720;
    // The expected line repeats the listing's wording for a mark that resets the clock to the
    // production date.
    const std::string label = "Метка времени " + dateTimeCell(min2date(noon)) + ", код 20 (сброс на дату изготовления)";
    EXPECT_NE(std::find(lines.begin(), lines.end(), label), lines.end());
}

TEST(Simulator, RefusesWhatDoesNotFitAndBadCards) {
    const auto dir = testDir("sim_refuse");
    const std::string img = makeRawCard(dir, "card.img", 100, 90);
    SimOptions o;
    o.firstMinute = kSep2019;
    o.minutes = 1440;
    auto dev = card::openBlockDevice(img, true);
    // The whole image is read before the run, so the refused run can be shown to have written
    // nothing.
    std::vector<std::uint8_t> before(static_cast<std::size_t>(dev->size()));
    dev->readExact(0, before);
    try {
        simulate(*dev, o);
        FAIL();
    } catch (const Error& e) {
        // The 1440 minutes do not fit on this card.
        EXPECT_EQ(e.code(), ErrorCode::NoSpace);
    }
    std::vector<std::uint8_t> after(before.size());
    dev->readExact(0, after);
    EXPECT_EQ(before, after);

    o.minutes = 10;
    o.loggerNumber = "TH12";
    // The number TH12 is refused, and with a valid number a block of one sector is refused too.
    EXPECT_THROW(simulate(*dev, o), Error);
    o.loggerNumber = "TH000001";
    o.blockSectors = 1;
    EXPECT_THROW(simulate(*dev, o), Error);

    // Sector 32 without markers: not initialised.
    const std::string blank = (dir / "blank.img").string();
    { std::FILE* f = std::fopen(blank.c_str(), "wb"); std::fclose(f); }
    // A 1 MiB file of zeros has no markers in sector 32, so both simulate and openCardDataFile
    // refuse it.
    std::filesystem::resize_file(blank, 1 << 20);
    auto bdev = card::openBlockDevice(blank, true);
    o.blockSectors = 10;
    EXPECT_THROW(simulate(*bdev, o), Error);
    EXPECT_THROW(openCardDataFile(blank, false), Error);
}

TEST(DemoCard, TwoLoggersOnAnInitialisedImageCreatedOnce) {
    const auto dir = testDir("demo");
    const std::string img = (dir / "Cards" / "demo.img").string();
    LinesLog log;
    // The first call creates the image and returns true.
    ASSERT_TRUE(createDemoCard(img, log));
    EXPECT_EQ(std::filesystem::file_size(img), kDemoImageBytes);
    // Through the card's file system, as the windows read it.
    const CardDataFile df = openCardDataFile(card::resolveCard(img, (dir / "Cards").string()), false);
    EXPECT_NE(df.path.find("TH_Data.bin"), std::string::npos);
    const BlockWalk w = walkBlocks(*df.file);
    EXPECT_EQ(w.end, WalkEnd::UsedReached);
    std::set<std::string> loggers, external;
    bool limits = false;
    for (const auto& b : w.blocks) {
        loggers.insert(b.header.thNumberString);
        // A logger counts as having an external sensor when its blocks carry an OS number.
        if (b.header.osNumberString != kAbsentNumber) external.insert(b.header.thNumberString);
        forEachDataSector(*df.file, b.headerSector, b.header.blockLength, [&](std::uint32_t, ByteSpan s) {
            forEachRecord(s, [&](const Record& r, ByteSpan) {
                limits = limits || r.kind == RecordKind::TemperatureLimits;
            });
            return true;
        });
    }
    EXPECT_EQ(loggers.size(), 2u);
    EXPECT_EQ(external.size(), 1u);
    EXPECT_TRUE(limits);
    // The blocks reach from at least 29 days before today up to no earlier than yesterday.
    EXPECT_GE(w.blocks.back().header.tEnd, today() - 1);
    EXPECT_LE(w.blocks.front().header.tStart, today() - 29);

    const auto before = std::filesystem::last_write_time(img);
    // A second call finds the image and leaves it alone, so it returns false and the write time
    // does not change.
    EXPECT_FALSE(createDemoCard(img, log));
    EXPECT_EQ(std::filesystem::last_write_time(img), before);
}
