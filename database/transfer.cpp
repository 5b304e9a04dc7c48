/*
 * Moves data blocks from a card data file into logger database files. A converter turns each
 * 6-byte card record into 16-byte file records and passes them to a sink: RecordCheck collects
 * minutes outside the allowed range, RecordMerger writes the records at their minute positions,
 * CollectingSink keeps them in a vector. BlockTransfer handles each block in turn: it registers
 * unknown loggers, converts the block once for the check and once into the file, then updates the
 * last date line and write stamp. It queues the card flags and log lines; commit flushes the
 * database before setting them, and abandon drops them after an error.
 */
#include "database/transfer.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "card/cardfile.h"
#include "common/error.h"
#include "common/textformat.h"
#include "common/timebase.h"

namespace th::db {

// ---------------------------------------------------------------- conversion

template <class Sink>
BasicBlockConverter<Sink>::BasicBlockConverter(std::uint32_t productionMinute, std::uint32_t tomorrow, Sink& sink)
    : productionMinute_(productionMinute), tomorrow_(tomorrow), sink_(sink) {}

// A time mark or range setting sets the minute and range that the following measurements count on
// from. A mark that is not strictly between the production minute and tomorrow is ignored, so the
// measurements after it continue from the previous minute. Example: production minute 1000 and
// tomorrow 5000 ignore marks at 1000 and 5000 and accept one at 1001.
template <class Sink>
void BasicBlockConverter<Sink>::add(const sdmap::Record& record) {
    using sdmap::RecordKind;
    switch (record.kind) {
    case RecordKind::Measurement:
        addMeasurement(record.value);
        break;
    case RecordKind::TimeMark:
    case RecordKind::RangeSetting: {
        const sdmap::Mark mark = record.mark();
        const std::uint32_t e = mark.minuteNumber();
        if (productionMinute_ < e && e < tomorrow_) {
            lastMark_ = e;
            current_.minute = e;
            current_.range = mark.ranges;
        }
        break;
    }
    case RecordKind::TemperatureLimits:
    case RecordKind::HumidityLimits: {
        const bool temperature = record.kind == RecordKind::TemperatureLimits;
        const sdmap::Limits l = record.limits();
        // A threshold record is held back until the next measurement; it takes the minute of the
        // last accepted mark, not that of the measurement.
        THDFileRecord t;
        t.flags = static_cast<std::uint8_t>((record.control ? kFlagControl : 0) |
                                            (temperature ? kFlagTemperatureLimits : kFlagHumidityLimits));
        t.minute = lastMark_;
        t.data = {static_cast<std::int16_t>(l.extLow), static_cast<std::int16_t>(l.extHigh),
                  static_cast<std::int16_t>(l.intLow), static_cast<std::int16_t>(l.intHigh)};
        // A limit that is not set switches off the band of that sensor and
        // kind for the measurements that follow.
        const std::uint16_t extMask = temperature ? 0x0F00 : 0xF000;
        const std::uint16_t intMask = temperature ? 0x000F : 0x00F0;
        // Example: temperature limits with the internal low bound not set turn range 0x0FFF into
        // 0x0FF0. The cleared bits stay cleared for later measurements until the next accepted
        // mark sets the range again.
        if (t.data[0] == kLimitNotSet || t.data[1] == kLimitNotSet)
            current_.range = static_cast<std::uint16_t>(current_.range & ~extMask);
        if (t.data[2] == kLimitNotSet || t.data[3] == kLimitNotSet)
            current_.range = static_cast<std::uint16_t>(current_.range & ~intMask);
        // The threshold record stores the range after this clearing.
        t.range = current_.range;
        (temperature ? pendingTemperature_ : pendingHumidity_) = t;
        break;
    }
    default:
        break;
    }
}

template <class Sink>
void BasicBlockConverter<Sink>::addMeasurement(std::uint64_t value) {
    // The fields of a measurement record (as sdmap::Record::measurement
    // reads them), taken here directly: this runs for every minute.
    auto signed11 = [](std::uint64_t v) {
        // Moves bit 10 into the sign bit and shifts back, which extends the sign. Example: 0x7FF
        // gives -1 and 0x3FF gives 1023.
        return static_cast<std::int16_t>(static_cast<std::int16_t>((v & 0x7FF) << 5) >> 5);
    };
    // Bit 43 carries the control flag.
    current_.flags = (value >> 43) & 1 ? kFlagControl : 0;
    // The check looks at minutes only: it needs no values.
    if constexpr (!std::is_same_v<Sink, RecordCheck>)
        current_.data = {static_cast<std::int16_t>((value >> 21) & 0x3FF), signed11(value >> 31),
                         static_cast<std::int16_t>(value & 0x3FF), signed11(value >> 10)};
    // Pending thresholds go to the sink before the production-minute test, so they are written
    // even when this measurement is dropped.
    if (pendingTemperature_ || pendingHumidity_) appendPending();
    // A measurement before the production minute is not passed on, but it still advances the
    // minute below.
    if (current_.minute >= productionMinute_) {
        sink_.put(current_);
        ++counts_.nRec;
    }
    // maxMinute also counts dropped minutes; it sizes the file's growth.
    if (current_.minute > counts_.maxMinute) counts_.maxMinute = current_.minute;
    ++current_.minute;
}

template <class Sink>
void BasicBlockConverter<Sink>::appendPending() {
    // Temperature limits always come before humidity limits.
    for (auto* pending : {&pendingTemperature_, &pendingHumidity_}) {
        if (*pending) {
            sink_.put(**pending);
            ++counts_.nRangesRec;
            pending->reset();
        }
    }
}

template <class Sink>
BlockCounts BasicBlockConverter<Sink>::finish() {
    // Limits that follow the block's last measurement are discarded and never reach the sink.
    pendingTemperature_.reset();
    pendingHumidity_.reset();
    return counts_;
}

namespace {

template <class Sink>
BlockCounts convertWith(const th::RandomFile& dataFile, const sdmap::TSDBlockHeader& header,
                        std::uint32_t headerSector, std::uint32_t tomorrow, Sink& sink) {
    BasicBlockConverter<Sink> conv(header.productionMinute(), tomorrow, sink);
    sdmap::forEachDataSector(dataFile, headerSector, header.blockLength, [&](std::uint32_t, ByteSpan sector) {
        checkBounds(sector.size(), 0, sdmap::kSectorBytes);
        const std::uint8_t* p = sector.data() + sdmap::kFirstRecordOffset;
        for (std::size_t r = 0; r < sdmap::kRecordsPerSector; ++r, p += sdmap::kRecordBytes) {
            // The six record bytes are read big-endian into one 48-bit value.
            const std::uint64_t v = (std::uint64_t{p[0]} << 40) | (std::uint64_t{p[1]} << 32) |
                                    (std::uint64_t{p[2]} << 24) | (std::uint64_t{p[3]} << 16) |
                                    (std::uint64_t{p[4]} << 8) | std::uint64_t{p[5]};
            // Measurements are nearly every record: they skip the general
            // decoder.
            if ((v >> 44) == 1) conv.addMeasurement(v);
            else conv.add(sdmap::decodeRecord(ByteSpan(p, sdmap::kRecordBytes)));
        }
        return true;
    });
    return conv.finish();
}

}  // namespace

// The converter for the virtual sink is instantiated here; the RecordCheck and RecordMerger
// versions come from their use in convertBlock.
template class BasicBlockConverter<RecordSink>;

BlockCounts convertBlock(const th::RandomFile& dataFile, const sdmap::TSDBlockHeader& header,
                         std::uint32_t headerSector, std::uint32_t tomorrow, RecordSink& sink) {
    // The check and the merge run once per minute of the block: they get a
    // converter of their own kind.
    if (auto* check = dynamic_cast<RecordCheck*>(&sink))
        return convertWith(dataFile, header, headerSector, tomorrow, *check);
    if (auto* merger = dynamic_cast<RecordMerger*>(&sink))
        return convertWith(dataFile, header, headerSector, tomorrow, *merger);
    return convertWith(dataFile, header, headerSector, tomorrow, sink);
}

namespace {

class CollectingSink final : public RecordSink {
public:
    explicit CollectingSink(std::vector<THDFileRecord>& out) : out_(out) {}
    void put(const THDFileRecord& r) override { out_.push_back(r); }

private:
    std::vector<THDFileRecord>& out_;
};

}  // namespace

ConvertedBlock buildHDFile(const th::RandomFile& dataFile, const sdmap::TSDBlockHeader& header,
                           std::uint32_t headerSector, std::uint32_t tomorrow) {
    ConvertedBlock block;
    CollectingSink sink(block.records);
    // Only the BlockCounts part is assigned; the records were filled by the sink during
    // conversion.
    static_cast<BlockCounts&>(block) = convertBlock(dataFile, header, headerSector, tomorrow, sink);
    return block;
}

// Keeps at most ten minutes, and adds one only when it lies more than a day from the last minute
// kept, so a run of bad records gives about one date per day. Example: after 1000, minute 2000 is
// skipped and minute 2500 is kept.
void RecordCheck::offending(std::uint32_t minute) {
    if (minutes.empty()) {
        minutes.push_back(minute);
        return;
    }
    const std::uint32_t prev = minutes.back();
    const std::uint32_t dist = minute > prev ? minute - prev : prev - minute;
    if (dist > kMinutesPerDay && minutes.size() < 10) minutes.push_back(minute);
}

std::vector<std::uint32_t> offendingMinutes(const ConvertedBlock& block, std::uint32_t productionMinute,
                                            std::uint32_t limit) {
    RecordCheck check(productionMinute, limit);
    for (const auto& r : block.records) check.put(r);
    return check.minutes;
}

// ---------------------------------------------------------------- merge

namespace {
// Writes are gathered into pieces of 65536 slots (1 MiB).
constexpr std::size_t kPieceBytes = kRecordSize * 65536;
}  // namespace

RecordMerger::RecordMerger(RandomFile& file, std::uint8_t fileVersion)
    : file_(file), version_(fileVersion), buf_(std::make_unique_for_overwrite<std::uint8_t[]>(kPieceBytes)) {}

void RecordMerger::put(const THDFileRecord& r) {
    // Thresholds that come before the first measurement wait, because their place depends on that
    // measurement's minute; later ones take the slot after the last record written.
    if (r.isThreshold()) {
        if (written_) {
            write(pos_, r);
            pos_ += kRecordSize;
        } else {
            ((r.flags & kFlagTemperatureLimits) ? leadingTemperature_ : leadingHumidity_) = r;
        }
        return;
    }
    // A minute that does not directly follow the previous one (the unsigned difference also
    // catches a step back) moves the position to its own slot; otherwise writing continues after
    // the last slot written.
    if (!written_ || static_cast<std::uint32_t>(r.minute - prev_) > 1) {
        pos_ = recordOffset(r.minute, version_);
        if (!written_ && version_ == 1 && r.minute >= 60) {
            // Waiting thresholds go into the two slots just before the hour that holds the first
            // measurement. Example: minute 125 gives recordOffset(120, 1) - 32 = 2464, so
            // temperature goes to 2464 and humidity to 2480. In version 0, or before minute 60,
            // they are not written.
            const std::uint64_t slots = recordOffset(r.minute - r.minute % 60, 1) - 2 * kRecordSize;
            if (leadingTemperature_) write(slots, *leadingTemperature_);
            if (leadingHumidity_) write(slots + kRecordSize, *leadingHumidity_);
        }
    }
    write(pos_, r);
    pos_ += kRecordSize;
    prev_ = r.minute;
    written_ = true;
}

// Collects consecutive slots; a write elsewhere first writes out what was
// collected, so the order of the writes (and with it which record wins a
// slot) stays that of the records.
void RecordMerger::write(std::uint64_t pos, const THDFileRecord& r) {
    // A position that does not follow the collected piece writes that piece out first.
    if (used_ != 0 && pos != start_ + used_) flushPiece();
    if (used_ == 0) start_ = pos;
    r.encodeTo(buf_.get() + used_);  // the buffer is a whole number of slots
    used_ += kRecordSize;
    // A full buffer is written at once, so used_ never goes past the buffer.
    if (used_ == kPieceBytes) flushPiece();
}

void RecordMerger::flushPiece() {
    if (used_ == 0) return;
    file_.writeAt(start_, ByteSpan(buf_.get(), used_));
    used_ = 0;
}

// writeBlockToDB and mergeRecords call this after the last put, to write out the piece still
// collected.
void RecordMerger::finish() { flushPiece(); }

void mergeRecords(RandomFile& file, const std::vector<THDFileRecord>& records, std::uint8_t fileVersion) {
    RecordMerger merger(file, fileVersion);
    for (const auto& r : records) merger.put(r);
    merger.finish();
}

// ---------------------------------------------------------------- transfer

BlockIdentity identityOf(const sdmap::TSDBlockHeader& header) {
    BlockIdentity b;
    b.thNumberString = header.thNumberString;
    b.thProdDate = header.thProdDate;
    b.isNumberString = header.isNumberString;
    b.isProdDate = header.isProdDate;
    b.osNumberString = header.osNumberString;
    b.osProdDate = header.osProdDate;
    b.productionMinute = header.productionMinute();
    b.fileVersion = header.version;
    b.tStart = header.tStart;
    b.tEnd = header.tEnd;
    return b;
}

namespace {

// A logger number as it can be shown: control characters and bytes outside
// ASCII as \xNN.
std::string printable(const std::string& s) {
    // Example: the byte 0x1F is shown as \x1F.
    std::string out;
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) out += "\\x" + hexUpper(c, 2);
        else out += ch;
    }
    return out;
}

std::string datesText(const std::vector<std::uint32_t>& minutes) {
    std::string s;
    for (std::uint32_t m : minutes) {
        if (!s.empty()) s += ", ";
        // One date per offending minute, separated by commas.
        s += shortDateText(min2date(m));
    }
    return s;
}

}  // namespace

BlockTransfer::BlockTransfer(th::RandomFile& dataFile, std::string dataDir, Dialogs& dialogs,
                             LogSink& memo1, LogSink& memo2, RegisterFn registerLogger,
                             std::function<void()> refreshList)
    : dataFile_(dataFile), dataDir_(std::move(dataDir)), dialogs_(dialogs), memo1_(memo1), memo2_(memo2),
      registerLogger_(std::move(registerLogger)), refreshList_(std::move(refreshList)),
      openDb_([](const std::string& path, DbOpenMode mode) { return openDbFile(path, mode); }),
      now_([] { return th::now(); }) {}

BlockTransfer::~BlockTransfer() {
    try {
        // Pending work is committed when the transfer ends; a destructor must not throw, so errors
        // are swallowed.
        commit();
    } catch (...) {
        // Nothing can be reported any more; the blocks stay unmarked.
    }
}

// Position 0 marks a line that abandon keeps.
void BlockTransfer::log(const std::string& line) { lines_.push_back({0, line}); }

void BlockTransfer::logBlock(int position, const std::vector<std::string>& lines) {
    for (const auto& l : lines) lines_.push_back({position, l});
}

void BlockTransfer::commit() {
    // The database is flushed before the card flags are set, so a block is marked as recorded only
    // after its records have been flushed.
    if (db_) {
        db_->flush();
        db_.reset();
        dbPath_.clear();
    }
    if (!uncommitted_.empty()) {
        for (std::uint32_t sector : uncommitted_) sdmap::writeBlockRecordedFlag(dataFile_, sector, true);
        dataFile_.flush();
        uncommitted_.clear();
    }
    // Log lines reach the two memos only here or through abandon.
    for (const auto& l : lines_) {
        memo1_.add(l.text);
        memo2_.add(l.text);
    }
    lines_.clear();
}

// Lines of pending blocks (non-zero position) are dropped and the others shown. The return value
// is the number of blocks whose flags were never set, which fail subtracts from the written count.
int BlockTransfer::abandon() {
    db_.reset();
    dbPath_.clear();
    const int n = static_cast<int>(uncommitted_.size());
    uncommitted_.clear();
    std::vector<Line> keep;
    for (auto& l : lines_)
        if (l.pendingBlock == 0) keep.push_back(std::move(l));
    lines_.clear();
    for (const auto& l : keep) {
        memo1_.add(l.text);
        memo2_.add(l.text);
    }
    return n;
}

sdmap::TSDBlockHeader BlockTransfer::processActualHeader(const sdmap::BlockRef& block) const {
    return sdmap::readBlockHeader(dataFile_, block.headerSector);
}

// Minute number of the present moment plus one day; no record minute may reach it.
std::uint32_t BlockTransfer::tomorrow() const { return date2min(now_()) + kMinutesPerDay; }

BlockOutcome BlockTransfer::refuseNumber(const std::string& number, int position) {
    const std::string text = "Блок №" + std::to_string(position) + " не записан: номер термогигрометра \"" +
                             printable(number) + "\" не может быть именем файла базы данных";
    log(" ");
    log(text);
    // Earlier blocks are committed and their lines shown before the error dialog.
    commit();
    dialogs_.error(text);
    return BlockOutcome::Rejected;
}

BlockOutcome BlockTransfer::writeSelectedBlockToDB(const sdmap::BlockRef& block, int position) {
    const sdmap::TSDBlockHeader h = processActualHeader(block);
    // The number is checked before any path is built from it.
    if (!isSafeLoggerNumber(h.thNumberString)) return refuseNumber(h.thNumberString, position);

    if (!fileExists(dbFilePath(dataDir_, h.thNumberString))) {
        // Pending blocks are committed before the user is asked anything.
        commit();
        if (askToRegister && !dialogs_.askYesNo("Термогигрометр " + h.thNumberString +
                                                " в базе данных отсутствует. Зарегистрировать его?"))
            return BlockOutcome::NotRegistered;
        const BlockIdentity identity = identityOf(h);
        std::optional<RegistrationTexts> texts;
        // With no callback, or when it gives no texts, the logger stays unregistered.
        if (registerLogger_) texts = registerLogger_(identity);
        if (!texts) return BlockOutcome::NotRegistered;
        if (!dataOK(*texts)) {
            dialogs_.error("Все поля должны быть заполнены");
            return BlockOutcome::NotRegistered;
        }
        // Throws if a file of that name appeared after the check above.
        createDBFile(dataDir_, identity, *texts);
        // The new logger is listed whatever becomes of its first block.
        BlockOutcome o;
        try {
            o = writeBlockToDB(block, position);
        } catch (...) {
            if (refreshList_) refreshList_();
            throw;
        }
        if (refreshList_) refreshList_();
        return o;
    }
    // A known logger is written directly unless its block is already marked and reading is not
    // forced; in that case the user is asked.
    if (!h.markedForTransfer() || forcedReading) return writeBlockToDB(block, position);
    commit();
    if (dialogs_.askYesNo("Блок уже отмечен как записанный. Перезаписать его?"))
        return writeBlockToDB(block, position);
    return BlockOutcome::Declined;
}

BlockOutcome BlockTransfer::writeBlockToDB(const sdmap::BlockRef& block, int position) {
    // The header is read again from the card, so this path does not rely on
    // writeSelectedBlockToDB's copy.
    const sdmap::TSDBlockHeader h = processActualHeader(block);
    if (!isSafeLoggerNumber(h.thNumberString)) return refuseNumber(h.thNumberString, position);

    std::vector<std::string> out = {" ", "Начата запись блока №" + std::to_string(position)};
    const std::uint32_t limit = tomorrow();
    const std::string blockText =
        "Блок данных с Термогигрометра " + h.thNumberString + "  (начало блока " + dateTimeText(h.tStart) + ")";

    const std::string path = dbFilePath(dataDir_, h.thNumberString);
    // A different logger's file commits the open one first, so only one database file is open at a
    // time.
    if (db_ && dbPath_ != path) commit();
    if (!db_) {
        db_ = openDb_(path, DbOpenMode::ReadWrite);
        dbPath_ = path;
    }
    RandomFile& db = *db_;
    HeaderBytes header{};
    // readAt gives the number of bytes read; fewer than 512 means the file is truncated.
    if (db.readAt(0, header) < kHeaderSize)
        throw Error(ErrorCode::Truncated, "Файл базы данных " + db.path() + " короче своего заголовка",
                    db.path(), 0);
    const std::uint32_t prodMinute = productionMinute(header);
    const std::uint8_t version = fileVersion(header);

    // Nothing of a refused block reaches the file or the card.
    if (version > 1) {
        out.push_back(blockText + " отклонён: неизвестная версия формата файла базы данных (" +
                      std::to_string(version) + ")");
        out.push_back("Блок не записан и не отмечен как записанный");
        out.push_back(" ");
        logBlock(0, out);
        return BlockOutcome::Rejected;
    }
    // The block is converted twice: once for the check, once into the file,
    // so that no copy of all its records is needed.
    RecordCheck check(prodMinute, limit);
    const BlockCounts counts = convertBlock(dataFile_, h, block.headerSector, limit, check);
    // Any collected minute rejects the whole block before the file is touched.
    if (!check.minutes.empty()) {
        out.push_back(blockText + " отклонён: время записей вне допустимого интервала");
        out.push_back("Даты отклонённых записей: " + datesText(check.minutes));
        out.push_back("Блок не записан и не отмечен как записанный");
        out.push_back(" ");
        logBlock(0, out);
        return BlockOutcome::Rejected;
    }

    // Growth: the new part stays a hole until records are written into it.
    const std::uint64_t size = db.size();
    // Cannot go below zero: the whole header was read above.
    const std::uint64_t dataLen = size - kHeaderSize;
    const std::uint64_t need = requiredDataLength(counts.maxMinute, version);
    // Grows in 512-byte units with at least one spare unit. Example: need 5296 with no data yet
    // gives 512 * (10 + 2) = 6144 bytes.
    if (need > dataLen) db.resize(size + 512 * ((need - dataLen) / 512 + 2));

    // The second conversion writes the same records into the file.
    RecordMerger merger(db, version);
    convertBlock(dataFile_, h, block.headerSector, limit, merger);
    merger.finish();

    // Line 11 := end date of this block.
    if (auto p = dateLinesPosition(header)) {
        const std::string lines = "\r\n" + dateLineText(h.tEnd) + "\r\n";
        db.writeAt(*p + kDateLineLength,
                   ByteSpan(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size()));
    }
    std::array<std::uint8_t, 8> stamp{};
    // The last write access becomes the present moment, as a little-endian double at byte 484.
    putLEDouble(stamp, 0, now_());
    db.writeAt(kLastWriteOffset, stamp);
    // The card's flag waits for the flush of the database file (commit).
    uncommitted_.push_back(block.headerSector);

    out.push_back(blockText + " длина записанного блока - " +
                  std::to_string((static_cast<std::uint64_t>(counts.nRec) + counts.nRangesRec) * kRecordSize) +
                  " байт");
    out.push_back("Блок успешно записан");
    out.push_back(" ");
    logBlock(position, out);
    return BlockOutcome::Written;
}

// Every outcome other than Written or Rejected counts as skipped.
void BlockTransfer::count(TransferSummary& s, int position, BlockOutcome o) {
    s.outcomes.emplace_back(position, o);
    switch (o) {
    case BlockOutcome::Written: ++s.written; break;
    case BlockOutcome::Rejected: ++s.rejected; break;
    default: ++s.skipped; break;
    }
}

void BlockTransfer::fail(TransferSummary& s, const std::exception& e, int position) {
    s.stopped = true;
    // Blocks written since the last commit are taken back out of the count, because their flags
    // were never set.
    s.written -= abandon();
    // Position 0 (a failed final commit) gives no block prefix.
    const std::string where = position > 0 ? "Блок №" + std::to_string(position) + ": " : std::string();
    memo1_.add(where + e.what());
    memo2_.add(where + e.what());
    dialogs_.error(e.what());
}

void BlockTransfer::finishRun(TransferSummary& s) {
    log(s.stopped ? "ПЕРЕНОС ДАННЫХ ПРЕРВАН" : "ПЕРЕНОС ДАННЫХ ЗАВЕРШЁН");
    // The short summary appears only when nothing stopped the run and every block handed over was
    // written.
    if (!s.stopped && s.written == s.handed) {
        log("ВСЕ БЛОКИ ЗАПИСАНЫ УСПЕШНО. Всего записано блоков: " + std::to_string(s.written) + ".");
        commit();
        return;
    }
    std::string line = "Записано блоков: " + std::to_string(s.written) +
                       ", отклонено блоков: " + std::to_string(s.rejected);
    if (s.skipped > 0) line += ", пропущено блоков: " + std::to_string(s.skipped);
    log(line + ".");
    commit();
}

TransferSummary BlockTransfer::saveAll(const std::vector<sdmap::BlockRef>& blocks, bool forced) {
    forcedReading = forced;
    memo1_.clear();
    TransferSummary s;
    int position = 0;
    for (const auto& block : blocks) {
        ++position;
        try {
            // Blocks already marked are skipped without counting unless reading is forced.
            if (processActualHeader(block).markedForTransfer() && !forcedReading) continue;
            ++s.handed;
            count(s, position, writeSelectedBlockToDB(block, position));
        } catch (const std::exception& e) {
            fail(s, e, position);
            break;
        }
    }
    // The final commit runs only when no error stopped the run; if it fails, it is reported like a
    // block error.
    if (!s.stopped) {
        try {
            commit();
        } catch (const std::exception& e) {
            fail(s, e, 0);
        }
    }
    // With nothing handed over, only an information dialog is shown and no summary is logged.
    if (s.handed == 0 && !s.stopped) {
        dialogs_.info("Нет новых блоков для сохранения на ПК");
        return s;
    }
    finishRun(s);
    return s;
}

TransferSummary BlockTransfer::saveSelected(const sdmap::BlockRef* block, int position) {
    memo1_.clear();
    TransferSummary s;
    if (!block) {
        dialogs_.error("Не выбран блок данных");
        return s;
    }
    // The block counts as handed over whatever its outcome.
    s.handed = 1;
    try {
        count(s, position, writeSelectedBlockToDB(*block, position));
        // A single block is committed right away.
        commit();
    } catch (const std::exception& e) {
        fail(s, e, position);
    }
    return s;
}

}  // namespace th::db
