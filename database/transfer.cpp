#include "database/transfer.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "card/layout.h"

#include "common/error.h"
#include "common/timebase.h"

namespace th::db {

// ---------------------------------------------------------------- conversion

template <class Sink>
BasicBlockConverter<Sink>::BasicBlockConverter(std::uint32_t productionMinute, std::uint32_t tomorrow, Sink& sink)
    : productionMinute_(productionMinute), tomorrow_(tomorrow), sink_(sink) {}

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
        if (t.data[0] == sdmap::kThresholdNotSet || t.data[1] == sdmap::kThresholdNotSet)
            current_.range = static_cast<std::uint16_t>(current_.range & ~extMask);
        if (t.data[2] == sdmap::kThresholdNotSet || t.data[3] == sdmap::kThresholdNotSet)
            current_.range = static_cast<std::uint16_t>(current_.range & ~intMask);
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
        return static_cast<std::int16_t>(static_cast<std::int16_t>((v & 0x7FF) << 5) >> 5);
    };
    current_.flags = (value >> 43) & 1 ? kFlagControl : 0;
    // The check looks at minutes only: it needs no values.
    if constexpr (!std::is_same_v<Sink, RecordCheck>)
        current_.data = {static_cast<std::int16_t>((value >> 21) & 0x3FF), signed11(value >> 31),
                         static_cast<std::int16_t>(value & 0x3FF), signed11(value >> 10)};
    if (pendingTemperature_ || pendingHumidity_) appendPending();
    if (current_.minute >= productionMinute_) {
        sink_.put(current_);
        ++counts_.nRec;
    }
    if (current_.minute > counts_.maxMinute) counts_.maxMinute = current_.minute;
    ++current_.minute;
}

template <class Sink>
void BasicBlockConverter<Sink>::appendPending() {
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
    pendingTemperature_.reset();
    pendingHumidity_.reset();
    return counts_;
}

template class BasicBlockConverter<RecordSink>;
template class BasicBlockConverter<RecordCheck>;
template class BasicBlockConverter<RecordMerger>;

template <class Sink>
BlockCounts convertBlock(const th::RandomFile& dataFile, const sdmap::BlockRef& block, std::uint32_t tomorrow,
                         Sink& sink) {
    const sdmap::TSDBlockHeader& header = block.header;
    BasicBlockConverter<Sink> conv(header.productionMinute(), tomorrow, sink);
    sdmap::forEachDataSector(dataFile, block.headerSector, header.blockLength, [&](std::uint32_t, ByteSpan sector) {
        checkBounds(sector.size(), 0, card::kSectorSize);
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

template BlockCounts convertBlock(const th::RandomFile&, const sdmap::BlockRef&, std::uint32_t, RecordSink&);
template BlockCounts convertBlock(const th::RandomFile&, const sdmap::BlockRef&, std::uint32_t, RecordCheck&);
template BlockCounts convertBlock(const th::RandomFile&, const sdmap::BlockRef&, std::uint32_t, RecordMerger&);

namespace {

class CollectingSink final : public RecordSink {
public:
    explicit CollectingSink(std::vector<THDFileRecord>& out) : out_(out) {}
    void put(const THDFileRecord& r) override { out_.push_back(r); }

private:
    std::vector<THDFileRecord>& out_;
};

}  // namespace

ConvertedBlock buildHDFile(const th::RandomFile& dataFile, const sdmap::BlockRef& block, std::uint32_t tomorrow) {
    ConvertedBlock converted;
    CollectingSink sink(converted.records);
    static_cast<BlockCounts&>(converted) = convertBlock<RecordSink>(dataFile, block, tomorrow, sink);
    return converted;
}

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
constexpr std::size_t kPieceBytes = kRecordSize * 65536;
}  // namespace

RecordMerger::RecordMerger(RandomFile& file, std::uint8_t fileVersion)
    : file_(file), version_(fileVersion), buf_(std::make_unique_for_overwrite<std::uint8_t[]>(kPieceBytes)) {}

void RecordMerger::put(const THDFileRecord& r) {
    if (r.isThreshold()) {
        if (written_) {
            write(pos_, r);
            pos_ += kRecordSize;
        } else {
            ((r.flags & kFlagTemperatureLimits) ? leadingTemperature_ : leadingHumidity_) = r;
        }
        return;
    }
    if (!written_ || static_cast<std::uint32_t>(r.minute - prev_) > 1) {
        pos_ = recordOffset(r.minute, version_);
        if (!written_ && version_ == 1 && r.minute >= 60) {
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
    if (used_ != 0 && pos != start_ + used_) flushPiece();
    if (used_ == 0) start_ = pos;
    r.encodeTo(buf_.get() + used_);  // the buffer is a whole number of slots
    used_ += kRecordSize;
    if (used_ == kPieceBytes) flushPiece();
}

void RecordMerger::flushPiece() {
    if (used_ == 0) return;
    file_.writeAt(start_, ByteSpan(buf_.get(), used_));
    used_ = 0;
}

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

TransferBlock transferBlockOf(const sdmap::BlockRef& ref, int position, const std::string& dataDir) {
    TransferBlock b;
    b.position = position;
    b.ref = ref;
    b.dbPath = tryDbFilePath(dataDir, ref.header.thNumberString);
    return b;
}

namespace {

// The file grows in steps of this many bytes.
constexpr std::uint64_t kGrowthStep = 512;

}  // namespace

BlockTransfer::BlockTransfer(th::RandomFile& dataFile)
    : dataFile_(dataFile),
      openDb_([](const std::string& path, DbOpenMode mode) { return openDbFile(path, mode); }),
      now_([] { return th::now(); }) {}

BlockTransfer::~BlockTransfer() {
    try {
        commit();
    } catch (...) {
        // Nothing can be reported any more; the blocks stay unmarked.
    }
}

std::vector<int> BlockTransfer::commit() {
    if (db_) {
        db_->flush();
        db_.reset();
        dbPath_.clear();
    }
    std::vector<int> positions;
    if (!uncommitted_.empty()) {
        for (const auto& [position, sector] : uncommitted_) sdmap::writeBlockRecordedFlag(dataFile_, sector, true);
        dataFile_.flush();
        for (const auto& u : uncommitted_) positions.push_back(u.first);
        uncommitted_.clear();
    }
    return positions;
}

std::vector<int> BlockTransfer::abandon() {
    db_.reset();
    dbPath_.clear();
    std::vector<int> positions;
    for (const auto& u : uncommitted_) positions.push_back(u.first);
    uncommitted_.clear();
    return positions;
}

std::uint32_t BlockTransfer::tomorrow() const { return date2min(now_()) + kMinutesPerDay; }

BlockResult BlockTransfer::writeBlock(const TransferBlock& block) {
    BlockResult result;
    if (!block.dbPath) {
        result.rejection = Rejection::UnsafeNumber;
        return result;
    }
    const sdmap::TSDBlockHeader& h = block.header();
    const std::uint32_t limit = tomorrow();
    const std::string& path = *block.dbPath;
    if (db_ && dbPath_ != path) result.committed = commit();
    if (!db_) {
        db_ = openDb_(path, DbOpenMode::ReadWrite);
        dbPath_ = path;
    }
    RandomFile& db = *db_;
    HeaderBytes header{};
    if (db.readAt(0, header) < kHeaderSize) throw Error(ErrorCode::Truncated, "db.short-header", db.path(), 0);
    const std::uint32_t prodMinute = productionMinute(header);
    result.fileVersion = fileVersion(header);

    // Nothing of a refused block reaches the file or the card.
    if (result.fileVersion > 1) {
        result.rejection = Rejection::UnknownVersion;
        return result;
    }
    // The first pass decodes the minutes alone for the check; the second
    // converts the records straight into the file, so that no copy of all
    // of them is needed.
    RecordCheck check(prodMinute, limit);
    result.counts = convertBlock(dataFile_, block.ref, limit, check);
    if (!check.minutes.empty()) {
        result.rejection = Rejection::OutOfRange;
        result.offendingMinutes = std::move(check.minutes);
        return result;
    }

    // Growth: the new part stays a hole until records are written into it.
    const std::uint64_t size = db.size();
    const std::uint64_t dataLen = size - kHeaderSize;
    const std::uint64_t need = requiredDataLength(result.counts.maxMinute, result.fileVersion);
    if (need > dataLen) db.resize(size + kGrowthStep * ((need - dataLen) / kGrowthStep + 2));

    RecordMerger merger(db, result.fileVersion);
    convertBlock(dataFile_, block.ref, limit, merger);
    merger.finish();

    // Line 11 := end date of this block.
    if (auto p = dateLinesPosition(header)) {
        const std::string lines = "\r\n" + dateLineText(h.tEnd) + "\r\n";
        db.writeAt(*p + kDateLineLength,
                   ByteSpan(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size()));
    }
    std::array<std::uint8_t, 8> stamp{};
    putLEDouble(stamp, 0, now_());
    db.writeAt(kLastWriteOffset, stamp);
    // The card's flag waits for the flush of the database file (commit).
    uncommitted_.emplace_back(block.position, block.ref.headerSector);
    return result;
}

}  // namespace th::db
