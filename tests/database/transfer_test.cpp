// The block transfer: conversion of a block's records, the merge into the
// database file, and whole runs over simulated cards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "card/cardfile.h"
#include "common/error.h"
#include "common/timebase.h"
#include "database/transfer.h"
#include "cardrun.h"

using namespace th;
using namespace th::db;
using namespace dbtest;

namespace {

struct Collect final : RecordSink {
    void put(const THDFileRecord& r) override { records.push_back(r); }
    std::vector<THDFileRecord> records;
};

ConvertedBlock convert(const std::vector<std::uint64_t>& values, std::uint32_t tomorrow = 3000000) {
    Collect sink;
    BlockConverter c(kProduction, tomorrow, sink);
    for (std::uint64_t v : values) {
        std::uint8_t raw[6];
        putBE48(raw, 0, v);
        c.add(sdmap::decodeRecord(raw));
    }
    ConvertedBlock b;
    static_cast<BlockCounts&>(b) = c.finish();
    b.records = std::move(sink.records);
    return b;
}

std::vector<std::uint32_t> minutesOf(const ConvertedBlock& b) {
    std::vector<std::uint32_t> m;
    for (const auto& r : b.records) m.push_back(r.minute);
    return m;
}

}  // namespace

TEST(BlockConversion, MeasurementsTakeTheRunningMinuteOfTheLastAcceptedMark) {
    const std::uint32_t tomorrow = kSep1At10 + 5000;
    struct Case {
        const char* name;
        std::vector<std::uint64_t> records;
        std::vector<std::uint32_t> minutes;
        std::uint32_t maxMinute;
    };
    const Case cases[] = {
        {"three after a mark", {mark(kSep1At10), meas(1), meas(2), meas(3)},
         {kSep1At10, kSep1At10 + 1, kSep1At10 + 2}, kSep1At10 + 2},
        // Measurements before the first accepted mark count from 0: not kept,
        // but they raise maxMinute.
        {"before the first mark", {meas(1), meas(2), meas(3)}, {}, 2},
        {"before the first mark, then a mark", {meas(1), mark(kSep1At10), meas(2)}, {kSep1At10}, kSep1At10},
        {"future mark ignored", {mark(kSep1At10), meas(1), mark(tomorrow), meas(2), mark(tomorrow + 900), meas(3)},
         {kSep1At10, kSep1At10 + 1, kSep1At10 + 2}, kSep1At10 + 2},
        {"mark just before tomorrow accepted", {mark(tomorrow - 1), meas(1)}, {tomorrow - 1}, tomorrow - 1},
        {"mark at production minute ignored, noon accepted",
         {mark(kProduction), meas(1), mark(kProduction + 720), meas(2)}, {kProduction + 720}, kProduction + 720},
        {"service records and empty slots ignored",
         {mark(kSep1At10), 0, 0x7000'0000'0001ull, meas(1)}, {kSep1At10}, kSep1At10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ConvertedBlock b = convert(c.records, tomorrow);
        EXPECT_EQ(minutesOf(b), c.minutes);
        EXPECT_EQ(b.maxMinute, c.maxMinute);
        EXPECT_EQ(b.nRec, c.minutes.size());
        EXPECT_EQ(b.nRangesRec, 0u);
    }
}

TEST(BlockConversion, FieldsOfAMeasurementRecord) {
    const ConvertedBlock b = convert({mark(kSep1At10, 0x1234), meas(-50, 1023, 215, 400, true)});
    ASSERT_EQ(b.records.size(), 1u);
    const THDFileRecord& r = b.records[0];
    EXPECT_EQ(r.minute, kSep1At10);
    EXPECT_EQ(r.range, 0x1234);
    EXPECT_EQ(r.data, (std::array<std::int16_t, 4>{400, 215, 1023, -50}));
    EXPECT_EQ(r.flags, 1);
}

TEST(BlockConversion, ThresholdRecordsWaitForTheNextMeasurement) {
    const ConvertedBlock b = convert({mark(kSep1At10, 0xFFFF), meas(1), tempLimits(2, 8), tempLimits(15, 25),
                                      humLimits(-110, 60), meas(2), tempLimits(1, 2)});
    // The later temperature record replaces the earlier; the last one has no
    // measurement after it and is dropped.
    ASSERT_EQ(b.records.size(), 4u);
    EXPECT_EQ(b.nRec, 2u);
    EXPECT_EQ(b.nRangesRec, 2u);
    const THDFileRecord& t = b.records[1];
    EXPECT_EQ(t.flags, kFlagTemperatureLimits);
    EXPECT_EQ(t.minute, kSep1At10);  // the last accepted mark
    EXPECT_EQ(t.data, (std::array<std::int16_t, 4>{-110, -110, 15, 25}));
    const THDFileRecord& h = b.records[2];
    EXPECT_EQ(h.flags, kFlagHumidityLimits);
    EXPECT_EQ(h.data, (std::array<std::int16_t, 4>{-110, -110, -110, 60}));
    // Unset limits switch off the bands: external temperature and humidity,
    // internal humidity.
    EXPECT_EQ(b.records[3].minute, kSep1At10 + 1);
    EXPECT_EQ(b.records[3].range, 0x000F);
}

// ---------------------------------------------------------------- merge

namespace {

// A database file in memory.
class MemDbFile final : public RandomFile {
public:
    explicit MemDbFile(std::size_t size) : bytes(size) {}
    const std::string& path() const override { return path_; }
    std::uint64_t size() const override { return bytes.size(); }
    std::size_t readAt(std::uint64_t offset, MutableByteSpan out) const override {
        if (offset >= bytes.size()) return 0;
        std::size_t n = std::min<std::size_t>(out.size(), bytes.size() - offset);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
        return n;
    }
    void writeAt(std::uint64_t offset, ByteSpan in) override {
        if (offset + in.size() > bytes.size()) bytes.resize(offset + in.size());
        std::copy(in.begin(), in.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    void resize(std::uint64_t n) override { bytes.resize(n); }
    void flush() override {}
    THDFileRecord at(std::uint64_t offset) const { return THDFileRecord::decode(ByteSpan(bytes).subspan(offset, 16)); }
    std::vector<std::uint8_t> bytes;

private:
    std::string path_ = "mem";
};

THDFileRecord measurement(std::uint32_t minute) {
    THDFileRecord r;
    r.minute = minute;
    r.data = {1, 2, 3, static_cast<std::int16_t>(minute % 1000)};
    return r;
}

THDFileRecord threshold(std::uint8_t kind, std::uint32_t minute) {
    THDFileRecord r;
    r.minute = minute;
    r.flags = kind;
    r.data = {-110, -110, 2, 8};
    return r;
}

}  // namespace

TEST(Merge, ConsecutiveMinutesFollowEachOtherAndGapsReposition) {
    MemDbFile f(512);
    const std::uint32_t m = kSep1At10;
    mergeRecords(f, {measurement(m), measurement(m + 1), measurement(m + 2), measurement(m + 10)}, 0);
    for (std::uint32_t x : {m, m + 1, m + 2, m + 10}) EXPECT_EQ(f.at(recordOffset(x, 0)), measurement(x));
    EXPECT_EQ(f.bytes.size(), recordOffset(m + 10, 0) + 16);
    EXPECT_TRUE(std::all_of(f.bytes.begin(), f.bytes.begin() + 512, [](auto b) { return b == 0; }));
}

TEST(Merge, Version1HourSlots) {
    const std::uint32_t h = 40906;
    {
        SCOPED_TRACE("threshold records after the last minute of an hour");
        MemDbFile f(512);
        mergeRecords(f, {measurement(60 * h + 58), measurement(60 * h + 59), threshold(2, 60 * h),
                         threshold(4, 60 * h), measurement(60 * (h + 1))}, 1);
        const std::uint64_t slots = recordOffset(60 * h + 59, 1) + 16;
        EXPECT_EQ(f.at(slots), threshold(2, 60 * h));
        EXPECT_EQ(f.at(slots + 16), threshold(4, 60 * h));
        EXPECT_EQ(slots + 32, recordOffset(60 * (h + 1), 1));
        EXPECT_EQ(f.at(recordOffset(60 * (h + 1), 1)), measurement(60 * (h + 1)));
    }
    {
        SCOPED_TRACE("the next hour's first minute right after the last one");
        MemDbFile f(512);
        mergeRecords(f, {measurement(60 * h + 59), measurement(60 * (h + 1))}, 1);
        EXPECT_EQ(f.at(recordOffset(60 * h + 59, 1) + 16), measurement(60 * (h + 1)));
        EXPECT_EQ(f.bytes.size(), recordOffset(60 * h + 59, 1) + 32);
    }
}

TEST(Merge, ThresholdBeforeAnyWrittenRecordNeverTouchesTheHeader) {
    const std::uint32_t h = 40906;
    {
        SCOPED_TRACE("version 1: the hour slots in front of the first measurement's hour");
        MemDbFile f(512);
        mergeRecords(f, {threshold(4, 0), threshold(2, 0), measurement(60 * h + 5)}, 1);
        const std::uint64_t slots = recordOffset(60 * h, 1) - 32;
        EXPECT_EQ(f.at(slots), threshold(2, 0));
        EXPECT_EQ(f.at(slots + 16), threshold(4, 0));
        EXPECT_EQ(f.at(recordOffset(60 * h + 5, 1)), measurement(60 * h + 5));
        EXPECT_TRUE(std::all_of(f.bytes.begin(), f.bytes.begin() + 512, [](auto b) { return b == 0; }));
    }
    {
        SCOPED_TRACE("version 0: dropped");
        MemDbFile f(512);
        mergeRecords(f, {threshold(2, 0), measurement(60 * h + 5)}, 0);
        EXPECT_EQ(f.bytes.size(), recordOffset(60 * h + 5, 0) + 16);
        const auto firstSet = std::find_if(f.bytes.begin(), f.bytes.end(), [](auto b) { return b != 0; });
        EXPECT_EQ(firstSet - f.bytes.begin(), static_cast<std::ptrdiff_t>(recordOffset(60 * h + 5, 0)));
    }
}

TEST(RejectedDates, AtMostTenOneADayApart) {
    ConvertedBlock b;
    for (std::uint32_t d = 0; d < 15; ++d)
        for (std::uint32_t m = 0; m < 3; ++m) b.records.push_back(measurement(100 + d * 2000 + m));
    b.records.push_back(threshold(2, 5));
    const auto bad = offendingMinutes(b, 1000000, 2000000);
    ASSERT_EQ(bad.size(), 10u);
    EXPECT_EQ(bad[0], 100u);
    EXPECT_EQ(bad[1], 2100u);
    EXPECT_TRUE(offendingMinutes(b, 0, 2000000).empty());
}

// ---------------------------------------------------------------- one block at a time

namespace {

class BlockTransferCore : public CardRun {
protected:
    void makeCard(const std::vector<BlockSpec>& blocks) {
        makeCardFile(blocks);
        transfer = std::make_unique<BlockTransfer>(*card);
        transfer->setClock([] { return encodeDate(2024, 1, 10) + 0.5; });
        transfer->setDbOpener(recordingOpener());
    }
    TransferBlock block(std::size_t i) const {
        return transferBlockOf(blocks().at(i), static_cast<int>(i) + 1, dataDir);
    }

    std::unique_ptr<BlockTransfer> transfer;
};

BlockSpec ofLogger(BlockSpec b, char lastDigit) {
    b.digits = std::string("\0\0\0\0\0", 5) + lastDigit;
    return b;
}

}  // namespace

TEST_F(BlockTransferCore, WritesTheBlockAndMarksItOnCommit) {
    makeCard({threeMeasurements()});
    createDBFile(dataDir, sampleIdentity(), sampleTexts());
    const BlockResult r = transfer->writeBlock(block(0));
    EXPECT_TRUE(r.written());
    EXPECT_EQ(r.counts.nRec, 3u);
    EXPECT_EQ(r.counts.nRangesRec, 0u);
    EXPECT_EQ(r.counts.maxMinute, kSep1At10 + 2);
    EXPECT_TRUE(r.committed.empty());
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(slot(recordOffset(kSep1At10 + i, 0)).data[3], 231 + static_cast<int>(i));
    const auto header = readAt(dbPath(), 0, 512);
    EXPECT_EQ(decodeHeaderLines(header)[kLineLastDate], "02.09.2019");
    EXPECT_DOUBLE_EQ(lastWriteAccess(header), encodeDate(2024, 1, 10) + 0.5);
    // Tens of megabytes of empty slots in front stay holes.
    EXPECT_GT(fileSize(dbPath()), 39000000u);
    EXPECT_LT(diskUsage(dbPath()), 1u << 20);

    EXPECT_EQ(flagOf(0), 0);  // not before the database file is durable
    EXPECT_EQ(transfer->commit(), std::vector<int>{1});
    EXPECT_EQ(flagOf(0), 1);
    EXPECT_EQ(durableSteps(events), (std::vector<std::string>{"db.flush", "card.write", "card.flush"}));
    EXPECT_TRUE(transfer->commit().empty());
}

TEST_F(BlockTransferCore, RecordsAreDurableBeforeTheCardFlagIsWritten) {
    // Two blocks of one logger: the database file is flushed once, before
    // either flag is written; the card is flushed once, at the end.
    BlockSpec later = threeMeasurements();
    later.records = {mark(kSep1At10 + 100), meas(1)};
    makeCard({threeMeasurements(), later});
    createDBFile(dataDir, sampleIdentity(), sampleTexts());
    EXPECT_TRUE(transfer->writeBlock(block(0)).written());
    EXPECT_TRUE(transfer->writeBlock(block(1)).committed.empty());
    EXPECT_EQ(transfer->commit(), (std::vector<int>{1, 2}));
    EXPECT_EQ(durableSteps(events), (std::vector<std::string>{"db.flush", "card.write", "card.write", "card.flush"}));
    EXPECT_EQ(std::find(events.list.begin(), events.list.end(), "db.flush") - events.list.begin(),
              static_cast<std::ptrdiff_t>(events.list.size() - 4));
    EXPECT_EQ(flagOf(0), 1);
    EXPECT_EQ(flagOf(1), 1);
}

TEST_F(BlockTransferCore, ABlockOfAnotherLoggerCommitsTheBlocksBeforeIt) {
    makeCard({ofLogger(threeMeasurements(), 1), ofLogger(threeMeasurements(), 2)});
    for (int n : {1, 2}) {
        BlockIdentity id = sampleIdentity();
        id.thNumberString = "TH________00000" + std::to_string(n);
        createDBFile(dataDir, id, sampleTexts());
    }
    transfer->writeBlock(block(0));
    const BlockResult second = transfer->writeBlock(block(1));
    EXPECT_EQ(second.committed, std::vector<int>{1});
    EXPECT_EQ(flagOf(0), 1);
    EXPECT_EQ(flagOf(1), 0);
    EXPECT_EQ(transfer->commit(), std::vector<int>{2});
    EXPECT_EQ(durableSteps(events), (std::vector<std::string>{"db.flush", "card.write", "card.flush", "db.flush",
                                                               "card.write", "card.flush"}));
}

TEST_F(BlockTransferCore, RefusedBlocksLeaveTheFileAndTheCardAsTheyWere) {
    BlockSpec evil = threeMeasurements();
    evil.prefix = "../../etc/";
    evil.digits = "x00000";
    makeCard({threeMeasurements(), evil});
    struct Case {
        const char* what;
        std::size_t block;
        Rejection rejection;
        std::function<void()> prepare;
        std::vector<std::uint32_t> offending;
        std::uint8_t fileVersion;
    };
    const Case cases[] = {
        {"records before the production minute of the database", 0, Rejection::OutOfRange,
         [&] {
             // A database registered with a later production day than the block's.
             BlockIdentity later = sampleIdentity();
             later.productionMinute = kSep1At10 + 1440;
             createDBFile(dataDir, later, sampleTexts());
         },
         {kSep1At10}, 0},
        {"a layout version above 1", 0, Rejection::UnknownVersion,
         [&] { std::filesystem::copy_file(std::string(TH_DATA_DIR) + "/database/version-2.THD", dbPath()); }, {},
         2},
        {"a logger number that leaves the folder", 1, Rejection::UnsafeNumber, [] {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dataDir);
        std::filesystem::create_directories(dataDir);
        c.prepare();
        const auto before = readAll(dbPath());
        const TransferBlock b = block(c.block);
        EXPECT_EQ(b.dbPath.has_value(), c.rejection != Rejection::UnsafeNumber);
        const BlockResult r = transfer->writeBlock(b);
        EXPECT_EQ(r.rejection, c.rejection);
        EXPECT_EQ(r.offendingMinutes, c.offending);
        EXPECT_EQ(r.fileVersion, c.fileVersion);
        EXPECT_TRUE(transfer->commit().empty());
        EXPECT_EQ(readAll(dbPath()), before);
        EXPECT_EQ(flagOf(c.block), 0);
    }
    // Only the card and the database folder exist: nothing was created
    // outside it.
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        files.push_back(e.path().lexically_relative(dir.path()).string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"Data", "TH_Data.bin"}));
    EXPECT_EQ(std::count(events.list.begin(), events.list.end(), "card.write"), 0);
}

TEST_F(BlockTransferCore, ADatabaseFileShorterThanItsHeaderIsAnError) {
    makeCard({threeMeasurements()});
    std::filesystem::copy_file(std::string(TH_DATA_DIR) + "/database/short-header.THD", dbPath());
    try {
        transfer->writeBlock(block(0));
        FAIL() << "written";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::Truncated);
        EXPECT_EQ(e.key(), "db.short-header");
        EXPECT_EQ(e.path(), dbPath());
    }
    EXPECT_EQ(fileSize(dbPath()), 100u);
}

TEST_F(BlockTransferCore, AbandonedBlocksStayUnmarked) {
    makeCard({threeMeasurements()});
    createDBFile(dataDir, sampleIdentity(), sampleTexts());
    transfer->writeBlock(block(0));
    EXPECT_EQ(transfer->abandon(), std::vector<int>{1});
    EXPECT_TRUE(transfer->commit().empty());
    transfer.reset();  // the destructor commits nothing either
    EXPECT_EQ(flagOf(0), 0);
    EXPECT_EQ(std::count(events.list.begin(), events.list.end(), "card.write"), 0);
}

// The transfer read each block header three times and converted the block
// twice into memory; now a block's data sectors are read once to check its
// minutes and once to merge, and its header not again.
TEST_F(BlockTransferCore, ABlockIsReadTwiceAndItsHeaderNotAgain) {
    BlockSpec big;
    big.records = {mark(kSep1At10)};
    for (int i = 0; i < 300; ++i) big.records.push_back(meas(i));  // four data sectors
    makeCard({big});
    createDBFile(dataDir, sampleIdentity(), sampleTexts());
    const TransferBlock b = block(0);
    events.cardReads.clear();
    transfer->writeBlock(b);
    std::uint64_t headerReads = 0, dataBytes = 0;
    for (const auto& [offset, length] : events.cardReads) {
        if (offset == 512) ++headerReads;
        else dataBytes += length;
    }
    EXPECT_EQ(headerReads, 0u);
    EXPECT_EQ(dataBytes, 2u * 4u * 512u);
}
