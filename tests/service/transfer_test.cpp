// The block transfer as the user runs it: registration and overwrite
// questions, log lines, the summary, and what a failure leaves behind.
#include "service/transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "card/cardfile.h"
#include "common/error.h"
#include "common/timebase.h"
#include "database/cardrun.h"
#include "service/logger.h"
#include "service/messages.h"

using namespace th;
using namespace th::db;
using namespace dbtest;
using th::svc::BlockOutcome;
using th::svc::TransferSummary;

namespace {

// Fixture that builds the card through CardRun and wires a Transfer to it, with the data folder,
// scripted dialogs, two log sinks, a registration callback and a refresh counter. The tests read
// the events, failures and flags of the card and database through CardRun's helpers.
class TransferRun : public CardRun {
protected:
    void makeCard(const std::vector<BlockSpec>& blocks) {
        makeCardFile(blocks);
        transfer = std::make_unique<svc::Transfer>(
            *card, dataDir, dialogs, memo1, memo2,
            [this](const BlockIdentity& b) -> std::optional<RegistrationTexts> {
                registered.push_back(b.thNumberString);
                if (!registerAnswer) return std::nullopt;
                return sampleTexts();
            },
            [this] { ++refreshed; });
        // Fixed at noon of 10 January 2024 (a day plus 0.5), so the header's write time and the
        // upper date limit for records are the same on every run.
        transfer->setClock([] { return encodeDate(2024, 1, 10) + 0.5; });
        // The database goes through the recording opener, whose events and injected failures the
        // tests read.
        transfer->setDbOpener(recordingOpener());
    }

    ScriptedDialogs dialogs;
    LinesLog memo1, memo2;
    std::vector<std::string> registered;
    bool registerAnswer = true;
    int refreshed = 0;
    std::unique_ptr<svc::Transfer> transfer;
};

}  // namespace

TEST_F(TransferRun, RegistersANewLoggerAndWritesItsBlock) {
    makeCard({threeMeasurements()});
    // One yes for the registration question; the callback then supplies the texts.
    dialogs.answers = {true};
    const TransferSummary s = transfer->saveAll(false);
    EXPECT_EQ(s.written, 1);
    EXPECT_EQ(registered, (std::vector<std::string>{"TH________001234"}));
    EXPECT_EQ(refreshed, 1);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Термогигрометр TH________001234 в базе данных отсутствует. Зарегистрировать его?");

    // Each of the three measurements lands in its own slot for its minute, with data[3] running
    // 231, 232, 233.
    for (std::uint32_t i = 0; i < 3; ++i) {
        const THDFileRecord r = slot(recordOffset(kSep1At10 + i, 0));
        EXPECT_EQ(r.minute, kSep1At10 + i);
        EXPECT_EQ(r.data[3], 231 + static_cast<int>(i));
    }
    auto bytes = readAt(dbPath(), 0, 512);
    const auto lines = decodeHeaderLines(bytes);
    EXPECT_EQ(lines[kLineFirstDate], "01.09.2019");
    EXPECT_EQ(lines[kLineLastDate], "02.09.2019");
    // The header's last write time is the fixed clock.
    EXPECT_DOUBLE_EQ(lastWriteAccess(bytes), encodeDate(2024, 1, 10) + 0.5);
    // The card flag of block 0 is set once the block is written.
    EXPECT_EQ(flagOf(0), 1);

    // Tens of megabytes of empty slots in front stay holes.
    EXPECT_GT(fileSize(dbPath()), 39000000u);
    // Over 39 MB of length but under 1 MiB of disk, so the slots in front are never written.
    EXPECT_LT(diskUsage(dbPath()), 1u << 20);

    const std::vector<std::string> expectedLog = {
        " ", "Начата запись блока №1",
        "Блок данных с Термогигрометра TH________001234  (начало блока 01.09.2019 10:00:00) длина "
        "записанного блока - 48 байт",
        "Блок успешно записан", " ", "ПЕРЕНОС ДАННЫХ ЗАВЕРШЁН",
        "ВСЕ БЛОКИ ЗАПИСАНЫ УСПЕШНО. Всего записано блоков: 1."};
    EXPECT_EQ(memo1.lines, expectedLog);
    // Both log sinks receive the same lines.
    EXPECT_EQ(memo2.lines, expectedLog);

    ASSERT_EQ(s.blocks.size(), 1u);
    EXPECT_EQ(s.blocks[0].outcome, BlockOutcome::Written);
    EXPECT_EQ(s.blocks[0].headerSector, 1u);
    // Three records take 48 bytes, 16 bytes each.
    EXPECT_EQ(s.recordBytes(), 48u);

    // The card then shows the logger.
    const svc::LoggerCardView c = svc::displayTHData(dbPath(), 0);
    EXPECT_EQ(c.sensors, "Внутренний Внешний");
    EXPECT_EQ(shortDateText(c.card.lastDay), "02.09.2019");
}

TEST_F(TransferRun, SavingTwiceGivesIdenticalSlots) {
    BlockSpec a = threeMeasurements();
    a.version = 1;
    // A version 1 block whose limit records fall between measurements.
    a.records = {mark(60 * 40906 + 58), meas(1), meas(2), tempLimits(2, 8), humLimits(30, 60), meas(3), meas(4)};
    makeCard({a});
    dialogs.answers = {true};
    transfer->saveAll(false);
    auto first = readAll(dbPath());
    // The temperature-limits record leaves its flag in the slot 16 bytes past the offset for
    // minute 60·40906+59.
    EXPECT_EQ(slot(recordOffset(60 * 40906 + 59, 1) + 16).flags, kFlagTemperatureLimits);

    // Passing true rewrites the already-marked block; everything after the header matches, and of
    // the header only the first 484 bytes are compared.
    const TransferSummary again = transfer->saveAll(true);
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
    const TransferSummary s = transfer->saveAll(false);
    // The good block is written and the bad one rejected as out of range; its flag stays 0 and the
    // last date stays that of the good block.
    EXPECT_EQ(s.written, 1);
    EXPECT_EQ(s.rejected, 1);
    ASSERT_EQ(s.blocks.size(), 2u);
    EXPECT_EQ(s.blocks[1].outcome, BlockOutcome::Rejected);
    EXPECT_EQ(s.blocks[1].rejection, db::Rejection::OutOfRange);
    EXPECT_EQ(flagOf(0), 1);
    EXPECT_EQ(flagOf(1), 0);

    EXPECT_EQ(decodeHeaderLines(readAt(dbPath(), 0, 512))[kLineLastDate], "02.09.2019");
    // The length follows the last written minute, kSep1At10 + 2, so the rejected minutes added
    // nothing to the file.
    EXPECT_EQ(fileSize(dbPath()), 512 + 512 * (requiredDataLength(kSep1At10 + 2, 0) / 512 + 2));
    EXPECT_EQ(std::count(memo2.lines.begin(), memo2.lines.end(), "Блок успешно записан"), 1);
    EXPECT_NE(std::find(memo2.lines.begin(), memo2.lines.end(), "Даты отклонённых записей: 11.01.2024"),
              memo2.lines.end());
    EXPECT_EQ(memo2.lines.back(), "Записано блоков: 1, отклонено блоков: 1.");

    // The next run takes the rejected block up again.
    const auto bytesBefore = readAll(dbPath());
    // Its flag is still 0, so the block is handed again, rejected again, and the file is left byte
    // for byte as it was.
    const TransferSummary next = transfer->saveAll(false);
    EXPECT_EQ(next.handed, 1);
    EXPECT_EQ(next.rejected, 1);
    EXPECT_EQ(readAll(dbPath()), bytesBefore);
}

TEST_F(TransferRun, RecordsBeforeTheDatabaseProductionMinuteAreRejectedWithTheirDates) {
    // A database registered with a later production day than the block's.
    makeCard({threeMeasurements()});
    BlockIdentity later = sampleIdentity();
    // One day after the block's first minute, so all of the block's records come before it.
    later.productionMinute = kSep1At10 + 1440;
    createDBFile(dataDir, later, sampleTexts());
    const auto before = readAll(dbPath());
    const TransferSummary s = transfer->saveAll(false);
    EXPECT_EQ(s.rejected, 1);
    // Nothing is written and the block stays unflagged, while the log lists the rejected date.
    EXPECT_EQ(readAll(dbPath()), before);
    EXPECT_EQ(flagOf(0), 0);
    EXPECT_NE(std::find(memo1.lines.begin(), memo1.lines.end(), "Даты отклонённых записей: 01.09.2019"),
              memo1.lines.end());
}

TEST_F(TransferRun, ALoggerNumberThatLeavesTheFolderWritesNothing) {
    BlockSpec evil = threeMeasurements();
    // Together the parts make the number "../../etc/x00000".
    evil.prefix = "../../etc/";
    evil.digits = "x00000";
    makeCard({evil});
    // Yes to any question, so only the number check can stop the block.
    dialogs.defaultAnswer = true;
    const TransferSummary s = transfer->saveAll(false);
    EXPECT_EQ(s.rejected, 1);
    EXPECT_EQ(s.blocks.at(0).rejection, db::Rejection::UnsafeNumber);
    // The unsafe number is refused before registration is asked for.
    EXPECT_TRUE(registered.empty());
    EXPECT_EQ(flagOf(0), 0);
    // Only the card and the empty database folder exist.
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        files.push_back(e.path().lexically_relative(dir.path()).string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"Data", "TH_Data.bin"}));
    // A single error box, naming the number.
    ASSERT_EQ(dialogs.errors().size(), 1u);
    EXPECT_NE(dialogs.errors()[0].find("../../etc/x00000"), std::string::npos);
}

TEST_F(TransferRun, RecordsAreDurableBeforeTheCardFlagIsWritten) {
    // Two blocks of one logger: the database file is flushed once, before
    // either flag is written; the card is flushed once, at the end.
    BlockSpec later = threeMeasurements();
    later.records = {mark(kSep1At10 + 100), meas(1)};
    makeCard({threeMeasurements(), later});
    createDBFile(dataDir, sampleIdentity(), sampleTexts());
    transfer->saveAll(false);
    std::vector<std::string> tail;
    for (const auto& e : events.list)
        if (e != "db.write" && e != "db.resize") tail.push_back(e);
    EXPECT_EQ(tail, (std::vector<std::string>{"db.flush", "card.write", "card.write", "card.flush"}));
    // The one database flush is the fourth event from the end, so every database write comes
    // before it and only the card events follow.
    EXPECT_EQ(std::find(events.list.begin(), events.list.end(), "db.flush") - events.list.begin(),
              static_cast<std::ptrdiff_t>(events.list.size() - 4));
    EXPECT_EQ(flagOf(0), 1);
    EXPECT_EQ(flagOf(1), 1);
}

TEST_F(TransferRun, AFailedFlushLeavesTheBlocksUnmarkedAndUnreported) {
    makeCard({threeMeasurements(), threeMeasurements()});
    createDBFile(dataDir, sampleIdentity(), sampleTexts());
    // The flush fails after both blocks' records were written, so both are abandoned, neither flag
    // is set, and no success line is logged.
    events.failDbFlush = true;
    const TransferSummary s = transfer->saveAll(false);
    EXPECT_TRUE(s.stopped);
    ASSERT_TRUE(s.error);
    EXPECT_EQ(s.error->code(), ErrorCode::Io);
    EXPECT_EQ(s.written, 0);
    ASSERT_EQ(s.blocks.size(), 2u);
    EXPECT_EQ(s.blocks[0].outcome, BlockOutcome::Abandoned);
    EXPECT_EQ(s.blocks[1].outcome, BlockOutcome::Abandoned);
    EXPECT_EQ(flagOf(0), 0);
    EXPECT_EQ(flagOf(1), 0);
    EXPECT_EQ(std::count(memo2.lines.begin(), memo2.lines.end(), "Блок успешно записан"), 0);
    // The error box shows the flush's text, and the summary counts nothing written.
    EXPECT_EQ(dialogs.errors(), (std::vector<std::string>{"Ошибка сброса на диск (проверка)"}));
    EXPECT_EQ(memo2.lines.back(), "Записано блоков: 0, отклонено блоков: 0.");
}

TEST_F(TransferRun, AFailedDatabaseWriteLeavesTheBlockUnmarkedAndStopsTheRun) {
    makeCard({threeMeasurements(), threeMeasurements()});
    createDBFile(dataDir, sampleIdentity(), sampleTexts());
    // One database write succeeds and the next fails while block 1 is still being written, so it
    // never reaches the summary.
    events.failDbWritesAfter = 1;
    const TransferSummary s = transfer->saveAll(false);
    EXPECT_TRUE(s.stopped);
    ASSERT_TRUE(s.error);
    EXPECT_EQ(s.error->code(), ErrorCode::Io);
    EXPECT_TRUE(s.blocks.empty());  // the first block failed while it was written
    EXPECT_EQ(s.written, 0);
    EXPECT_EQ(flagOf(0), 0);
    EXPECT_EQ(flagOf(1), 0);
    // No flag is written on the card after the failure.
    EXPECT_EQ(std::count(events.list.begin(), events.list.end(), "card.write"), 0);
    ASSERT_EQ(dialogs.errors().size(), 1u);
    EXPECT_EQ(memo2.lines.back(), "Записано блоков: 0, отклонено блоков: 0.");
}

TEST_F(TransferRun, ALoggerRegisteredBeforeAFailedWriteIsStillListed) {
    // The list was refreshed only after a successful write: a failure left
    // the new file out of the list until the next refresh.
    makeCard({threeMeasurements()});
    dialogs.answers = {true};
    // The first database write fails, yet the registered file exists and the list was refreshed
    // once.
    events.failDbWritesAfter = 0;
    const TransferSummary s = transfer->saveAll(false);
    EXPECT_TRUE(s.stopped);
    EXPECT_TRUE(std::filesystem::exists(dbPath()));
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(flagOf(0), 0);
}

TEST_F(TransferRun, DeclinedRegistrationCreatesNothingAndTheRunGoesOn) {
    BlockSpec other = threeMeasurements();
    other.digits = std::string("\0\0\0\0\0\x09", 6);
    // A second logger whose database file is TH________000009.THD.
    makeCard({threeMeasurements(), other});
    // No to the first logger's registration and yes to the second's: the first is skipped and
    // creates nothing, the second is registered and written.
    dialogs.answers = {false, true};
    registerAnswer = true;
    const TransferSummary s = transfer->saveAll(false);
    EXPECT_EQ(s.handed, 2);
    EXPECT_EQ(s.written, 1);
    EXPECT_EQ(s.skipped, 1);
    EXPECT_EQ(s.blocks.at(0).outcome, BlockOutcome::NotRegistered);
    EXPECT_FALSE(std::filesystem::exists(dbPath()));
    EXPECT_TRUE(std::filesystem::exists(dbPath("TH________000009")));
    EXPECT_EQ(flagOf(0), 0);
    EXPECT_EQ(flagOf(1), 1);
    // A skipped block adds its own count to the summary line.
    EXPECT_EQ(memo1.lines.back(), "Записано блоков: 1, отклонено блоков: 0, пропущено блоков: 1.");

    // Cancelling the dialog is the same as declining.
    registerAnswer = false;
    // The question is answered yes, but the callback returns nullopt, and the block is still
    // skipped.
    dialogs.answers.push_back(true);
    EXPECT_EQ(transfer->saveAll(false).skipped, 1);
    EXPECT_FALSE(std::filesystem::exists(dbPath()));
}

TEST_F(TransferRun, MarkedBlocksAreSkippedOrAskedFor) {
    BlockSpec done = threeMeasurements();
    done.marked = true;
    makeCard({done});
    createDBFile(dataDir, sampleIdentity(), sampleTexts());
    const auto before = readAll(dbPath());

    // The only block is already flagged, so none is handed, one info box is shown and nothing is
    // logged.
    const TransferSummary none = transfer->saveAll(false);
    EXPECT_EQ(none.handed, 0);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, ScriptedDialogs::Kind::Info);
    EXPECT_EQ(dialogs.boxes[0].text, "Нет новых блоков для сохранения на ПК");
    EXPECT_TRUE(memo1.lines.empty());
    EXPECT_TRUE(memo2.lines.empty());

    dialogs.answers = {false};
    // Saving a flagged block asks about overwriting, and no leaves the file unchanged.
    EXPECT_EQ(transfer->saveSelected(headerSector(0)).blocks.at(0).outcome, BlockOutcome::Declined);
    EXPECT_EQ(dialogs.boxes.back().text, "Блок уже отмечен как записанный. Перезаписать его?");
    EXPECT_EQ(readAll(dbPath()), before);

    dialogs.answers.push_back(true);
    EXPECT_EQ(transfer->saveSelected(headerSector(0)).written, 1);
    EXPECT_EQ(slot(recordOffset(kSep1At10, 0)).minute, kSep1At10);

    // No selection, or a sector where no block starts, both give the same error box.
    transfer->saveSelected(std::nullopt);
    transfer->saveSelected(headerSector(0) + 1);  // no block starts there
    EXPECT_EQ(dialogs.errors(), (std::vector<std::string>{"Не выбран блок данных", "Не выбран блок данных"}));
}

// Each block header was read from the card three times in one run; now the
// walk reads it once, and the flag's update reads it once more to keep the
// rest of the sector.
TEST_F(TransferRun, EachBlockHeaderIsReadOnceBeforeItsFlagIsWritten) {
    makeCard({threeMeasurements(), threeMeasurements()});
    createDBFile(dataDir, sampleIdentity(), sampleTexts());
    const std::vector<std::uint64_t> headers = {512ull * headerSector(0), 512ull * headerSector(1)};
    events.cardReads.clear();
    EXPECT_EQ(transfer->saveAll(false).written, 2);
    for (std::uint64_t h : headers) {
        // Counts 512-byte reads at the block's header offset; the walk's read and the flag
        // update's read make 2.
        const auto n = std::count_if(events.cardReads.begin(), events.cardReads.end(),
                                     [&](const auto& r) { return r.first == h && r.second == 512; });
        EXPECT_EQ(n, 2) << h;
    }
}

TEST_F(TransferRun, AWalkThatFailsIsThrownBeforeAnythingIsWritten) {
    makeCard({threeMeasurements()});
    // A data file shorter than its header sector.
    std::filesystem::resize_file(cardPath, 100);
    memo1.add("earlier lines");
    try {
        transfer->saveAll(false);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.key(), "datafile.short");
        EXPECT_EQ(svc::errorText(e), "файл данных короче одного сектора");
    }
    // The walk failed before anything was logged or created: the sink keeps only its earlier line
    // and the database folder stays empty.
    EXPECT_EQ(memo1.lines, std::vector<std::string>{"earlier lines"});
    EXPECT_TRUE(std::filesystem::is_empty(dataDir));
}
