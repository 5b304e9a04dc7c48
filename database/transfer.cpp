#include "database/transfer.h"

#include <algorithm>
#include <array>

#include "card/cardfile.h"
#include "common/error.h"
#include "common/textformat.h"
#include "common/timebase.h"

namespace th::db {

// ---------------------------------------------------------------- conversion

BlockConverter::BlockConverter(std::uint32_t productionMinute, std::uint32_t tomorrow)
    : productionMinute_(productionMinute), tomorrow_(tomorrow) {}

void BlockConverter::add(const sdmap::Record& record) {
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
        if (t.data[0] == kLimitNotSet || t.data[1] == kLimitNotSet)
            current_.range = static_cast<std::uint16_t>(current_.range & ~extMask);
        if (t.data[2] == kLimitNotSet || t.data[3] == kLimitNotSet)
            current_.range = static_cast<std::uint16_t>(current_.range & ~intMask);
        t.range = current_.range;
        (temperature ? pendingTemperature_ : pendingHumidity_) = t;
        break;
    }
    default:
        break;
    }
}

void BlockConverter::addMeasurement(std::uint64_t value) {
    sdmap::Record record;
    record.value = value;
    record.kind = sdmap::RecordKind::Measurement;
    const sdmap::Measurement m = record.measurement();
    current_.flags = (value >> 43) & 1 ? kFlagControl : 0;
    current_.data = {static_cast<std::int16_t>(m.rhExt), static_cast<std::int16_t>(m.tExt),
                     static_cast<std::int16_t>(m.rhInt), static_cast<std::int16_t>(m.tInt)};
    if (pendingTemperature_ || pendingHumidity_) appendPending();
    if (current_.minute >= productionMinute_) {
        out_.records.push_back(current_);
        ++out_.nRec;
    }
    if (current_.minute > out_.maxMinute) out_.maxMinute = current_.minute;
    ++current_.minute;
}

void BlockConverter::appendPending() {
    for (auto* pending : {&pendingTemperature_, &pendingHumidity_}) {
        if (*pending) {
            out_.records.push_back(**pending);
            ++out_.nRangesRec;
            pending->reset();
        }
    }
}

ConvertedBlock BlockConverter::finish() {
    pendingTemperature_.reset();
    pendingHumidity_.reset();
    return std::move(out_);
}

ConvertedBlock buildHDFile(const card::RandomAccessFile& dataFile, const sdmap::TSDBlockHeader& header,
                           std::uint32_t headerSector, std::uint32_t tomorrow) {
    BlockConverter conv(header.productionMinute(), tomorrow);
    if (header.blockLength > 1)
        conv.reserve(static_cast<std::size_t>(header.blockLength - 1) * sdmap::kRecordsPerSector);
    sdmap::forEachDataSector(dataFile, headerSector, header.blockLength, [&](std::uint32_t, ByteSpan sector) {
        checkBounds(sector.size(), 0, sdmap::kSectorBytes);
        const std::uint8_t* p = sector.data() + sdmap::kFirstRecordOffset;
        for (std::size_t r = 0; r < sdmap::kRecordsPerSector; ++r, p += sdmap::kRecordBytes) {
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

std::vector<std::uint32_t> offendingMinutes(const ConvertedBlock& block, std::uint32_t productionMinute,
                                            std::uint32_t limit) {
    std::vector<std::uint32_t> out;
    for (const auto& r : block.records) {
        if (r.isThreshold() || (r.minute >= productionMinute && r.minute <= limit)) continue;
        if (out.empty()) {
            out.push_back(r.minute);
            continue;
        }
        const std::uint32_t prev = out.back();
        const std::uint32_t dist = r.minute > prev ? r.minute - prev : prev - r.minute;
        if (dist > kMinutesPerDay && out.size() < 10) out.push_back(r.minute);
    }
    return out;
}

// ---------------------------------------------------------------- merge

namespace {

// Collects consecutive records and writes them in large pieces; a write
// elsewhere first writes out what was collected, so the order of the writes
// (and with it which record wins a slot) stays that of the records.
class SlotWriter {
public:
    explicit SlotWriter(DbFile& file) : file_(file) {}

    void put(std::uint64_t pos, const THDFileRecord& r) {
        if (used_ != 0 && pos != start_ + used_) flush();
        if (used_ == 0) start_ = pos;
        r.encode(MutableByteSpan(buf_.data() + used_, kRecordSize));
        used_ += kRecordSize;
        if (used_ == buf_.size()) flush();
    }

    void flush() {
        if (used_ == 0) return;
        file_.writeAt(start_, ByteSpan(buf_.data(), used_));
        used_ = 0;
    }

private:
    DbFile& file_;
    std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(kRecordSize * 65536);
    std::size_t used_ = 0;
    std::uint64_t start_ = 0;
};

}  // namespace

void mergeRecords(DbFile& file, const std::vector<THDFileRecord>& records, std::uint8_t fileVersion) {
    SlotWriter out(file);
    bool written = false;  // nothing has been written: the position is undefined
    std::uint64_t pos = 0;
    std::uint32_t prev = 0;
    std::optional<THDFileRecord> leadingTemperature, leadingHumidity;

    for (const auto& r : records) {
        if (r.isThreshold()) {
            if (written) {
                out.put(pos, r);
                pos += kRecordSize;
            } else {
                ((r.flags & kFlagTemperatureLimits) ? leadingTemperature : leadingHumidity) = r;
            }
            continue;
        }
        if (!written || static_cast<std::uint32_t>(r.minute - prev) > 1) {
            pos = recordOffset(r.minute, fileVersion);
            if (!written && fileVersion == 1 && r.minute >= 60) {
                const std::uint64_t slots = recordOffset(r.minute - r.minute % 60, 1) - 2 * kRecordSize;
                if (leadingTemperature) out.put(slots, *leadingTemperature);
                if (leadingHumidity) out.put(slots + kRecordSize, *leadingHumidity);
            }
        }
        out.put(pos, r);
        pos += kRecordSize;
        prev = r.minute;
        written = true;
    }
    out.flush();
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
        s += shortDateText(min2date(m));
    }
    return s;
}

}  // namespace

BlockTransfer::BlockTransfer(card::RandomAccessFile& dataFile, std::string dataDir, Dialogs& dialogs,
                             LogSink& memo1, LogSink& memo2, RegisterFn registerLogger,
                             std::function<void()> refreshList)
    : dataFile_(dataFile), dataDir_(std::move(dataDir)), dialogs_(dialogs), memo1_(memo1), memo2_(memo2),
      registerLogger_(std::move(registerLogger)), refreshList_(std::move(refreshList)),
      openDb_([](const std::string& path, DbOpenMode mode) { return openDbFile(path, mode); }),
      now_([] { return th::now(); }) {}

void BlockTransfer::log(const std::string& line) {
    memo1_.add(line);
    memo2_.add(line);
}

sdmap::TSDBlockHeader BlockTransfer::processActualHeader(const sdmap::BlockRef& block) const {
    return sdmap::readBlockHeader(dataFile_, block.headerSector);
}

std::uint32_t BlockTransfer::tomorrow() const { return date2min(now_()) + kMinutesPerDay; }

BlockOutcome BlockTransfer::refuseNumber(const std::string& number, int position) {
    const std::string text = "Блок №" + std::to_string(position) + " не записан: номер термогигрометра \"" +
                             printable(number) + "\" не может быть именем файла базы данных";
    log(" ");
    log(text);
    dialogs_.error(text);
    return BlockOutcome::Rejected;
}

BlockOutcome BlockTransfer::writeSelectedBlockToDB(const sdmap::BlockRef& block, int position) {
    const sdmap::TSDBlockHeader h = processActualHeader(block);
    if (!isSafeLoggerNumber(h.thNumberString)) return refuseNumber(h.thNumberString, position);

    if (!fileExists(dbFilePath(dataDir_, h.thNumberString))) {
        if (askToRegister && !dialogs_.askYesNo("Термогигрометр " + h.thNumberString +
                                                " в базе данных отсутствует. Зарегистрировать его?"))
            return BlockOutcome::NotRegistered;
        const BlockIdentity identity = identityOf(h);
        std::optional<RegistrationTexts> texts;
        if (registerLogger_) texts = registerLogger_(identity);
        if (!texts) return BlockOutcome::NotRegistered;
        if (!dataOK(*texts)) {
            dialogs_.error("Все поля должны быть заполнены");
            return BlockOutcome::NotRegistered;
        }
        createDBFile(dataDir_, identity, *texts);
        const BlockOutcome o = writeBlockToDB(block, position);
        if (refreshList_) refreshList_();
        return o;
    }
    if (!h.markedForTransfer() || forcedReading) return writeBlockToDB(block, position);
    if (dialogs_.askYesNo("Блок уже отмечен как записанный. Перезаписать его?"))
        return writeBlockToDB(block, position);
    return BlockOutcome::Declined;
}

BlockOutcome BlockTransfer::writeBlockToDB(const sdmap::BlockRef& block, int position) {
    const sdmap::TSDBlockHeader h = processActualHeader(block);
    if (!isSafeLoggerNumber(h.thNumberString)) return refuseNumber(h.thNumberString, position);

    log(" ");
    log("Начата запись блока №" + std::to_string(position));
    const std::uint32_t limit = tomorrow();
    const ConvertedBlock conv = buildHDFile(dataFile_, h, block.headerSector, limit);
    const std::string blockText =
        "Блок данных с Термогигрометра " + h.thNumberString + "  (начало блока " + dateTimeText(h.tStart) + ")";

    auto db = openDb_(dbFilePath(dataDir_, h.thNumberString), DbOpenMode::ReadWrite);
    HeaderBytes header{};
    if (db->readAt(0, header) < kHeaderSize)
        throw Error(ErrorCode::Truncated, "Файл базы данных " + db->path() + " короче своего заголовка",
                    db->path(), 0);
    const std::uint32_t prodMinute = productionMinute(header);
    const std::uint8_t version = fileVersion(header);

    // Nothing of a refused block reaches the file or the card.
    if (version > 1) {
        log(blockText + " отклонён: неизвестная версия формата файла базы данных (" +
            std::to_string(version) + ")");
        log("Блок не записан и не отмечен как записанный");
        log(" ");
        return BlockOutcome::Rejected;
    }
    const auto offending = offendingMinutes(conv, prodMinute, limit);
    if (!offending.empty()) {
        log(blockText + " отклонён: время записей вне допустимого интервала");
        log("Даты отклонённых записей: " + datesText(offending));
        log("Блок не записан и не отмечен как записанный");
        log(" ");
        return BlockOutcome::Rejected;
    }

    // Growth: the new part stays a hole until records are written into it.
    const std::uint64_t size = db->size();
    const std::uint64_t dataLen = size - kHeaderSize;
    const std::uint64_t need = requiredDataLength(conv.maxMinute, version);
    if (need > dataLen) db->resize(size + 512 * ((need - dataLen) / 512 + 2));

    mergeRecords(*db, conv.records, version);

    // Line 11 := end date of this block.
    if (auto p = dateLinesPosition(header)) {
        const std::string lines = "\r\n" + dateLineText(h.tEnd) + "\r\n";
        db->writeAt(*p + kDateLineLength,
                    ByteSpan(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size()));
    }

    std::array<std::uint8_t, 8> stamp{};
    putLEDouble(stamp, 0, now_());
    db->writeAt(kLastWriteOffset, stamp);
    // The records are durable before the card says the block is saved.
    db->flush();
    db.reset();
    sdmap::setDataBlockRecorded(dataFile_, block.headerSector, true);

    log(blockText + " длина записанного блока - " +
        std::to_string((static_cast<std::uint64_t>(conv.nRec) + conv.nRangesRec) * kRecordSize) + " байт");
    log("Блок успешно записан");
    log(" ");
    return BlockOutcome::Written;
}

void BlockTransfer::count(TransferSummary& s, int position, BlockOutcome o) {
    s.outcomes.emplace_back(position, o);
    switch (o) {
    case BlockOutcome::Written: ++s.written; break;
    case BlockOutcome::Rejected: ++s.rejected; break;
    default: ++s.skipped; break;
    }
}

void BlockTransfer::finishRun(TransferSummary& s) {
    log(s.stopped ? "ПЕРЕНОС ДАННЫХ ПРЕРВАН" : "ПЕРЕНОС ДАННЫХ ЗАВЕРШЁН");
    if (!s.stopped && s.written == s.handed) {
        log("ВСЕ БЛОКИ ЗАПИСАНЫ УСПЕШНО. Всего записано блоков: " + std::to_string(s.written) + ".");
        return;
    }
    std::string line = "Записано блоков: " + std::to_string(s.written) +
                       ", отклонено блоков: " + std::to_string(s.rejected);
    if (s.skipped > 0) line += ", пропущено блоков: " + std::to_string(s.skipped);
    log(line + ".");
}

TransferSummary BlockTransfer::saveAll(const std::vector<sdmap::BlockRef>& blocks, bool forced) {
    forcedReading = forced;
    memo1_.clear();
    TransferSummary s;
    int position = 0;
    for (const auto& block : blocks) {
        ++position;
        try {
            if (processActualHeader(block).markedForTransfer() && !forcedReading) continue;
            ++s.handed;
            count(s, position, writeSelectedBlockToDB(block, position));
        } catch (const std::exception& e) {
            s.stopped = true;
            log("Блок №" + std::to_string(position) + ": " + e.what());
            dialogs_.error(e.what());
            break;
        }
    }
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
    s.handed = 1;
    try {
        count(s, position, writeSelectedBlockToDB(*block, position));
    } catch (const std::exception& e) {
        s.stopped = true;
        log("Блок №" + std::to_string(position) + ": " + e.what());
        dialogs_.error(e.what());
    }
    return s;
}

}  // namespace th::db
