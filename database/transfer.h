#pragma once
// The block transfer: converts the blocks of a card's data file into
// database records, checks them, merges them into the database file of
// their logger at the positions their minute numbers give, brings the
// database header up to date and finally marks the block on the card as
// transferred.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "common/ui.h"
#include "database/dbfile.h"
#include "database/registration.h"
#include "database/thdfile.h"
#include "sdmap/records.h"

namespace th::db {

// Counts of one converted block.
struct BlockCounts {
    // The largest minute number given to a measurement, kept or not.
    std::uint32_t maxMinute = 0;
    std::uint32_t nRec = 0;        // measurement records
    std::uint32_t nRangesRec = 0;  // threshold records
};

// Receives the database records of a block in the order they are merged.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual void put(const THDFileRecord& record) = 0;
};

// One block converted into database records, kept in memory.
struct ConvertedBlock : BlockCounts {
    std::vector<THDFileRecord> records;
};

// Turns a block's records, fed one at a time, into database records.
// Measurements get the running minute; a time mark or range setting is
// accepted only strictly between the production minute and `tomorrow`
// (00:00 of the coming day); measurements dated before the production minute
// are not kept. Threshold records wait for the next measurement; a later
// one of the same kind replaces a waiting one. `Sink` is RecordSink or one
// of its final kinds (the hot loop then calls it directly).
template <class Sink>
class BasicBlockConverter {
public:
    BasicBlockConverter(std::uint32_t productionMinute, std::uint32_t tomorrow, Sink& sink);
    void add(const sdmap::Record& record);
    // A measurement given by its 48-bit record value.
    void addMeasurement(std::uint64_t value);
    // The counts; threshold records still waiting are dropped.
    BlockCounts finish();

private:
    // Temperature record first, then humidity.
    void appendPending();

    std::uint32_t productionMinute_;
    std::uint32_t tomorrow_;
    Sink& sink_;
    THDFileRecord current_;
    std::uint32_t lastMark_ = 0;
    std::optional<THDFileRecord> pendingTemperature_;
    std::optional<THDFileRecord> pendingHumidity_;
    BlockCounts counts_;
};

using BlockConverter = BasicBlockConverter<RecordSink>;

// Converts the block whose header sector is `headerSector` into `sink`.
BlockCounts convertBlock(const th::RandomFile& dataFile, const sdmap::TSDBlockHeader& header,
                         std::uint32_t headerSector, std::uint32_t tomorrow, RecordSink& sink);
// The same, kept in memory.
ConvertedBlock buildHDFile(const th::RandomFile& dataFile, const sdmap::TSDBlockHeader& header,
                           std::uint32_t headerSector, std::uint32_t tomorrow);

// The check of a block before anything is written: collects the minutes of
// measurement records outside [productionMinute, limit], up to ten, a minute
// being taken only when it lies more than a day away from the one taken
// before it. No minutes: the block may be written.
class RecordCheck final : public RecordSink {
public:
    RecordCheck(std::uint32_t productionMinute, std::uint32_t limit)
        : productionMinute_(productionMinute), limit_(limit) {}
    void put(const THDFileRecord& r) override {
        if (r.isThreshold() || (r.minute >= productionMinute_ && r.minute <= limit_)) return;
        offending(r.minute);
    }
    std::vector<std::uint32_t> minutes;

private:
    void offending(std::uint32_t minute);
    std::uint32_t productionMinute_;
    std::uint32_t limit_;
};

std::vector<std::uint32_t> offendingMinutes(const ConvertedBlock& block, std::uint32_t productionMinute,
                                            std::uint32_t limit);

// Writes records into a database file as they come. A record of the minute
// after the one written before it goes right after it, other minutes go to
// their record position; a threshold record goes right after the record
// before it. Threshold records that come before any measurement has been
// written go into the two hour slots in front of the hour of the first
// measurement (layout version 1, temperature first) or are dropped
// (version 0). Records of consecutive slots are written in large pieces.
class RecordMerger final : public RecordSink {
public:
    RecordMerger(RandomFile& file, std::uint8_t fileVersion);
    void put(const THDFileRecord& r) override;
    // Writes out what is still collected.
    void finish();

private:
    void write(std::uint64_t pos, const THDFileRecord& r);
    void flushPiece();

    RandomFile& file_;
    std::uint8_t version_;
    bool written_ = false;  // nothing written yet: the position is undefined
    std::uint64_t pos_ = 0;
    std::uint32_t prev_ = 0;
    std::optional<THDFileRecord> leadingTemperature_, leadingHumidity_;
    std::unique_ptr<std::uint8_t[]> buf_;  // kPieceBytes, filled from the start
    std::size_t used_ = 0;
    std::uint64_t start_ = 0;
};

void mergeRecords(RandomFile& file, const std::vector<THDFileRecord>& records, std::uint8_t fileVersion);

// What the registration takes from a block header.
BlockIdentity identityOf(const sdmap::TSDBlockHeader& header);

// The answer of the registration dialog: the three texts, or nothing when
// the user cancelled.
using RegisterFn = std::function<std::optional<RegistrationTexts>(const BlockIdentity&)>;

enum class BlockOutcome {
    Written,      // records merged, block marked on the card
    Rejected,     // refused by the check or for its logger number; nothing written
    NotRegistered,  // the logger has no database file and was not registered
    Declined,     // the user did not want an already marked block written again
};

struct TransferSummary {
    int handed = 0;  // blocks taken up by the run
    int written = 0;
    int rejected = 0;
    int skipped = 0;
    bool stopped = false;  // an error ended the run
    std::vector<std::pair<int, BlockOutcome>> outcomes;  // block position, outcome
};

class BlockTransfer {
public:
    // `dataFile` is the card's data file opened for writing; `memo1` the map
    // window's text, `memo2` the main window's log; every log line goes to
    // both. `registerLogger` answers the registration dialog,
    // `refreshList` refreshes the logger list after a registration.
    BlockTransfer(th::RandomFile& dataFile, std::string dataDir, Dialogs& dialogs,
                  LogSink& memo1, LogSink& memo2, RegisterFn registerLogger,
                  std::function<void()> refreshList = {});

    // Commits what is still waiting; a failure then leaves those blocks
    // unmarked.
    ~BlockTransfer();
    BlockTransfer(const BlockTransfer&) = delete;
    BlockTransfer& operator=(const BlockTransfer&) = delete;

    // How database files are opened (tests wrap them).
    void setDbOpener(DbFileOpener opener) { openDb_ = std::move(opener); }
    // The local clock as a date value with time of day (tests fix it).
    void setClock(std::function<double()> now) { now_ = std::move(now); }

    // "Все новые блоки" / "Перенос данных" (forced false) and "Все блоки"
    // (forced true) over the blocks of the map.
    TransferSummary saveAll(const std::vector<sdmap::BlockRef>& blocks, bool forced);
    // "Выбранный блок": `position` counts the blocks from 1; none selected
    // when `block` is null.
    TransferSummary saveSelected(const sdmap::BlockRef* block, int position);

    // Registration question and overwrite question, then writeBlockToDB.
    // Throws Error when a file cannot be opened, read or written.
    BlockOutcome writeSelectedBlockToDB(const sdmap::BlockRef& block, int position);
    // Converts, checks and merges one block; its flag on the card and its
    // log lines follow with the next commit.
    BlockOutcome writeBlockToDB(const sdmap::BlockRef& block, int position);

    // Keeps its value until the next saveAll, as the map window's flag does.
    bool forcedReading = false;
    // Whether an unknown logger is asked for before the registration
    // dialog; false when the texts were given beforehand.
    bool askToRegister = true;

    // Makes the blocks written so far durable: flushes their database file,
    // then sets their transferred flags on the card and flushes it, then
    // passes their log lines on. Runs before every question to the user, when
    // the next block goes to another database file, and at the end of a run,
    // so that consecutive blocks of one logger cost one flush of each file.
    void commit();

private:
    struct Line {
        int pendingBlock;  // position of the written block it reports; 0 for others
        std::string text;
    };
    void log(const std::string& line);
    void logBlock(int position, const std::vector<std::string>& lines);
    // After a failure: the blocks not yet committed stay unmarked and their
    // success lines are dropped; returns how many they were.
    int abandon();
    sdmap::TSDBlockHeader processActualHeader(const sdmap::BlockRef& block) const;
    BlockOutcome refuseNumber(const std::string& number, int position);
    std::uint32_t tomorrow() const;
    void finishRun(TransferSummary& s);
    void fail(TransferSummary& s, const std::exception& e, int position);
    void count(TransferSummary& s, int position, BlockOutcome o);

    th::RandomFile& dataFile_;
    std::string dataDir_;
    Dialogs& dialogs_;
    LogSink& memo1_;
    LogSink& memo2_;
    RegisterFn registerLogger_;
    std::function<void()> refreshList_;
    DbFileOpener openDb_;
    std::function<double()> now_;
    // The database file of the blocks written since the last commit.
    std::unique_ptr<RandomFile> db_;
    std::string dbPath_;
    std::vector<std::uint32_t> uncommitted_;  // their header sectors
    std::vector<Line> lines_;
};

}  // namespace th::db
