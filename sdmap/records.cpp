/*
 * Reads and writes the logger's data file: it splits six-byte big-endian records into typed
 * fields, turns the header's number, UID, packed-date and stamp fields into text or minute
 * numbers, and walks the file block by block. A walk starts from the used-sector count in sector 0
 * and follows block lengths from sector 1 onward. For each block, forEachDataSector reads the data
 * sectors in bulk and forEachRecord decodes each record in turn. The encode functions write the
 * same bit layouts back. writeBlockRecordedFlag is the only function that changes the file, and it
 * alters one byte of a block header.
 */
#include "sdmap/records.h"

#include <algorithm>
#include <cmath>

#include "card/cardfile.h"
#include "common/textformat.h"
#include "common/timebase.h"

namespace th::sdmap {

std::uint64_t record2Int64(ByteSpan p) { return be48(p, 0); }

// Stamp layout: minute of the day in bits 0-10, day in bits 11-26; V = (3 << 11) | 90 gives day 3,
// minute 90 (01:30).
std::uint32_t stampDay(ByteSpan p) { return static_cast<std::uint32_t>((be48(p, 0) >> 11) & 0xFFFF); }
std::uint32_t stampMinuteOfDay(ByteSpan p) { return static_cast<std::uint32_t>(be48(p, 0) & 0x7FF); }

// Day 3 at minute 720 gives kDate2015 + 3.5, since each day is 1.0 and each minute is 1/1440.
double stampToDate(ByteSpan p) {
    return kDate2015 + static_cast<double>(stampDay(p)) +
           static_cast<double>(stampMinuteOfDay(p)) / 24.0 / 60.0;
}

// The first ten bytes are text up to the first zero, padded with spaces, and every space,
// including one inside the text, becomes '_'. Bytes 10-15 are digits: a byte below 0x30 is raised
// to its ASCII digit (7 becomes '7'), and a byte that is already '7' stays. An all-zero field
// therefore gives ten underscores and "000000".
std::string getNumberString(ByteSpan p) {
    checkBounds(p.size(), 0, 16);
    std::string s;
    for (std::size_t i = 0; i < 10 && p[i] != 0; ++i) s.push_back(static_cast<char>(p[i]));
    s.resize(10, ' ');
    std::replace(s.begin(), s.end(), ' ', '_');
    for (std::size_t i = 10; i < 16; ++i)
        s.push_back(static_cast<char>(p[i] < 0x30 ? p[i] + 0x30 : p[i]));
    return s;
}

std::string getUIDString(ByteSpan p) {
    checkBounds(p.size(), 0, 12);
    std::string s;
    for (std::size_t i = 0; i < 12; ++i) s += hexUpper(p[i], 2);
    return s;
}

// Bytes 20 18 05 09 give "09/05/2018", or "09/05/2020" with yearShift 2. A year byte with a hex
// digit A-F makes y = -1, so the year text becomes "-1" (or "01" with shift 2), and a shifted year
// of 100 or more gives three digits.
std::string getDataString(ByteSpan p, int yearShift) {
    checkBounds(p.size(), 0, 4);
    const std::string c = hexUpper(p[0], 2);
    const std::string yh = hexUpper(p[1], 2);
    long long y = -1;
    if (std::all_of(yh.begin(), yh.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        y = std::stoll(yh);
    // One-digit results get a leading zero so the year keeps at least two characters.
    std::string ys = std::to_string(y + yearShift);
    if (ys.size() < 2) ys = "0" + ys;
    return hexUpper(p[3], 2) + "/" + hexUpper(p[2], 2) + "/" + c + ys;
}

namespace {

// Two decimal digits of a packed byte; -1 when a digit is above 9.
int bcd(std::uint8_t b) {
    const int hi = b >> 4, lo = b & 0x0F;
    // 0x25 gives 25; 0x1A gives -1 because its low digit is 10.
    if (hi > 9 || lo > 9) return -1;
    return hi * 10 + lo;
}

// A packed byte read digit by digit without checking: high four bits x 10 +
// low four bits (0x1A gives 20).
int packedValue(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// Minute number of 00:00 of a day; a part that makes no date reads as year
// 2018, month 1 or day 1; a day before 2015 gives 0.
std::uint32_t dayStartMinute(int year, int month, int day) {
    // Each out-of-range part falls back on its own, and the day is checked against the month after
    // the month has already been corrected.
    if (year < 1 || year > 9999) year = 2018;
    if (month < 1 || month > 12) month = 1;
    if (day < 1 || day > daysInMonth(year, month)) day = 1;
    const double d = encodeDate(year, month, day);
    const double m = std::round((d - kDate2015) * 1440.0);
    // Dates before 2015 clamp to 0, and results beyond the 32-bit range saturate instead of
    // wrapping.
    if (m <= 0) return 0;
    if (m >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(m);
}

}  // namespace

std::uint32_t getProductionMin(ByteSpan p) {
    checkBounds(p.size(), 0, 4);
    // Bytes 20 1A 13 05 read as year 20*100 + 20 = 2020, month 13 (replaced by 1) and day 5,
    // giving 2020-01-05.
    return dayStartMinute(packedValue(p[0]) * 100 + packedValue(p[1]), packedValue(p[2]), packedValue(p[3]));
}

std::uint32_t listingProductionMin(ByteSpan p) {
    checkBounds(p.size(), 0, 4);
    const int c = bcd(p[0]), yy = bcd(p[1]);
    // The same bytes 20 1A 13 05 give 2018-01-05 here: 0x1A is not decimal, so the whole year
    // falls back, and month 13 is valid BCD but above 12. A month or day of -1 also falls back to
    // 1 inside dayStartMinute.
    return dayStartMinute((c < 0 || yy < 0) ? 2018 : c * 100 + yy, bcd(p[2]), bcd(p[3]));
}

// Only the lowest run of set bits counts. Temperature mask 0x6 gives i = 1, j = 3, which is 8-25.
// Mask 0x5 gives i = 0, j = 1, which is 2-8, and bit 2 is ignored. j is at most 4, so it always
// fits the five-entry tables.
Bounds rangeBounds(int kind, unsigned mask) {
    mask &= 0x0F;
    if (mask == 0) return {0, 0};
    const auto& table = kind == 0 ? TemperatureBounds : HumidityBounds;
    int i = 0;
    while (!(mask & (1u << i))) ++i;
    int j = i;
    while (j < 4 && (mask & (1u << j))) ++j;
    return {table[static_cast<std::size_t>(i)], table[static_cast<std::size_t>(j)]};
}

std::string rangeText(int kind, unsigned mask) {
    const Bounds b = rangeBounds(kind, mask);
    // For example, " 2-8 " comes from the three-character "2-8", and mask 0 gives " 0-0 ".
    const std::string t = std::to_string(b.low) + "-" + std::to_string(b.high);
    if (t.size() == 3) return " " + t + " ";
    if (t.size() == 4) return " " + t;
    return t;
}

// ---------------------------------------------------------------- records

namespace {

int signExtend11(std::uint64_t v) {
    const int x = static_cast<int>(v & 0x7FF);
    // Eleven-bit two's complement: 0x7FF gives -1, and 0x400 gives -1024.
    return (x & 0x400) ? x - 0x800 : x;
}

// 0x92 gives -110, which is kThresholdNotSet.
int signedByte(std::uint64_t v) { return static_cast<std::int8_t>(static_cast<std::uint8_t>(v & 0xFF)); }

}  // namespace

Record decodeRecord(ByteSpan p6) {
    Record r;
    r.value = record2Int64(p6);
    r.control = ((r.value >> 43) & 1) != 0;
    // The kind sits in bits 44-47 of the 48-bit value, so it ranges over 0-15, and kinds 6-15 fall
    // to Service.
    switch (r.value >> 44) {
        case 0: r.kind = r.value == 0 ? RecordKind::Empty : RecordKind::Service; break;
        case 1: r.kind = RecordKind::Measurement; break;
        case 2: r.kind = RecordKind::TimeMark; break;
        case 3: r.kind = RecordKind::RangeSetting; break;
        case 4: r.kind = RecordKind::TemperatureLimits; break;
        case 5: r.kind = RecordKind::HumidityLimits; break;
        default: r.kind = RecordKind::Service; break;
    }
    return r;
}

Measurement Record::measurement() const {
    Measurement m;
    // Layout from bit 0: rhInt 10 bits, tInt 11 bits, rhExt 10 bits, tExt 11 bits, ending at bit
    // 41 just under the control bit.
    m.rhInt = static_cast<int>(value & 0x3FF);
    m.tInt = signExtend11(value >> 10);
    m.rhExt = static_cast<int>((value >> 21) & 0x3FF);
    m.tExt = signExtend11(value >> 31);
    return m;
}

Mark Record::mark() const {
    Mark k;
    k.minuteOfDay = static_cast<std::uint32_t>(value & 0x7FF);
    k.day = static_cast<std::uint32_t>((value >> 11) & 0xFFFF);
    // The range word takes bits 27-42, four bits per band mask, under the control bit 43.
    k.ranges = static_cast<std::uint16_t>((value >> 27) & 0xFFFF);
    return k;
}

Limits Record::limits() const {
    Limits l;
    // Each limit is one signed byte, extHigh lowest, so bits 32-42 stay unused.
    l.extHigh = signedByte(value);
    l.extLow = signedByte(value >> 8);
    l.intHigh = signedByte(value >> 16);
    l.intLow = signedByte(value >> 24);
    return l;
}

namespace {

std::uint64_t kindBits(RecordKind k) {
    switch (k) {
        case RecordKind::Measurement: return 1;
        case RecordKind::TimeMark: return 2;
        case RecordKind::RangeSetting: return 3;
        case RecordKind::TemperatureLimits: return 4;
        case RecordKind::HumidityLimits: return 5;
        // Empty and Service both encode as kind 0, so a Service record of another kind number
        // cannot be re-encoded.
        default: return 0;
    }
}

std::uint64_t head(RecordKind k, bool control) {
    return (kindBits(k) << 44) | (static_cast<std::uint64_t>(control) << 43);
}

std::uint64_t field(int v, int bits) {
    // Values are cut to the field width without a check; -1 in 11 bits becomes 0x7FF, which
    // signExtend11 reads back as -1.
    return static_cast<std::uint64_t>(static_cast<unsigned>(v)) & ((1ull << bits) - 1);
}

}  // namespace

std::uint64_t encodeMeasurement(const Measurement& m, bool control) {
    return head(RecordKind::Measurement, control) | field(m.rhInt, 10) | (field(m.tInt, 11) << 10) |
           (field(m.rhExt, 10) << 21) | (field(m.tExt, 11) << 31);
}

std::uint64_t encodeMark(RecordKind kind, std::uint32_t minuteNumber, std::uint16_t ranges, bool control) {
    // Minute number 1500 gives day 1 and minute 60; a day above 65535 loses its high bits.
    const std::uint64_t day = minuteNumber / 1440u, mod = minuteNumber % 1440u;
    return head(kind, control) | mod | ((day & 0xFFFF) << 11) | (static_cast<std::uint64_t>(ranges) << 27);
}

std::uint64_t encodeLimits(RecordKind kind, const Limits& l, bool control) {
    return head(kind, control) | field(l.extHigh, 8) | (field(l.extLow, 8) << 8) |
           (field(l.intHigh, 8) << 16) | (field(l.intLow, 8) << 24);
}

void putRecord(MutableByteSpan sector, std::size_t index, std::uint64_t value) {
    // index 0-84; record r starts at byte 2 + 6 r, and the 85th record ends exactly at byte 512.
    putBE48(sector, kFirstRecordOffset + kRecordBytes * index, value);
}

// ---------------------------------------------------------------- headers

std::int32_t TSDBlockHeader::dataPoints() const {
    // Both fields are read as signed 32-bit values. Example: blockLength 3 and dataLength 2*2 +
    // 6*100 = 604 give (604 - 4) / 6 = 100, and a length below the sector overhead gives a
    // negative count.
    const std::int64_t n = (static_cast<std::int64_t>(static_cast<std::int32_t>(dataLength)) -
                            2 * (static_cast<std::int64_t>(static_cast<std::int32_t>(blockLength)) - 1)) / 6;
    return static_cast<std::int32_t>(n);
}

TSDBlockHeader decodeBlockHeader(ByteSpan sector) {
    checkBounds(sector.size(), 0, kSectorBytes);
    TSDBlockHeader h;
    std::copy_n(sector.begin(), kSectorBytes, h.raw.begin());
    h.magic = le32(sector, 0);
    h.dataLength = le32(sector, 4);
    h.blockLength = le32(sector, 8);
    h.recordedFlag = sector[12];
    h.thNumberString = getNumberString(sector.subspan(16, 16));
    h.thUID = getUIDString(sector.subspan(32, 12));
    h.thProdDate = getDataString(sector.subspan(44, 4), 0);
    // The re-check date uses the production-date bytes with the year raised by two.
    h.thReCheckDate = getDataString(sector.subspan(44, 4), 2);
    h.isNumberString = getNumberString(sector.subspan(48, 16));
    h.isProdDate = getDataString(sector.subspan(64, 4), 0);
    h.isUID = getUIDString(sector.subspan(68, 12));
    h.osNumberString = getNumberString(sector.subspan(80, 16));
    h.osProdDate = getDataString(sector.subspan(96, 4), 0);
    h.osUID = getUIDString(sector.subspan(100, 12));
    h.tStart = stampToDate(sector.subspan(112, 6));
    h.tEnd = stampToDate(sector.subspan(128, 6));
    h.version = sector[496];
    return h;
}

// ---------------------------------------------------------------- walk

namespace {

// Reads one whole sector; false when the file ends before its last byte.
bool readSectorAt(const th::RandomFile& f, std::uint64_t sector, MutableByteSpan out) {
    // `out` must hold at least one sector; a short read, including one past the end, returns
    // false.
    return f.readAt(sector * kSectorBytes, out.first(kSectorBytes)) == kSectorBytes;
}

}  // namespace

std::array<std::uint8_t, kSectorBytes> readHeaderSector(const th::RandomFile& f) {
    std::array<std::uint8_t, kSectorBytes> s{};
    if (!readSectorAt(f, 0, s))
        throw Error(ErrorCode::Truncated, "файл данных короче одного сектора", f.path(), 0);
    return s;
}

BlockWalk walkBlocks(const th::RandomFile& f, const std::function<bool(const BlockRef&)>& perBlock) {
    BlockWalk w;
    // sum counts block sectors only and s is the absolute sector number. Used count 10 with blocks
    // of 4 and 6 sectors reads headers at sectors 1 and 5, and then sum = 10 ends the walk with
    // UsedReached.
    w.fileSectors = f.size() / kSectorBytes;
    const auto header = readHeaderSector(f);
    w.lastUsedSector = usedSectorsOf(header);
    if (w.lastUsedSector == 0) {
        w.end = WalkEnd::NoBlocks;
        return w;
    }
    std::array<std::uint8_t, kSectorBytes> sector{};
    std::uint64_t s = 1, sum = 0;
    while (true) {
        // The limit keeps headerSector within 32 bits; a block that overruns the file is already
        // in `blocks` when its successor's read fails, which gives FileEnd.
        if (s > 0xFFFFFFFFull || !readSectorAt(f, s, sector)) {
            w.end = WalkEnd::FileEnd;
            break;
        }
        if (!hasBlockMagic(sector)) {
            w.end = WalkEnd::NoMagic;
            break;
        }
        BlockRef b;
        b.headerSector = static_cast<std::uint32_t>(s);
        b.header = decodeBlockHeader(sector);
        const std::uint32_t len = b.header.blockLength;
        w.blocks.push_back(std::move(b));
        // The callback runs before the zero-length check, so a zero-length block is still recorded
        // and handed over.
        if (perBlock && !perBlock(w.blocks.back())) {
            w.end = WalkEnd::Stopped;
            break;
        }
        if (len == 0) {
            w.end = WalkEnd::ZeroLength;
            break;
        }
        s += len;
        sum += len;
        if (sum >= w.lastUsedSector) {
            w.end = WalkEnd::UsedReached;
            break;
        }
    }
    return w;
}

TSDBlockHeader readBlockHeader(const th::RandomFile& f, std::uint32_t headerSector) {
    std::array<std::uint8_t, kSectorBytes> s{};
    if (!readSectorAt(f, headerSector, s))
        throw Error(ErrorCode::Truncated,
                    "заголовок блока в секторе " + std::to_string(headerSector) + " за концом файла",
                    f.path(), static_cast<std::int64_t>(headerSector) * kSectorBytes);
    return decodeBlockHeader(s);
}

std::uint32_t forEachDataSector(const th::RandomFile& f, std::uint32_t headerSector,
                                std::uint32_t blockLength,
                                const std::function<bool(std::uint32_t, ByteSpan)>& perSector) {
    constexpr std::uint32_t kChunk = 128;  // sectors read at once
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(kChunk) * kSectorBytes);
    // Index 0 is the block header, so data sectors start at 1; blockLength 0 or 1 hands over
    // nothing.
    std::uint32_t index = 1, handed = 0;
    while (index < blockLength) {
        const std::uint32_t want = std::min(kChunk, blockLength - index);
        const std::uint64_t pos = (static_cast<std::uint64_t>(headerSector) + index) * kSectorBytes;
        const std::size_t got = f.readAt(pos, MutableByteSpan(buf).first(static_cast<std::size_t>(want) * kSectorBytes));
        // A partial sector at the end of the file is dropped, not handed over.
        const std::uint32_t whole = static_cast<std::uint32_t>(got / kSectorBytes);
        for (std::uint32_t i = 0; i < whole; ++i) {
            // The count includes the sector on which perSector asks to stop.
            ++handed;
            if (!perSector(index + i, ByteSpan(buf).subspan(static_cast<std::size_t>(i) * kSectorBytes, kSectorBytes)))
                return handed;
        }
        if (whole < want) break;  // end of the file
        index += want;
    }
    return handed;
}

void forEachRecord(ByteSpan sector, const std::function<void(const Record&, ByteSpan)>& perRecord) {
    checkBounds(sector.size(), 0, kSectorBytes);
    // Bytes 0-1 of each data sector lie outside the records and are skipped.
    for (std::size_t r = 0; r < kRecordsPerSector; ++r) {
        const ByteSpan raw = sector.subspan(kFirstRecordOffset + kRecordBytes * r, kRecordBytes);
        perRecord(decodeRecord(raw), raw);
    }
}

void writeBlockRecordedFlag(th::RandomFile& f, std::uint32_t headerSector, bool value) {
    std::array<std::uint8_t, kSectorBytes> s{};
    const std::uint64_t pos = static_cast<std::uint64_t>(headerSector) * kSectorBytes;
    // The whole sector is read first, so the write-back below changes byte 12 alone.
    if (f.readAt(pos, s) != kSectorBytes)
        throw Error(ErrorCode::Truncated,
                    "заголовок блока в секторе " + std::to_string(headerSector) + " за концом файла",
                    f.path(), static_cast<std::int64_t>(pos));
    // Never write into a sector that is not a block header.
    if (!hasBlockMagic(s))
        throw Error(ErrorCode::Format,
                    "в секторе " + std::to_string(headerSector) + " нет заголовка блока",
                    f.path(), static_cast<std::int64_t>(pos));
    s[12] = value ? 1 : 0;
    f.writeAt(pos, s);
}

void setDataBlockRecorded(th::RandomFile& f, std::uint32_t headerSector, bool value) {
    // writeBlockRecordedFlag's errors propagate before any flush happens.
    writeBlockRecordedFlag(f, headerSector, value);
    f.flush();
}

}  // namespace th::sdmap
