#pragma once
// The block transfer as the user runs it ("Перенос данных", "Все новые
// блоки", "Все блоки", "Выбранный блок" and thtool transfer): it walks the
// card's blocks, asks the registration and overwrite questions, hands each
// block to the database's BlockTransfer, and reports: log lines to the map
// window's text (memo1) and the main window's log (memo2), a block's success
// lines only once the block is durable, boxes, and a summary of the run.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/fileio.h"
#include "database/transfer.h"
#include "service/registration.h"
#include "service/ui.h"

namespace th::svc {

// The information box of a run that finds no block to transfer.
inline constexpr std::string_view kNoNewBlocks = "Нет новых блоков для сохранения на ПК";
// The overwrite question of "Выбранный блок" for a transferred block.
inline constexpr std::string_view kOverwriteQuestion = "Блок уже отмечен как записанный. Перезаписать его?";

enum class BlockOutcome {
    Written,        // records merged, block marked on the card
    Rejected,       // refused by the check or for its logger number; nothing written
    NotRegistered,  // the logger has no database file and was not registered
    Declined,       // the user did not want an already marked block written again
    Abandoned,      // written, but the run failed before it was durable: not marked
};

struct BlockReport {
    int position = 0;  // among the blocks of the card, from 1
    std::uint32_t headerSector = 0;
    BlockOutcome outcome = BlockOutcome::Written;
    db::Rejection rejection = db::Rejection::None;
    // Written: bytes of the database records merged (the length the log
    // gives for the block).
    std::uint64_t recordBytes = 0;
};

struct TransferSummary {
    int handed = 0;  // blocks taken up by the run
    int written = 0;
    int rejected = 0;
    int skipped = 0;
    bool stopped = false;  // an error ended the run
    std::optional<Error> error;  // that error
    std::vector<BlockReport> blocks;  // every block taken up, in order

    // Bytes of the records of the blocks written and marked.
    std::uint64_t recordBytes() const;
};

class Transfer {
public:
    // `dataFile` is the card's data file opened for writing; `memo1` the map
    // window's text, `memo2` the main window's log: every log line goes to
    // both. `registerDialog` is the registration dialog, `refreshList`
    // refreshes the logger list after a registration.
    Transfer(th::RandomFile& dataFile, std::string dataDir, Dialogs& dialogs, LogSink& memo1, LogSink& memo2,
             RegistrationDialog registerDialog, std::function<void()> refreshList = {});
    // Commits what is still waiting and passes its lines on.
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    void setDbOpener(db::DbFileOpener opener) { blocks_.setDbOpener(std::move(opener)); }
    void setClock(std::function<double()> now) { blocks_.setClock(std::move(now)); }

    // bSaveAllNewDataToHDClick: every block not yet transferred ("Все новые
    // блоки", "Перенос данных": forced false), or every block ("Все блоки":
    // forced true). Errors of the walk over the card are thrown.
    TransferSummary saveAll(bool forced);
    // bSaveDataToHDClick: the block whose header is at `headerSector`; none
    // (or a sector that holds no block) is the error box "Не выбран блок
    // данных".
    TransferSummary saveSelected(std::optional<std::uint32_t> headerSector);

    // Keeps its value until the next saveAll, as the map window's flag does.
    bool forcedReading = false;
    // Whether an unknown logger is asked for before the registration
    // dialog; false when the texts were given beforehand.
    bool askToRegister = true;

private:
    struct Line {
        int pendingBlock;  // position of the written block it reports; 0 for others
        std::string text;
    };
    // Registration question, overwrite question, then writeBlockToDB.
    BlockReport writeSelectedBlockToDB(const db::TransferBlock& block);
    // Converts, checks and merges one block; its flag on the card and its
    // success lines follow with the next commit.
    BlockReport writeBlockToDB(const db::TransferBlock& block);
    BlockReport refuseNumber(const db::TransferBlock& block);
    void log(std::string line, int pendingBlock = 0);
    // Commits the written blocks, then passes every waiting line on.
    void commit();
    void flushLines();
    // After a failure: the blocks not yet committed stay unmarked and their
    // lines are dropped; returns their positions.
    std::vector<int> abandon();
    void count(TransferSummary& s, const BlockReport& r);
    void fail(TransferSummary& s, const Error& e, int position);
    void finishRun(TransferSummary& s);

    db::BlockTransfer blocks_;
    th::RandomFile& dataFile_;
    std::string dataDir_;
    Dialogs& dialogs_;
    LogSink& memo1_;
    LogSink& memo2_;
    RegistrationDialog registerDialog_;
    std::function<void()> refreshList_;
    std::vector<Line> lines_;
};

}  // namespace th::svc
