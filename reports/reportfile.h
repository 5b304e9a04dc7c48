#pragma once
// A logger's database file as the reports read it: opened for reading only,
// its header fields, its record slots read back in large pieces, and what a
// report takes from a slot (the selected sensor's values, its range byte and
// bands, threshold limits).
//
// Reports never write a database file: the file is reached through
// RandomFile::readAt alone. Slots past the end of the file and holes read as
// empty slots.
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "database/thdfile.h"
#include "sdmap/records.h"

namespace th::reports {

using db::THDFileRecord;

// The sensor choice of the report controls: item 0 internal, item 1 external.
enum class Sensor : std::uint8_t { Internal = 0, External = 1 };

// The two quantities, numbered as rangeBounds numbers its tables.
enum class Quantity : std::uint8_t { Temperature = 0, Humidity = 1 };

// Header fields the reports read.
struct ReportHeader {
    std::uint32_t productionMinute = 0;  // bytes 480-483: no record before it counts
    std::uint8_t fileVersion = 0;        // byte 496, the record layout (0 or 1)
    std::uint16_t fileVersionWord = 0;   // bytes 496-497 read as one 16-bit value
    std::vector<std::string> lines;      // the eleven header lines (UTF-8)
    // Header line 1: the logger number, printed as the serial number.
    const std::string& loggerNumber() const { return lines.at(db::kLineNumber); }
};

// Decodes the 512 header bytes; Error(Unsupported, "report.file-version")
// for a record layout other than 0 and 1.
ReportHeader decodeReportHeader(ByteSpan header512, const std::string& path);

class ReportFile {
public:
    // Opens the file for reading only and reads its header. Errors: the
    // platform's (key "system") when the file cannot be opened or read;
    // Truncated "report.header-truncated" when the file is shorter than its
    // header; Unsupported "report.file-version" for an unknown layout.
    static ReportFile open(const std::string& path);
    // The same over a file already opened (a test's wrapper); only readAt
    // and size are ever called.
    explicit ReportFile(std::unique_ptr<const RandomFile> file);

    ReportFile(ReportFile&&) noexcept = default;
    ReportFile& operator=(ReportFile&&) noexcept = default;

    const std::string& path() const { return file_->path(); }
    const ReportHeader& header() const { return header_; }
    std::uint8_t fileVersion() const { return header_.fileVersion; }
    std::uint64_t size() const { return file_->size(); }

    // The number of slots the file holds, the last one possibly partial.
    std::uint64_t slotCount() const;

    // Reads the bytes of the slots firstSlot, firstSlot + 1, ... into `out`
    // (a whole number of slots) with one read; slots past the end of the
    // file, and a partial last slot, come back as zeros (empty slots).
    void readSlotBytes(std::uint64_t firstSlot, std::span<std::uint8_t> out) const;
    // The same, decoded.
    void readSlots(std::uint64_t firstSlot, std::span<THDFileRecord> out) const;
    std::vector<THDFileRecord> readSlots(std::uint64_t firstSlot, std::size_t count) const;

private:
    std::unique_ptr<const RandomFile> file_;
    ReportHeader header_;
};

// The record of the 16 slot bytes at p, which the caller has made sure of
// (the walk over a page decodes every slot it reads).
inline THDFileRecord slotRecord(const std::uint8_t* p) {
    THDFileRecord r;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&r.minute, p, 4);
        std::memcpy(&r.range, p + 4, 2);
        std::memcpy(r.data.data(), p + 6, 8);
        r.flags = p[14];
        r.reserved = p[15];
    } else {
        r = THDFileRecord::decode(ByteSpan(p, db::kRecordSize));
    }
    return r;
}

// Slot number (from the first slot after the header) of byte position
// `offset` >= 512, and of the record of minute m in a layout.
inline std::uint64_t slotAt(std::uint64_t offset) { return (offset - db::kHeaderSize) / db::kRecordSize; }
inline std::uint64_t slotOfMinute(std::uint32_t m, std::uint8_t fileVersion) {
    return slotAt(db::recordOffset(m, fileVersion));
}

// What a measurement gives for the selected sensor: humidity and
// temperature in tenths, and the sensor's range byte (humidity mask in the
// upper four bits, temperature mask in the lower four).
struct SensorReading {
    int humidity = 0;
    int temperature = 0;
    std::uint8_t rangeByte = 0;
};
inline SensorReading sensorReading(const THDFileRecord& r, Sensor s) {
    if (s == Sensor::External) return {r.data[0], r.data[1], static_cast<std::uint8_t>(r.range >> 8)};
    return {r.data[2], r.data[3], static_cast<std::uint8_t>(r.range & 0xFF)};
}

inline unsigned temperatureMask(std::uint8_t rangeByte) { return rangeByte & 0x0Fu; }
inline unsigned humidityMask(std::uint8_t rangeByte) { return static_cast<unsigned>(rangeByte) >> 4; }
inline unsigned maskOf(Quantity q, std::uint8_t rangeByte) {
    return q == Quantity::Temperature ? temperatureMask(rangeByte) : humidityMask(rangeByte);
}

// The limits a threshold record sets for the selected sensor, in whole
// degrees or percent (sdmap::kThresholdNotSet = not set). Which quantity they are
// for is told by the record's flags (db::kFlagTemperatureLimits,
// db::kFlagHumidityLimits).
struct LimitPair {
    int low = 0;
    int high = 0;
    bool set() const { return low != sdmap::kThresholdNotSet && high != sdmap::kThresholdNotSet; }
    friend bool operator==(const LimitPair&, const LimitPair&) = default;
};
LimitPair sensorLimits(const THDFileRecord& thresholdRecord, Sensor s);

// The band of a 4-bit mask in whole units (rangeBounds of the map's
// decoders); mask 0 gives (0, 0).
LimitPair bandOf(Quantity q, unsigned mask);

// The minute tracker of the record walk, advanced after every slot read.
void incCurrentMin(std::uint32_t& currentMin, std::uint8_t fileVersion, const THDFileRecord& dr,
                   std::uint32_t& minuteCounter);

}  // namespace th::reports
