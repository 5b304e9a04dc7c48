// The block transfer: conversion of a block's records, the merge into the
// database file, and whole runs over simulated cards.
#include <gtest/gtest.h>

#include <filesystem>

#include "card/cardfile.h"
#include "common/error.h"
#include "common/timebase.h"
#include "database/loggercard.h"
#include "database/transfer.h"
#include "cardfixture.h"
#include "dbtest_util.h"

using namespace th;
using namespace th::db;
using namespace dbtest;

namespace {

// Keeps every record the converter emits, in the order emitted, so a test can inspect them.
struct Collect final : RecordSink {
    void put(const THDFileRecord& r) override { records.push_back(r); }
    std::vector<THDFileRecord> records;
};

// Runs raw card values through sdmap::decodeRecord and a BlockConverter fixed to kProduction, then
// packs the counts from finish() and the collected records into one ConvertedBlock. The default
// tomorrow of 3000000 lies past every minute these tests use, so no mark is refused as being in
// the future.
ConvertedBlock convert(const std::vector<std::uint64_t>& values, std::uint32_t tomorrow = 3000000) {
    Collect sink;
    BlockConverter c(kProduction, tomorrow, sink);
    for (std::uint64_t v : values) {
        std::uint8_t raw[6];
        // Each card record is six bytes holding a big-endian 48-bit value.
        putBE48(raw, 0, v);
        c.add(sdmap::decodeRecord(raw));
    }
    ConvertedBlock b;
    // Assigning through the BlockCounts base fills only the count fields of b, and records is
    // filled separately below.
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

// The first measurement after an accepted mark takes the mark's minute, and each later one takes
// the next minute. A mark at or after tomorrow, or at the production minute itself, is not
// accepted, so counting goes on from the last accepted mark. Measurements before any accepted mark
// count from minute 0. They are dropped but still raise maxMinute: three of them give 2.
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
        // Every kept record in these cases is a measurement, so nRec must equal the number of
        // expected minutes.
        EXPECT_EQ(b.nRec, c.minutes.size());
        EXPECT_EQ(b.nRangesRec, 0u);
    }
}

// The mark's second argument becomes the range of the next measurement. The four measured values
// land in data in the reverse of their argument order, and a measurement gets flags 1.
TEST(BlockConversion, FieldsOfAMeasurementRecord) {
    const ConvertedBlock b = convert({mark(kSep1At10, 0x1234), meas(-50, 1023, 215, 400, true)});
    ASSERT_EQ(b.records.size(), 1u);
    const THDFileRecord& r = b.records[0];
    EXPECT_EQ(r.minute, kSep1At10);
    EXPECT_EQ(r.range, 0x1234);
    EXPECT_EQ(r.data, (std::array<std::int16_t, 4>{400, 215, 1023, -50}));
    EXPECT_EQ(r.flags, 1);
}

// A threshold record is held back until a measurement follows. Of the two temperature records in a
// row, only the later one (15, 25) is written, and the humidity record after it is written too.
// The last temperature record has no measurement after it and is lost. Threshold records take the
// last accepted mark's minute, not the running one, and fill their unused leading values with
// -110.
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
    // After these limits, the next measurement's range is 0x000F instead of the mark's 0xFFFF.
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
    // A read at or past the end returns 0, and a read that crosses the end is shortened to the
    // bytes that exist.
    std::size_t readAt(std::uint64_t offset, MutableByteSpan out) const override {
        if (offset >= bytes.size()) return 0;
        std::size_t n = std::min<std::size_t>(out.size(), bytes.size() - offset);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
        return n;
    }
    // A write past the end first grows the buffer with zeros, so any gap reads back as empty
    // slots.
    void writeAt(std::uint64_t offset, ByteSpan in) override {
        if (offset + in.size() > bytes.size()) bytes.resize(offset + in.size());
        std::copy(in.begin(), in.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    void resize(std::uint64_t n) override { bytes.resize(n); }
    void flush() override {}
    // Decodes the 16-byte record at the given byte offset, so tests can compare whole records.
    THDFileRecord at(std::uint64_t offset) const { return THDFileRecord::decode(ByteSpan(bytes).subspan(offset, 16)); }
    std::vector<std::uint8_t> bytes;

private:
    std::string path_ = "mem";
};

// The last data value depends on the minute, so a record written at the wrong minute compares
// unequal.
THDFileRecord measurement(std::uint32_t minute) {
    THDFileRecord r;
    r.minute = minute;
    r.data = {1, 2, 3, static_cast<std::int16_t>(minute % 1000)};
    return r;
}

// The tests use kinds 2 and 4. The leading -110 values copy what the converter emits for threshold
// records.
THDFileRecord threshold(std::uint8_t kind, std::uint32_t minute) {
    THDFileRecord r;
    r.minute = minute;
    r.flags = kind;
    r.data = {-110, -110, 2, 8};
    return r;
}

}  // namespace

// Consecutive minutes are written one after another. The gap to m + 10 makes the merge move to
// that minute's own offset. The file ends with the last record, and the 512-byte header stays all
// zero.
TEST(Merge, ConsecutiveMinutesFollowEachOtherAndGapsReposition) {
    MemDbFile f(512);
    const std::uint32_t m = kSep1At10;
    mergeRecords(f, {measurement(m), measurement(m + 1), measurement(m + 2), measurement(m + 10)}, 0);
    for (std::uint32_t x : {m, m + 1, m + 2, m + 10}) EXPECT_EQ(f.at(recordOffset(x, 0)), measurement(x));
    EXPECT_EQ(f.bytes.size(), recordOffset(m + 10, 0) + 16);
    EXPECT_TRUE(std::all_of(f.bytes.begin(), f.bytes.begin() + 512, [](auto b) { return b == 0; }));
}

// In version 1, threshold records go into the two slots behind minute 59 of the current hour: kind
// 2 in the first slot and kind 4 in the second. The next hour's first minute then starts at its
// own offset.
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
        // With nothing between the two minutes, the test expects minute 60·(h+1) 16 bytes after
        // minute 59, with the file ending right after it.
        mergeRecords(f, {measurement(60 * h + 59), measurement(60 * (h + 1))}, 1);
        EXPECT_EQ(f.at(recordOffset(60 * h + 59, 1) + 16), measurement(60 * (h + 1)));
        EXPECT_EQ(f.bytes.size(), recordOffset(60 * h + 59, 1) + 32);
    }
}

// These threshold records arrive before any measurement has been written and carry minute 0.
TEST(Merge, ThresholdBeforeAnyWrittenRecordNeverTouchesTheHeader) {
    const std::uint32_t h = 40906;
    {
        SCOPED_TRACE("version 1: the hour slots in front of the first measurement's hour");
        MemDbFile f(512);
        // The kind 4 record arrives first, yet the slots are filled by kind, kind 2 then kind 4,
        // in the slots just in front of hour h.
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
        // Version 0 has no hour slots, so the threshold record is dropped and the first nonzero
        // byte is the measurement's.
        mergeRecords(f, {threshold(2, 0), measurement(60 * h + 5)}, 0);
        EXPECT_EQ(f.bytes.size(), recordOffset(60 * h + 5, 0) + 16);
        const auto firstSet = std::find_if(f.bytes.begin(), f.bytes.end(), [](auto b) { return b != 0; });
        EXPECT_EQ(firstSet - f.bytes.begin(), static_cast<std::ptrdiff_t>(recordOffset(60 * h + 5, 0)));
    }
}

// ---------------------------------------------------------------- runs

namespace {

// Records the order of durable writes of both files.
struct Events {
    // Event names in call order: "db.write", "db.resize", "db.flush", "card.write" and
    // "card.flush".
    std::vector<std::string> list;
    // With n ≥ 0, n database writes succeed and every later one throws an Io error. A failing
    // write is neither logged nor forwarded.
    int failDbWritesAfter = -1;  // -1: never
    // Makes every database flush throw before it reaches the wrapped file.
    bool failDbFlush = false;
};

// Wraps a real database file. Reads pass through unlogged, while writes, resizes and flushes are
// logged and then forwarded. The failures set in Events are injected here.
class RecordingDbFile final : public RandomFile {
public:
    RecordingDbFile(std::unique_ptr<RandomFile> f, Events& e) : f_(std::move(f)), e_(e) {}
    const std::string& path() const override { return f_->path(); }
    std::uint64_t size() const override { return f_->size(); }
    std::size_t readAt(std::uint64_t o, MutableByteSpan out) const override { return f_->readAt(o, out); }
    void writeAt(std::uint64_t o, ByteSpan in) override {
        if (e_.failDbWritesAfter == 0) throw Error(ErrorCode::Io, "Ошибка записи (проверка)", path(), 0);
        if (e_.failDbWritesAfter > 0) --e_.failDbWritesAfter;
        e_.list.push_back("db.write");
        f_->writeAt(o, in);
    }
    void resize(std::uint64_t n) override {
        e_.list.push_back("db.resize");
        f_->resize(n);
    }
    void flush() override {
        if (e_.failDbFlush) throw Error(ErrorCode::Io, "Ошибка сброса на диск (проверка)", path(), 0);
        e_.list.push_back("db.flush");
        f_->flush();
    }

private:
    std::unique_ptr<RandomFile> f_;
    Events& e_;
};

// Wraps the card file in the same way, logging writes and flushes. No failures are injected on the
// card.
class RecordingCardFile final : public th::RandomFile {
public:
    RecordingCardFile(std::unique_ptr<th::RandomFile> f, Events& e) : f_(std::move(f)), e_(e) {}
    const std::string& path() const override { return f_->path(); }
    std::uint64_t size() const override { return f_->size(); }
    std::size_t readAt(std::uint64_t o, MutableByteSpan out) const override { return f_->readAt(o, out); }
    void writeAt(std::uint64_t o, ByteSpan in) override {
        e_.list.push_back("card.write");
        f_->writeAt(o, in);
    }
    void flush() override {
        e_.list.push_back("card.flush");
        f_->flush();
    }

private:
    std::unique_ptr<th::RandomFile> f_;
    Events& e_;
};

class TransferRun : public ::testing::Test {
protected:
    // The card image is written first, then opened through the recorder, and only then is
    // BlockTransfer built over it. The registration callback notes each number it is asked about
    // and returns the sample texts, or nullopt when registerAnswer is false. The refresh callback
    // counts list refreshes.
    void makeCard(const std::vector<BlockSpec>& blocks) {
        cardPath = dir.file("TH_Data.bin");
        writeAll(cardPath, buildCard(blocks));
        card = std::make_unique<RecordingCardFile>(card::openHostFile(cardPath, true), events);
        dataDir = dir.file("Data");
        std::filesystem::create_directories(dataDir);
        transfer = std::make_unique<BlockTransfer>(
            *card, dataDir, dialogs, memo1, memo2,
            [this](const BlockIdentity& b) -> std::optional<RegistrationTexts> {
                registered.push_back(b.thNumberString);
                if (!registerAnswer) return std::nullopt;
                return sampleTexts();
            },
            [this] { ++refreshed; });
        // A fixed clock makes both the future-mark limit and the stored last write access
        // predictable.
        transfer->setClock([] { return encodeDate(2024, 1, 10) + 0.5; });
        // Each database the transfer opens is wrapped, so its writes, resizes and flushes land in
        // events.
        transfer->setDbOpener([this](const std::string& p, DbOpenMode m) -> std::unique_ptr<RandomFile> {
            return std::make_unique<RecordingDbFile>(openDbFile(p, m), events);
        });
    }
    // The card is walked again on every call, so flagOf sees the flags as they are now stored.
    std::vector<sdmap::BlockRef> blocks() const { return sdmap::walkBlocks(*card).blocks; }
    std::uint8_t flagOf(std::size_t block) const { return blocks()[block].header.recordedFlag; }
    std::string dbPath(const std::string& number = "TH________001234") const { return dataDir + "/" + number + ".THD"; }
    // Reads the 16 bytes at an offset of a logger's database straight from disk, outside the
    // transfer.
    THDFileRecord slot(std::uint64_t offset, const std::string& number = "TH________001234") const {
        return THDFileRecord::decode(readAt(dbPath(number), offset, 16));
    }

    TempDir dir;
    std::string cardPath, dataDir;
    Events events;
    std::unique_ptr<th::RandomFile> card;
    ScriptedDialogs dialogs;
    LinesLog memo1, memo2;
    std::vector<std::string> registered;
    bool registerAnswer = true;
    int refreshed = 0;
    std::unique_ptr<BlockTransfer> transfer;
};

// A version-0 block with a mark at kSep1At10 and three measurements, which land on minutes
// kSep1At10 to kSep1At10 + 2.
BlockSpec threeMeasurements() {
    BlockSpec b;
    b.records = {mark(kSep1At10), meas(231), meas(232), meas(233)};
    return b;
}

}  // namespace

// The logger is unknown, so the transfer asks to register it. The yes answer calls the
// registration callback, creates the file and refreshes the list once, then writes the records and
// sets the block's flag.
TEST_F(TransferRun, RegistersANewLoggerAndWritesItsBlock) {
    makeCard({threeMeasurements()});
    dialogs.answers = {true};
    const TransferSummary s = transfer->saveAll(blocks(), false);
    EXPECT_EQ(s.written, 1);
    EXPECT_EQ(registered, (std::vector<std::string>{"TH________001234"}));
    EXPECT_EQ(refreshed, 1);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Термогигрометр TH________001234 в базе данных отсутствует. Зарегистрировать его?");

    for (std::uint32_t i = 0; i < 3; ++i) {
        const THDFileRecord r = slot(recordOffset(kSep1At10 + i, 0));
        EXPECT_EQ(r.minute, kSep1At10 + i);
        EXPECT_EQ(r.data[3], 231 + static_cast<int>(i));
    }
    auto bytes = readAt(dbPath(), 0, 512);
    const auto lines = decodeHeaderLines(bytes);
    EXPECT_EQ(lines[kLineFirstDate], "01.09.2019");
    EXPECT_EQ(lines[kLineLastDate], "02.09.2019");
    // The last write access stored in the header is the fixed clock value.
    EXPECT_DOUBLE_EQ(lastWriteAccess(bytes), encodeDate(2024, 1, 10) + 0.5);
    EXPECT_EQ(flagOf(0), 1);

    // Tens of megabytes of empty slots in front stay holes.
    EXPECT_GT(fileSize(dbPath()), 39000000u);
    EXPECT_LT(diskUsage(dbPath()), 1u << 20);

    // Both memos get the same lines. The 48-byte block length is three 16-byte records.
    const std::vector<std::string> expectedLog = {
        " ", "Начата запись блока №1",
        "Блок данных с Термогигрометра TH________001234  (начало блока 01.09.2019 10:00:00) длина "
        "записанного блока - 48 байт",
        "Блок успешно записан", " ", "ПЕРЕНОС ДАННЫХ ЗАВЕРШЁН",
        "ВСЕ БЛОКИ ЗАПИСАНЫ УСПЕШНО. Всего записано блоков: 1."};
    EXPECT_EQ(memo1.lines, expectedLog);
    EXPECT_EQ(memo2.lines, expectedLog);

    // The card then shows the logger.
    const LoggerCard c = readLoggerCard(dbPath(), 0);
    EXPECT_EQ(c.sensors, "Внутренний Внешний");
    EXPECT_EQ(shortDateText(c.lastDay), "02.09.2019");
}

// This version-1 block crosses from minute 58 of hour 40906 into the next hour, with limits in
// between. Saving it again with the overwrite flag must reproduce every byte except 484 to 511,
// where the last write access lies.
TEST_F(TransferRun, SavingTwiceGivesIdenticalSlots) {
    BlockSpec a = threeMeasurements();
    a.version = 1;
    a.records = {mark(60 * 40906 + 58), meas(1), meas(2), tempLimits(2, 8), humLimits(30, 60), meas(3), meas(4)};
    makeCard({a});
    dialogs.answers = {true};
    transfer->saveAll(blocks(), false);
    auto first = readAll(dbPath());
    // The temperature limits land in the first slot behind minute 59.
    EXPECT_EQ(slot(recordOffset(60 * 40906 + 59, 1) + 16).flags, kFlagTemperatureLimits);

    const TransferSummary again = transfer->saveAll(blocks(), true);
    EXPECT_EQ(again.written, 1);
    auto second = readAll(dbPath());
    ASSERT_EQ(first.size(), second.size());
    EXPECT_TRUE(std::equal(first.begin() + 512, first.end(), second.begin() + 512));
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 484, second.begin()));
}

TEST_F(TransferRun, ARejectedBlockWritesNothingAndStaysUntransferred) {
    // The clock says 2024-01-10; a mark one minute before the coming midnight
    // is accepted, the measurements after it run past the limit.
    const std::uint32_t limit = date2min(encodeDate(2024, 1, 11));
    BlockSpec bad;
    bad.startMinute = limit - 1;
    bad.endMinute = limit + 2;
    bad.records = {mark(limit - 1), meas(1), meas(2), meas(3)};
    makeCard({threeMeasurements(), bad});
    dialogs.answers = {true};
    const TransferSummary s = transfer->saveAll(blocks(), false);
    EXPECT_EQ(s.written, 1);
    EXPECT_EQ(s.rejected, 1);
    EXPECT_EQ(flagOf(0), 1);
    EXPECT_EQ(flagOf(1), 0);

    EXPECT_EQ(decodeHeaderLines(readAt(dbPath(), 0, 512))[kLineLastDate], "02.09.2019");
    // The file length comes from the first block alone: 512 + 512·(39269792 / 512 rounded down +
    // 2) = 39270912 bytes.
    EXPECT_EQ(fileSize(dbPath()), 512 + 512 * (requiredDataLength(kSep1At10 + 2, 0) / 512 + 2));
    EXPECT_EQ(std::count(memo2.lines.begin(), memo2.lines.end(), "Блок успешно записан"), 1);
    EXPECT_NE(std::find(memo2.lines.begin(), memo2.lines.end(), "Даты отклонённых записей: 11.01.2024"),
              memo2.lines.end());
    EXPECT_EQ(memo2.lines.back(), "Записано блоков: 1, отклонено блоков: 1.");

    // The next run takes the rejected block up again.
    const auto bytesBefore = readAll(dbPath());
    // The rejected block is still unflagged, so it is handed again and rejected again, and the
    // file stays byte-identical.
    const TransferSummary next = transfer->saveAll(blocks(), false);
    EXPECT_EQ(next.handed, 1);
    EXPECT_EQ(next.rejected, 1);
    EXPECT_EQ(readAll(dbPath()), bytesBefore);
}

TEST_F(TransferRun, RecordsBeforeTheDatabaseProductionMinuteAreRejectedWithTheirDates) {
    // A database registered with a later production day than the block's.
    makeCard({threeMeasurements()});
    BlockIdentity later = sampleIdentity();
    // The production minute is one day after kSep1At10, so every record of the block falls before
    // it and none of them may reach the file.
    later.productionMinute = kSep1At10 + 1440;
    createDBFile(dataDir, later, sampleTexts());
    const auto before = readAll(dbPath());
    const TransferSummary s = transfer->saveAll(blocks(), false);
    EXPECT_EQ(s.rejected, 1);
    EXPECT_EQ(readAll(dbPath()), before);
    EXPECT_EQ(flagOf(0), 0);
    EXPECT_NE(std::find(memo1.lines.begin(), memo1.lines.end(), "Даты отклонённых записей: 01.09.2019"),
              memo1.lines.end());
}

// The 15 days here lie 2000 minutes apart. All their minutes are below the lower bound of 1000000,
// so each day offends, but only one entry per day is listed and the list stops at ten. The
// threshold record at minute 5 is not listed. With 0 as the lower bound, nothing offends, because
// every minute is below 2000000.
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

TEST_F(TransferRun, ALoggerNumberThatLeavesTheFolderWritesNothing) {
    BlockSpec evil = threeMeasurements();
    // The prefix "../../etc/" makes the logger number point outside the data folder.
    evil.prefix = "../../etc/";
    evil.digits = "x00000";
    makeCard({evil});
    // Every dialog would agree, so the refusal can only come from the number check, and
    // registration is never asked for.
    dialogs.defaultAnswer = true;
    const TransferSummary s = transfer->saveAll(blocks(), false);
    EXPECT_EQ(s.rejected, 1);
    EXPECT_TRUE(registered.empty());
    EXPECT_EQ(flagOf(0), 0);
    // Only the card and the empty database folder exist.
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        files.push_back(e.path().lexically_relative(dir.path()).string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"Data", "TH_Data.bin"}));
    ASSERT_EQ(dialogs.errors().size(), 1u);
    // The single error shown must name the offending number.
    EXPECT_NE(dialogs.errors()[0].find("../../etc/x00000"), std::string::npos);
}

TEST_F(TransferRun, RecordsAreDurableBeforeTheCardFlagIsWritten) {
    // Two blocks of one logger: the database file is flushed once, before
    // either flag is written; the card is flushed once, at the end.
    BlockSpec later = threeMeasurements();
    later.records = {mark(kSep1At10 + 100), meas(1)};
    makeCard({threeMeasurements(), later});
    createDBFile(dataDir, sampleIdentity(), sampleTexts());
    transfer->saveAll(blocks(), false);
    std::vector<std::string> tail;
    // Dropping writes and resizes leaves only the durability steps.
    for (const auto& e : events.list)
        if (e != "db.write" && e != "db.resize") tail.push_back(e);
    EXPECT_EQ(tail, (std::vector<std::string>{"db.flush", "card.write", "card.write", "card.flush"}));
    // "db.flush" is the fourth event from the end, so every database write and resize came before
    // it.
    EXPECT_EQ(std::find(events.list.begin(), events.list.end(), "db.flush") - events.list.begin(),
              static_cast<std::ptrdiff_t>(events.list.size() - 4));
    EXPECT_EQ(flagOf(0), 1);
    EXPECT_EQ(flagOf(1), 1);
}

// When the database flush fails, the run stops. No block counts as written, neither flag is set
// and no success line is logged. The error shown is the flush error's own message.
TEST_F(TransferRun, AFailedFlushLeavesTheBlocksUnmarkedAndUnreported) {
    makeCard({threeMeasurements(), threeMeasurements()});
    createDBFile(dataDir, sampleIdentity(), sampleTexts());
    events.failDbFlush = true;
    const TransferSummary s = transfer->saveAll(blocks(), false);
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(s.written, 0);
    EXPECT_EQ(flagOf(0), 0);
    EXPECT_EQ(flagOf(1), 0);
    EXPECT_EQ(std::count(memo2.lines.begin(), memo2.lines.end(), "Блок успешно записан"), 0);
    EXPECT_EQ(dialogs.errors(), (std::vector<std::string>{"Ошибка сброса на диск (проверка)"}));
    EXPECT_EQ(memo2.lines.back(), "Записано блоков: 0, отклонено блоков: 0.");
}

TEST_F(TransferRun, AFailedDatabaseWriteLeavesTheBlockUnmarkedAndStopsTheRun) {
    makeCard({threeMeasurements(), threeMeasurements()});
    createDBFile(dataDir, sampleIdentity(), sampleTexts());
    // The first database write passes and the second throws, so the card is never written.
    events.failDbWritesAfter = 1;
    const TransferSummary s = transfer->saveAll(blocks(), false);
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(s.written, 0);
    EXPECT_EQ(flagOf(0), 0);
    EXPECT_EQ(flagOf(1), 0);
    EXPECT_EQ(std::count(events.list.begin(), events.list.end(), "card.write"), 0);
    ASSERT_EQ(dialogs.errors().size(), 1u);
    EXPECT_EQ(memo2.lines.back(), "Записано блоков: 0, отклонено блоков: 0.");
}

TEST_F(TransferRun, ALoggerRegisteredBeforeAFailedWriteIsStillListed) {
    // The list was refreshed only after a successful write: a failure left
    // the new file out of the list until the next refresh.
    makeCard({threeMeasurements()});
    dialogs.answers = {true};
    // The very first database write fails, right after registration created the file.
    events.failDbWritesAfter = 0;
    const TransferSummary s = transfer->saveAll(blocks(), false);
    EXPECT_TRUE(s.stopped);
    EXPECT_TRUE(std::filesystem::exists(dbPath()));
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(flagOf(0), 0);
}

TEST_F(TransferRun, DeclinedRegistrationCreatesNothingAndTheRunGoesOn) {
    BlockSpec other = threeMeasurements();
    // These digits give the second block the number TH________000009.
    other.digits = std::string("\0\0\0\0\0\x09", 6);
    makeCard({threeMeasurements(), other});
    // Declining the first logger skips its block and creates no file. The second logger is
    // registered and its block is written.
    dialogs.answers = {false, true};
    registerAnswer = true;
    const TransferSummary s = transfer->saveAll(blocks(), false);
    EXPECT_EQ(s.handed, 2);
    EXPECT_EQ(s.written, 1);
    EXPECT_EQ(s.skipped, 1);
    EXPECT_FALSE(std::filesystem::exists(dbPath()));
    EXPECT_TRUE(std::filesystem::exists(dbPath("TH________000009")));
    EXPECT_EQ(flagOf(0), 0);
    EXPECT_EQ(flagOf(1), 1);
    EXPECT_EQ(memo1.lines.back(), "Записано блоков: 1, отклонено блоков: 0, пропущено блоков: 1.");

    // Cancelling the dialog is the same as declining.
    registerAnswer = false;
    dialogs.answers.push_back(true);
    EXPECT_EQ(transfer->saveAll(blocks(), false).skipped, 1);
    EXPECT_FALSE(std::filesystem::exists(dbPath()));
}

// saveAll without overwrite does not hand over flagged blocks. With none left, it shows only an
// info box and the memos stay empty.
TEST_F(TransferRun, MarkedBlocksAreSkippedOrAskedFor) {
    BlockSpec done = threeMeasurements();
    done.marked = true;
    makeCard({done});
    createDBFile(dataDir, sampleIdentity(), sampleTexts());
    const auto before = readAll(dbPath());

    const TransferSummary none = transfer->saveAll(blocks(), false);
    EXPECT_EQ(none.handed, 0);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, ScriptedDialogs::Kind::Info);
    EXPECT_EQ(dialogs.boxes[0].text, "Нет новых блоков для сохранения на ПК");
    EXPECT_TRUE(memo1.lines.empty());
    EXPECT_TRUE(memo2.lines.empty());

    // saveSelected takes the flagged block anyway, but first asks whether to overwrite it. A no
    // gives Declined and leaves the file untouched, and the next yes writes the block.
    const auto b = blocks();
    dialogs.answers = {false};
    EXPECT_EQ(transfer->saveSelected(&b[0], 1).outcomes.at(0).second, BlockOutcome::Declined);
    EXPECT_EQ(dialogs.boxes.back().text, "Блок уже отмечен как записанный. Перезаписать его?");
    EXPECT_EQ(readAll(dbPath()), before);

    dialogs.answers.push_back(true);
    EXPECT_EQ(transfer->saveSelected(&b[0], 1).written, 1);
    EXPECT_EQ(slot(recordOffset(kSep1At10, 0)).minute, kSep1At10);

    // An empty selection shows the "Не выбран блок данных" error and writes nothing.
    transfer->saveSelected(nullptr, 0);
    EXPECT_EQ(dialogs.errors(), (std::vector<std::string>{"Не выбран блок данных"}));
}
