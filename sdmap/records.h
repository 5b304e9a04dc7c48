#pragma once
// The layout of the card's data file TH_Data.bin as the logger writes it, and
// the small decoders of its fields.
//
// The file is a sequence of 512-byte sectors. Sector 0 is the file header
// sector (signature, used-sector count at bytes 496-499). From sector 1 on the
// logger appends blocks: one block header sector (TSDBlockHeader) followed by
// data sectors of 85 six-byte big-endian records each (bytes 2 + 6 r).
//
// Every decoder is a pure function of the bytes given; a span that is too
// short throws Error(Truncated) from the span readers.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "card/params.h"
#include "common/bytes.h"

namespace th::sdmap {

inline constexpr std::uint32_t kSectorBytes = card::kSectorSize;
inline constexpr std::uint32_t kBlockMagic = 0xCCBBAA01;  // bytes 01 AA BB CC
inline constexpr std::size_t kRecordBytes = 6;
inline constexpr std::size_t kRecordsPerSector = 85;
inline constexpr std::size_t kFirstRecordOffset = 2;
using card::kUsedSectorsOffset;
// Signature at the start of the file header sector (44 bytes).
inline constexpr std::string_view kDataFileSignature = card::kFileSignature;
// A threshold limit of -110 means "not set".
inline constexpr int kThresholdNotSet = -110;
// Running minute bounds of the record listing.
inline constexpr std::uint32_t kListingFirstMinute = 42005;
inline constexpr std::uint32_t kListingLastMinute = 78893280;  // 1440 * 54787
// Marks whose day lies above this are not shown by the listing.
inline constexpr std::uint32_t kListingLastDay = 12800;

// ---------------------------------------------------------------- values

// The 48-bit big-endian value V of the six bytes at p[0..5].
std::uint64_t record2Int64(ByteSpan p);
// Date value of a 6-byte stamp: 42005 + day (bits 11-26) + minute of the
// day (bits 0-10) / 1440.
double stampToDate(ByteSpan p);
// Day number and minute of the day of a stamp.
std::uint32_t stampDay(ByteSpan p);
std::uint32_t stampMinuteOfDay(ByteSpan p);
// The 16-character number text of a 16-byte number field; an all-zero field
// gives kAbsentNumber.
std::string getNumberString(ByteSpan p);
inline constexpr std::string_view kAbsentNumber = "__________000000";
// 24 upper-case hexadecimal digits of a 12-byte UID.
std::string getUIDString(ByteSpan p);
// "DD/MM/CCYY" of a packed-decimal date (century, year, month, day bytes),
// the year raised by yearShift.
std::string getDataString(ByteSpan p, int yearShift);
// Minute number of 00:00 of the day of a packed-decimal date (the logger's
// production day). Each byte is read as high four bits x 10 + low four
// bits, also where a digit is above 9. A part that then makes no date reads
// as year 2018, month 1 or day 1 instead of failing the transfer or the
// registration; a day before 2015 gives 0.
std::uint32_t getProductionMin(ByteSpan p);
// The same day as the record listing decodes it to find the clock-reset
// mark: a part that is not valid packed decimal (a digit above 9) reads as
// year 2018, month 1 or day 1.
std::uint32_t listingProductionMin(ByteSpan p);

// Band bounds: kind 0 temperature (2, 8, 15, 25, 30 °C), kind 1 humidity
// (30, 40, 50, 60, 75 %). Only the lowest run of set bits of the 4-bit mask
// counts; mask 0 gives (0, 0).
inline constexpr std::array<int, 5> TemperatureBounds{2, 8, 15, 25, 30};
inline constexpr std::array<int, 5> HumidityBounds{30, 40, 50, 60, 75};
struct Bounds {
    int low = 0;
    int high = 0;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};
Bounds rangeBounds(int kind, unsigned mask);
// "low-high", padded to at least five characters (" 2-8 ", " 2-15", "30-75").
std::string rangeText(int kind, unsigned mask);

// ---------------------------------------------------------------- records

enum class RecordKind {
    Empty,              // kind 0 with V = 0
    Measurement,        // kind 1
    TimeMark,           // kind 2
    RangeSetting,       // kind 3
    TemperatureLimits,  // kind 4
    HumidityLimits,     // kind 5
    Service,            // any other kind, or kind 0 with V != 0
};

struct Measurement {
    int rhInt = 0;  // tenths of a percent, 0..1023
    int tInt = 0;   // tenths of a degree, -1024..1023
    int rhExt = 0;
    int tExt = 0;
};

struct Mark {
    std::uint32_t minuteOfDay = 0;  // 0..2047
    std::uint32_t day = 0;          // day 0 = 2015-01-01
    std::uint16_t ranges = 0;       // range word valid from this mark on
    std::uint32_t minuteNumber() const { return day * 1440u + minuteOfDay; }
};

// Limits in whole degrees or percent; kThresholdNotSet = not set.
struct Limits {
    int extHigh = 0;  // b5
    int extLow = 0;   // b4
    int intHigh = 0;  // b3
    int intLow = 0;   // b2
};

struct Record {
    std::uint64_t value = 0;  // V
    RecordKind kind = RecordKind::Empty;
    bool control = false;  // bit 43, "Контроль"

    Measurement measurement() const;
    Mark mark() const;
    Limits limits() const;
    bool isMark() const { return kind == RecordKind::TimeMark || kind == RecordKind::RangeSetting; }
};

Record decodeRecord(ByteSpan p6);

// Encoders, the inverse of the decoders above (the simulator and tests).
std::uint64_t encodeMeasurement(const Measurement& m, bool control);
std::uint64_t encodeMark(RecordKind kind, std::uint32_t minuteNumber, std::uint16_t ranges, bool control);
std::uint64_t encodeLimits(RecordKind kind, const Limits& l, bool control);
void putRecord(MutableByteSpan sector, std::size_t index, std::uint64_t value);

// The running minute and range word by which measurements get their time.
// Callers decide which marks they accept.
struct RunningTime {
    std::uint32_t minute = 0;
    std::uint16_t ranges = 0;
    void accept(const Mark& m) {
        minute = m.minuteNumber();
        ranges = m.ranges;
    }
};

// ---------------------------------------------------------------- headers

// A block header sector, decoded.
struct TSDBlockHeader {
    std::array<std::uint8_t, kSectorBytes> raw{};
    std::uint32_t magic = 0;
    std::uint32_t dataLength = 0;   // bytes: 2 per data sector + 6 per record
    std::uint32_t blockLength = 0;  // sectors, header included
    std::uint8_t recordedFlag = 0;  // byte 12
    std::string thNumberString, thUID, thProdDate, thReCheckDate;
    std::string isNumberString, isProdDate, isUID;
    std::string osNumberString, osProdDate, osUID;
    double tStart = 0;  // block start stamp as date value
    double tEnd = 0;    // block end stamp
    std::uint8_t version = 0;  // byte 496

    bool hasMagic() const { return magic == kBlockMagic; }
    // The map counts any non-zero flag as transferred, the transfer bit 0.
    bool markedForMap() const { return recordedFlag != 0; }
    bool markedForTransfer() const { return (recordedFlag & 1) != 0; }
    // (data length - 2 (block length - 1)) div 6, signed.
    std::int32_t dataPoints() const;
    std::uint32_t productionMinute() const { return getProductionMin(ByteSpan(raw).subspan(44, 4)); }
};

TSDBlockHeader decodeBlockHeader(ByteSpan sector);
inline bool hasBlockMagic(ByteSpan sector) { return sector.size() >= 4 && le32(sector, 0) == kBlockMagic; }

// Used-sector count of a file header sector.
inline std::uint32_t usedSectorsOf(ByteSpan headerSector) { return le32(headerSector, kUsedSectorsOffset); }
inline bool hasDataFileSignature(ByteSpan headerSector) { return card::hasFileSignature(headerSector); }

// ---------------------------------------------------------------- walk

// One block of the data file: the sector number of its header (from the
// start of the data file) and the header.
struct BlockRef {
    std::uint32_t headerSector = 0;
    TSDBlockHeader header;
};

// Why a walk ended.
enum class WalkEnd {
    NoBlocks,        // used-sector count 0
    UsedReached,     // the block lengths reached the used-sector count
    NoMagic,         // a sector without the block magic
    ZeroLength,      // a block length of 0
    FileEnd,         // the file ends before the used-sector count
    Stopped,         // the caller's callback asked to stop
};

struct BlockWalk {
    std::uint32_t lastUsedSector = 0;  // used-sector count of the header sector
    std::uint64_t fileSectors = 0;     // whole sectors of the file
    std::vector<BlockRef> blocks;
    WalkEnd end = WalkEnd::NoBlocks;
    // Whether the file holds fewer sectors than 1 + used-sector count.
    bool fileShorterThanUsed() const { return fileSectors < 1ull + lastUsedSector; }
};

// Reads the file header sector; throws Error(Truncated) when the file is
// shorter than one sector.
std::array<std::uint8_t, kSectorBytes> readHeaderSector(const th::RandomFile& f);

// Walks the blocks from sector 1. Ends at the used-sector count, at a sector
// without the magic, at a block length of 0, or at the end of the file; a
// block whose length overruns the file is kept (its listing ends at the file
// end) and ends the walk. `perBlock`, when given, is called after each block
// and may return false to stop.
BlockWalk walkBlocks(const th::RandomFile& f,
                     const std::function<bool(const BlockRef&)>& perBlock = {});

// Reads the block header at `headerSector` (sector number from the start of
// the data file); throws Error(Truncated) when the file ends before it.
TSDBlockHeader readBlockHeader(const th::RandomFile& f, std::uint32_t headerSector);

// Calls `perSector` with every data sector of the block (index 1 .. block
// length - 1, the sector's 512 bytes) in order, reading ahead in bulk. Stops
// at the end of the file or when `perSector` returns false. Returns the
// number of data sectors handed over.
std::uint32_t forEachDataSector(const th::RandomFile& f, std::uint32_t headerSector,
                                std::uint32_t blockLength,
                                const std::function<bool(std::uint32_t index, ByteSpan sector)>& perSector);

// Calls `perRecord` with every record of one data sector, in order.
void forEachRecord(ByteSpan sector, const std::function<void(const Record&, ByteSpan raw6)>& perRecord);

// Writes the transferred flag (byte 12) of the block header at
// `headerSector`: 1 for true, 0 for false; the rest of the sector is written
// back unchanged. A sector without the block magic is never written:
// Error(Format). The caller flushes the file.
void writeBlockRecordedFlag(th::RandomFile& f, std::uint32_t headerSector, bool value);
// The same, flushed at once.
void setDataBlockRecorded(th::RandomFile& f, std::uint32_t headerSector, bool value);

}  // namespace th::sdmap
