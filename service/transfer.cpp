/*
 * Moves the data file's blocks into per-logger database files and reports the outcome. Log lines
 * collect in lines_ and reach both memos only at commit or flush. Lines of a written block carry
 * its position, so abandon can drop them when the block never became durable. saveAll and
 * saveSelected pick the blocks, writeSelectedBlockToDB decides per block (unsafe number,
 * unregistered logger, overwrite question), and writeBlockToDB writes and logs. guarded routes any
 * exception to fail, which abandons uncommitted blocks and stops the run. The destructor commits
 * whatever is still pending.
 */
#include "service/transfer.h"

#include <algorithm>

#include "common/textformat.h"
#include "common/timebase.h"
#include "database/dbfile.h"
#include "service/map.h"
#include "service/messages.h"

namespace th::svc {

namespace {

// A logger number as it can be shown: control characters and bytes outside
// ASCII as \xNN.
std::string printable(const std::string& s) {
    // Example: byte 0xC3 becomes "\xC3" and a tab becomes "\x09"; printable ASCII stays unchanged.
    std::string out;
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) out += "\\x" + hexUpper(c, 2);
        else out += ch;
    }
    return out;
}

// Dates are joined by ", "; no minutes give an empty text.
std::string datesText(const std::vector<std::uint32_t>& minutes) {
    std::string s;
    for (std::uint32_t m : minutes) {
        if (!s.empty()) s += ", ";
        s += shortDateText(min2date(m));
    }
    return s;
}

std::string blockNumber(int position) { return "№" + std::to_string(position); }

// recordBytes starts at 0; only writeBlockToDB sets it, for written blocks.
BlockReport report(const db::TransferBlock& block, BlockOutcome outcome,
                   db::Rejection rejection = db::Rejection::None) {
    return {block.position, block.ref.headerSector, outcome, rejection, 0};
}

}  // namespace

// Only Written blocks count. Blocks turned into Abandoned by fail drop out.
std::uint64_t TransferSummary::recordBytes() const {
    std::uint64_t n = 0;
    for (const BlockReport& r : blocks)
        if (r.outcome == BlockOutcome::Written) n += r.recordBytes;
    return n;
}

Transfer::Transfer(th::RandomFile& dataFile, std::string dataDir, Dialogs& dialogs, LogSink& memo1, LogSink& memo2,
                   RegistrationDialog registerDialog, std::function<void()> refreshList)
    : blocks_(dataFile), dataFile_(dataFile), dataDir_(std::move(dataDir)), dialogs_(dialogs), memo1_(memo1),
      memo2_(memo2), registerDialog_(std::move(registerDialog)), refreshList_(std::move(refreshList)) {}

// A destructor must not throw, so a failing commit is swallowed here.
Transfer::~Transfer() {
    try {
        commit();
    } catch (...) {
        // Nothing can be reported any more; the blocks stay unmarked.
    }
}

// pendingBlock 0 marks a line that abandon must keep.
void Transfer::log(std::string line, int pendingBlock) { lines_.push_back({pendingBlock, std::move(line)}); }

void Transfer::flushLines() {
    for (const auto& l : lines_) {
        memo1_.add(l.text);
        memo2_.add(l.text);
    }
    lines_.clear();
}

// Blocks are committed before lines are shown. If the commit throws, the lines stay pending and
// abandon can still drop those of uncommitted blocks.
void Transfer::commit() {
    blocks_.commit();
    flushLines();
}

// Lines tied to a block position are removed before the rest are shown.
std::vector<int> Transfer::abandon() {
    std::vector<int> positions = blocks_.abandon();
    std::erase_if(lines_, [](const Line& l) { return l.pendingBlock != 0; });
    flushLines();
    return positions;
}

BlockReport Transfer::refuseNumber(const db::TransferBlock& block) {
    const std::string text = "Блок " + blockNumber(block.position) + " не записан: номер термогигрометра \"" +
                             printable(block.header().thNumberString) +
                             "\" не может быть именем файла базы данных";
    log(" ");
    log(text);
    // Earlier work becomes durable and its lines visible before the error box opens.
    commit();
    dialogs_.error(text);
    return report(block, BlockOutcome::Rejected, db::Rejection::UnsafeNumber);
}

BlockReport Transfer::writeSelectedBlockToDB(const db::TransferBlock& block) {
    // A block without a database path has a number that cannot form a file name.
    if (!block.dbPath) return refuseNumber(block);
    const sdmap::TSDBlockHeader& h = block.header();

    // Unknown logger: pending work is committed before any question. Declining the question (when
    // askToRegister is set) or the dialog gives NotRegistered.
    if (!db::fileExists(*block.dbPath)) {
        commit();
        if (askToRegister && !dialogs_.askYesNo(registerQuestion(h.thNumberString)))
            return report(block, BlockOutcome::NotRegistered);
        if (!createDBFile(dataDir_, db::identityOf(h), registerDialog_, dialogs_))
            return report(block, BlockOutcome::NotRegistered);
        // The new logger is listed whatever becomes of its first block.
        BlockReport r;
        // The list is refreshed whether the first write succeeds or throws, and the exception is
        // rethrown.
        try {
            r = writeBlockToDB(block);
        } catch (...) {
            if (refreshList_) refreshList_();
            throw;
        }
        if (refreshList_) refreshList_();
        return r;
    }
    // saveAll skips marked blocks unless forced, so from saveAll this always writes directly. The
    // overwrite question comes from saveSelected while forcedReading is false.
    if (!h.markedForTransfer() || forcedReading) return writeBlockToDB(block);
    commit();
    if (dialogs_.askYesNo(kOverwriteQuestion)) return writeBlockToDB(block);
    return report(block, BlockOutcome::Declined);
}

BlockReport Transfer::writeBlockToDB(const db::TransferBlock& block) {
    const sdmap::TSDBlockHeader& h = block.header();
    // Writing may commit earlier blocks of the same database file; r.committed lists them.
    const db::BlockResult r = blocks_.writeBlock(block);
    // Blocks of the database file written before are durable now.
    if (!r.committed.empty()) flushLines();
    // writeBlock can also find the number unsafe; that takes the same path as a missing database
    // path.
    if (r.rejection == db::Rejection::UnsafeNumber) return refuseNumber(block);

    BlockReport rep = report(block, r.written() ? BlockOutcome::Written : BlockOutcome::Rejected, r.rejection);
    if (r.written())
        rep.recordBytes = (static_cast<std::uint64_t>(r.counts.nRec) + r.counts.nRangesRec) * db::kRecordSize;
    const std::string blockText =
        "Блок данных с Термогигрометра " + h.thNumberString + "  (начало блока " + dateTimeText(h.tStart) + ")";
    std::vector<std::string> out = {" ", "Начата запись блока " + blockNumber(block.position)};
    switch (r.rejection) {
        case db::Rejection::None:
            out.push_back(blockText + " длина записанного блока - " + std::to_string(rep.recordBytes) + " байт");
            out.push_back("Блок успешно записан");
            break;
        case db::Rejection::UnknownVersion:
            out.push_back(blockText + " отклонён: неизвестная версия формата файла базы данных (" +
                          std::to_string(r.fileVersion) + ")");
            out.push_back("Блок не записан и не отмечен как записанный");
            break;
        case db::Rejection::OutOfRange:
            out.push_back(blockText + " отклонён: время записей вне допустимого интервала");
            out.push_back("Даты отклонённых записей: " + datesText(r.offendingMinutes));
            out.push_back("Блок не записан и не отмечен как записанный");
            break;
        // This case was returned from above; it only completes the switch.
        case db::Rejection::UnsafeNumber:
            break;
    }
    out.push_back(" ");
    // A written block's lines wait for its commit; a rejected block's do not.
    for (auto& l : out) log(std::move(l), r.written() ? block.position : 0);
    return rep;
}

// Outcomes other than Written and Rejected, such as NotRegistered and Declined, count as skipped.
void Transfer::count(TransferSummary& s, const BlockReport& r) {
    s.blocks.push_back(r);
    switch (r.outcome) {
        case BlockOutcome::Written: ++s.written; break;
        case BlockOutcome::Rejected: ++s.rejected; break;
        default: ++s.skipped; break;
    }
}

// Reports of abandoned positions go from Written to Abandoned. Example: 3 written, 2 of them
// abandoned, leaves written at 1. The error text goes straight to both memos, so it is not dropped
// with the pending lines. Position 0 omits the "Блок №" prefix.
void Transfer::fail(TransferSummary& s, const Error& e, int position) {
    s.stopped = true;
    s.error = e;
    for (int p : abandon()) {
        for (BlockReport& r : s.blocks)
            if (r.position == p && r.outcome == BlockOutcome::Written) {
                r.outcome = BlockOutcome::Abandoned;
                --s.written;
            }
    }
    const std::string text = errorText(e);
    const std::string where = position > 0 ? "Блок " + blockNumber(position) + ": " : std::string();
    memo1_.add(where + text);
    memo2_.add(where + text);
    dialogs_.error(text);
}

// The all-success line needs an unstopped run in which every handed block was written. Otherwise
// counts are shown. Example: handed 3, written 2, rejected 1 gives "Записано блоков: 2, отклонено
// блоков: 1."
void Transfer::finishRun(TransferSummary& s) {
    log(s.stopped ? "ПЕРЕНОС ДАННЫХ ПРЕРВАН" : "ПЕРЕНОС ДАННЫХ ЗАВЕРШЁН");
    if (!s.stopped && s.written == s.handed) {
        log("ВСЕ БЛОКИ ЗАПИСАНЫ УСПЕШНО. Всего записано блоков: " + std::to_string(s.written) + ".");
    } else {
        std::string line = "Записано блоков: " + std::to_string(s.written) +
                           ", отклонено блоков: " + std::to_string(s.rejected);
        if (s.skipped > 0) line += ", пропущено блоков: " + std::to_string(s.skipped);
        log(line + ".");
    }
    commit();
}

namespace {

// Errors of the core are Error; anything else stops a run just as well.
template <class F>
void guarded(F&& f, const std::function<void(const Error&)>& onError) {
    // Exceptions not derived from std::exception are not caught here and leave the run.
    try {
        f();
    } catch (const Error& e) {
        onError(e);
    } catch (const std::exception& e) {
        onError(Error(ErrorCode::Io, e.what()));
    }
}

}  // namespace

// position counts every walked block, skipped ones too, so a block keeps its place number. Only
// memo1 is cleared.
TransferSummary Transfer::saveAll(bool forced) {
    const sdmap::BlockWalk walk = sdmap::walkBlocks(dataFile_);
    forcedReading = forced;
    memo1_.clear();
    TransferSummary s;
    int position = 0;
    for (const sdmap::BlockRef& ref : walk.blocks) {
        ++position;
        const db::TransferBlock block = db::transferBlockOf(ref, position, dataDir_);
        // Blocks already marked as transferred are neither handed nor counted unless forced.
        if (block.header().markedForTransfer() && !forcedReading) continue;
        ++s.handed;
        guarded([&] { count(s, writeSelectedBlockToDB(block)); }, [&](const Error& e) { fail(s, e, position); });
        // The first failure ends the run; later blocks are not tried.
        if (s.stopped) break;
    }
    // The final commit is guarded too; its failure is reported with no block number.
    if (!s.stopped) guarded([&] { commit(); }, [&](const Error& e) { fail(s, e, 0); });
    // When nothing was handed, only the info box appears and the finishing lines are not logged.
    if (s.handed == 0 && !s.stopped) {
        dialogs_.info(kNoNewBlocks);
        return s;
    }
    finishRun(s);
    return s;
}

// The block is found by its header sector, and its position is its 1-based place in the walk. A
// missing or unknown sector gives the error box and an empty summary, and no finishing lines are
// written.
TransferSummary Transfer::saveSelected(std::optional<std::uint32_t> headerSector) {
    std::optional<db::TransferBlock> block;
    if (headerSector) {
        const sdmap::BlockWalk walk = sdmap::walkBlocks(dataFile_);
        // The search stops at the first header that matches.
        for (std::size_t i = 0; i < walk.blocks.size() && !block; ++i)
            if (walk.blocks[i].headerSector == *headerSector)
                block = db::transferBlockOf(walk.blocks[i], static_cast<int>(i) + 1, dataDir_);
    }
    memo1_.clear();
    TransferSummary s;
    if (!block) {
        dialogs_.error(kNoBlockSelected);
        return s;
    }
    s.handed = 1;
    guarded(
        [&] {
            count(s, writeSelectedBlockToDB(*block));
            // The commit runs inside the guard, so its failure also reaches fail with the block's
            // position.
            commit();
        },
        [&](const Error& e) { fail(s, e, block->position); });
    return s;
}

}  // namespace th::svc
