#pragma once
// The database file of one logger ("<logger number>.THD"): a 512-byte header
// (eleven Windows-1251 text lines, then the production minute, the last write
// access, the record layout version) followed by one 16-byte record slot per
// minute since 2015-01-01, addressed directly by the minute number.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace th::db {

inline constexpr std::size_t kHeaderSize = 512;
inline constexpr std::size_t kTextAreaSize = 480;
inline constexpr std::size_t kProductionMinuteOffset = 480;
inline constexpr std::size_t kLastWriteOffset = 484;
inline constexpr std::size_t kFileVersionOffset = 496;
inline constexpr std::size_t kRecordSize = 16;
inline constexpr std::size_t kHeaderLineCount = 11;
// Location, organisation and responsible person are cut to this many
// characters.
inline constexpr std::size_t kFreeTextMax = 64;
// A date line is DD.MM.YYYY.
inline constexpr std::size_t kDateLineLength = 10;
inline constexpr std::string_view kDbExtension = ".THD";

using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;

// Index of each text line of the header (0-based).
enum HeaderLine : std::size_t {
    kLineNumber = 0,          // logger number, 16 characters
    kLineProductionDate,      // DD/MM/YYYY
    kLineLocation,            // free text
    kLineCompany,             // free text
    kLinePerson,              // free text
    kLineInternalSensor,      // sensor number or sdmap::kAbsentNumber
    kLineInternalSensorDate,  // DD/MM/YYYY
    kLineExternalSensor,      // sensor number or sdmap::kAbsentNumber
    kLineExternalSensorDate,  // DD/MM/YYYY
    kLineFirstDate,           // DD.MM.YYYY, first day with data
    kLineLastDate,            // DD.MM.YYYY, last day with data
};

// One record slot. A slot with flags >= 2 is a threshold record, one with
// flags 0 or 1 and a non-zero minute a measurement, anything else empty.
struct THDFileRecord {
    std::uint32_t minute = 0;
    std::uint16_t range = 0;
    // Measurement: external humidity, external temperature, internal
    // humidity, internal temperature in tenths. Threshold record: external
    // low, external high, internal low, internal high in whole units
    // (sdmap::kThresholdNotSet = not set).
    std::array<std::int16_t, 4> data{};
    std::uint8_t flags = 0;
    std::uint8_t reserved = 0;

    bool isThreshold() const { return flags >= 2; }
    bool isMeasurement() const { return flags < 2 && minute != 0; }
    bool isEmpty() const { return flags < 2 && minute == 0; }

    void encode(MutableByteSpan out16) const;
    // The same into 16 bytes the caller has made sure of.
    void encodeTo(std::uint8_t* out) const;
    static THDFileRecord decode(ByteSpan in16);
    friend bool operator==(const THDFileRecord&, const THDFileRecord&) = default;
};

// Runs once per record of a transfer: kept inline.
inline void THDFileRecord::encodeTo(std::uint8_t* p) const {
    if constexpr (std::endian::native == std::endian::little) {
        // The fields in memory are already in file order and byte order.
        std::memcpy(p, &minute, 4);
        std::memcpy(p + 4, &range, 2);
        std::memcpy(p + 6, data.data(), 8);
        p[14] = flags;
        p[15] = reserved;
        return;
    }
    auto put16 = [&p](std::uint16_t v) {
        *p++ = static_cast<std::uint8_t>(v);
        *p++ = static_cast<std::uint8_t>(v >> 8);
    };
    put16(static_cast<std::uint16_t>(minute));
    put16(static_cast<std::uint16_t>(minute >> 16));
    put16(range);
    for (std::int16_t d : data) put16(static_cast<std::uint16_t>(d));
    *p++ = flags;
    *p = reserved;
}

// Flags bits.
inline constexpr std::uint8_t kFlagControl = 1;
inline constexpr std::uint8_t kFlagTemperatureLimits = 2;
inline constexpr std::uint8_t kFlagHumidityLimits = 4;

// Byte position of the record of minute m. Version 1 follows every hour with
// two slots for threshold records; an unknown version gives 512.
std::uint64_t recordOffset(std::uint32_t m, std::uint8_t fileVersion);
// Bytes after the header that a file needs before the records up to minute m
// are written (version 1 adds the hour slots and 200 spare slots).
std::uint64_t requiredDataLength(std::uint32_t m, std::uint8_t fileVersion);

// The position right after the ninth line feed within the text area, where
// the first date line starts; nothing when the header has fewer line feeds
// or the two date lines would not fit into the text area.
std::optional<std::size_t> dateLinesPosition(ByteSpan header);

// The eleven text lines (UTF-8) of a header: the text area up to its first
// zero byte, decoded from Windows-1251 and split at CR LF; missing lines are
// empty.
std::vector<std::string> decodeHeaderLines(ByteSpan header);

// The text area for the given lines (UTF-8): each line in Windows-1251
// followed by CR LF, zeros after the last one. Lines 3 to 5 are cut to 64
// characters; should the lines still not fit (a foreign header), the longest
// lines are shortened until they do, so nothing is ever placed past byte 479.
std::array<std::uint8_t, kTextAreaSize> encodeHeaderText(const std::vector<std::string>& lines);

// The ten-character text of a date line; Error(Range, "db.date-line") for a
// date that does not give DD.MM.YYYY.
std::string dateLineText(double dateValue);

// Header fields.
std::uint32_t productionMinute(ByteSpan header);
std::uint8_t fileVersion(ByteSpan header);
double lastWriteAccess(ByteSpan header);

// Whether a logger number can name a database file: printable ASCII, none of
// the characters that separate folders or are not allowed in file names, no
// "..". A number that fails must never open or create a file.
bool isSafeLoggerNumber(std::string_view number);
// The one place that names a logger's database file: dataDir + "/" + number
// + ".THD"; nothing for an unsafe number.
std::optional<std::string> tryDbFilePath(const std::string& dataDir, std::string_view number);
// The same; throws Error(Invalid, "db.unsafe-number") for an unsafe number.
std::string dbFilePath(const std::string& dataDir, std::string_view number);

}  // namespace th::db
