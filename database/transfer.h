#pragma once
// The block transfer's core: converts a block of a card's data file into
// database records, checks them, merges them into the database file of its
// logger at the positions their minute numbers give, brings the database
// header up to date and, once the database file is durable, marks the block
// on the card as transferred. It asks nothing and writes no lines: each block
// gives a result that the service layer reports.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/fileio.h"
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

// The check of a block before anything is written: collects the minutes of
// measurement records outside [productionMinute, limit], up to ten, a minute
// being taken only when it lies more than a day away from the one taken
// before it. No minutes: the block may be written. Its converter decodes the
// minutes alone.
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

// Converts the block into `sink`, reading its data sectors from the card.
// Sink is RecordSink, RecordCheck or RecordMerger.
template <class Sink>
BlockCounts convertBlock(const th::RandomFile& dataFile, const sdmap::BlockRef& block, std::uint32_t tomorrow,
                         Sink& sink);
// The same, kept in memory.
ConvertedBlock buildHDFile(const th::RandomFile& dataFile, const sdmap::BlockRef& block, std::uint32_t tomorrow);

// What the registration takes from a block header.
BlockIdentity identityOf(const sdmap::TSDBlockHeader& header);

// A block as the transfer takes it up: its header as read from the card
// once, its position among the blocks and the database file its logger
// number names (checked here, once).
struct TransferBlock {
    int position = 0;  // from 1
    sdmap::BlockRef ref;
    std::optional<std::string> dbPath;  // none: the number cannot name a file

    const sdmap::TSDBlockHeader& header() const { return ref.header; }
};

TransferBlock transferBlockOf(const sdmap::BlockRef& ref, int position, const std::string& dataDir);

// Why a block was not written.
enum class Rejection {
    None,            // written
    UnsafeNumber,    // the logger number cannot name a database file
    UnknownVersion,  // the database file's layout version is above 1
    OutOfRange,      // records dated before the production minute or after tomorrow
};

struct BlockResult {
    Rejection rejection = Rejection::None;
    BlockCounts counts;               // of the conversion
    std::uint8_t fileVersion = 0;     // of the database file
    std::vector<std::uint32_t> offendingMinutes;  // OutOfRange: see RecordCheck
    // Blocks of another database file that were made durable and marked
    // before this one was taken up (their positions).
    std::vector<int> committed;

    bool written() const { return rejection == Rejection::None; }
};

// Writes blocks into database files. A written block's flag on the card
// waits for commit(): the database file is flushed first, then the flags are
// written and the card is flushed, so that a block is never marked before
// its records are durable. Consecutive blocks of one logger cost one flush of
// each file.
class BlockTransfer {
public:
    explicit BlockTransfer(th::RandomFile& dataFile);
    // Commits what is still waiting; a failure then leaves those blocks
    // unmarked.
    ~BlockTransfer();
    BlockTransfer(const BlockTransfer&) = delete;
    BlockTransfer& operator=(const BlockTransfer&) = delete;

    // How database files are opened (tests wrap them).
    void setDbOpener(DbFileOpener opener) { openDb_ = std::move(opener); }
    // The local clock as a date value with time of day (tests fix it).
    void setClock(std::function<double()> now) { now_ = std::move(now); }

    // Converts, checks and merges one block and updates its database
    // header; a rejected block leaves the file and the card as they were.
    // Throws Error when a file cannot be opened, read or written.
    BlockResult writeBlock(const TransferBlock& block);

    // Makes the blocks written so far durable and marks them on the card;
    // returns their positions.
    std::vector<int> commit();
    // After a failure: forgets the blocks not yet committed (they stay
    // unmarked) and returns their positions.
    std::vector<int> abandon();

private:
    std::uint32_t tomorrow() const;

    th::RandomFile& dataFile_;
    DbFileOpener openDb_;
    std::function<double()> now_;
    // The database file of the blocks written since the last commit.
    std::unique_ptr<RandomFile> db_;
    std::string dbPath_;
    // Position and header sector of each of them.
    std::vector<std::pair<int, std::uint32_t>> uncommitted_;
};

}  // namespace th::db
