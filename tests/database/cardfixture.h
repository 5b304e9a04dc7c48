/*
 * buildCard turns a list of BlockSpec into the file's bytes, and the small helpers above it encode
 * single records with the sdmap encoders. Each block gets a header sector followed by its data
 * sectors at 85 records per sector, rounded up and never fewer than one. The header's start and
 * end times use putStamp's day-and-minute packing. BlockSpec's defaults describe logger
 * TH________001234, produced 23.08.2019, with a block starting 01.09.2019 10:00.
 */
#pragma once
// A card's data file built record by record: the header sector with the
// signature and the used-sector count, then blocks whose records the test
// chooses exactly.
#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "sdmap/records.h"

namespace dbtest {

using th::sdmap::RecordKind;

// Reorders the arguments into the rhInt, tInt, rhExt, tExt order that encodeMeasurement takes, and
// passes control through.
inline std::uint64_t meas(int tInt, int rhInt = 500, int tExt = 0, int rhExt = 0, bool control = false) {
    return th::sdmap::encodeMeasurement({rhInt, tInt, rhExt, tExt}, control);
}
inline std::uint64_t mark(std::uint32_t minute, std::uint16_t ranges = 0x2424) {
    return th::sdmap::encodeMark(RecordKind::TimeMark, minute, ranges, false);
}
// The encoder takes the limits high before low and external before internal, so the arguments are
// reversed into that order.
inline std::uint64_t tempLimits(int intLow, int intHigh, int extLow = -110, int extHigh = -110) {
    return th::sdmap::encodeLimits(RecordKind::TemperatureLimits, {extHigh, extLow, intHigh, intLow}, false);
}
inline std::uint64_t humLimits(int intLow, int intHigh, int extLow = -110, int extHigh = -110) {
    return th::sdmap::encodeLimits(RecordKind::HumidityLimits, {extHigh, extLow, intHigh, intLow}, false);
}

// 2019-08-23 00:00 and 2019-09-01 10:00.
inline constexpr std::uint32_t kProduction = 2440800;
// Day 1704 plus ten hours: 1704 * 1440 + 600.
inline constexpr std::uint32_t kSep1At10 = 2454360;

struct BlockSpec {
    // Ten prefix bytes (shorter is padded with zeros) and six digit bytes.
    std::string prefix = "TH";
    // Each byte holds one digit's value. Bytes 0 0 1 2 3 4 give TH________001234 in the tests,
    // just as 0 0 0 0 0 9 give TH________000009.
    std::string digits = std::string("\0\0\x01\x02\x03\x04", 6);
    // Each byte's two hex digits stand for two decimal digits: 20 19 08 23 is 23.08.2019.
    std::uint8_t prod[4] = {0x20, 0x19, 0x08, 0x23};
    bool externalSensor = true;
    std::uint8_t version = 0;
    bool marked = false;
    std::uint32_t startMinute = kSep1At10;
    // The default block spans one day, 1440 minutes.
    std::uint32_t endMinute = kSep1At10 + 1440;
    std::vector<std::uint64_t> records;
};

inline void putStamp(th::MutableByteSpan s, std::size_t off, std::uint32_t minute) {
    // Packs the minute number as day << 11 | minute of day into six big-endian bytes; 11 bits hold
    // up to 2047, which covers 0 to 1439. For kSep1At10 that is 1704 << 11 | 600.
    th::putBE48(s, off, (static_cast<std::uint64_t>(minute / 1440) << 11) | (minute % 1440));
}

inline std::vector<std::uint8_t> buildCard(const std::vector<BlockSpec>& blocks) {
    std::vector<std::uint8_t> file(512);
    const std::string sig(th::card::kFileSignature);
    std::copy(sig.begin(), sig.end(), file.begin());
    std::uint32_t used = 0;
    for (const auto& b : blocks) {
        const std::uint32_t dataSectors =
            std::max<std::uint32_t>(1, static_cast<std::uint32_t>((b.records.size() + 84) / 85));
        const std::size_t at = file.size();
        // The new bytes are zero, so every header field left unset here reads as zero.
        file.resize(at + 512 * (1 + dataSectors));
        th::MutableByteSpan h(file.data() + at, 512);
        th::putLE32(h, 0, th::sdmap::kBlockMagic);
        // Two per data sector plus six per record: four records in one sector give 2 + 24 = 26.
        th::putLE32(h, 4, 2 * dataSectors + 6 * static_cast<std::uint32_t>(b.records.size()));
        // The count of sectors the block takes, its header sector included.
        th::putLE32(h, 8, 1 + dataSectors);
        h[12] = b.marked ? 1 : 0;
        // At most ten prefix bytes are copied; the rest of bytes 16 to 25 stays zero.
        for (std::size_t i = 0; i < b.prefix.size() && i < 10; ++i) h[16 + i] = static_cast<std::uint8_t>(b.prefix[i]);
        for (std::size_t i = 0; i < 6; ++i) h[26 + i] = static_cast<std::uint8_t>(b.digits[i]);
        for (int i = 0; i < 4; ++i) h[44 + i] = b.prod[i];
        // Internal sensor TS________000017, produced 01/07/2019.
        h[48] = 'T'; h[49] = 'S'; h[62] = 1; h[63] = 7;
        h[64] = 0x20; h[65] = 0x19; h[66] = 0x07; h[67] = 0x01;
        if (b.externalSensor) {
            h[80] = 'T'; h[81] = 'S'; h[94] = 1; h[95] = 8;
            h[96] = 0x20; h[97] = 0x19; h[98] = 0x07; h[99] = 0x02;
        }
        putStamp(h, 112, b.startMinute);
        putStamp(h, 128, b.endMinute);
        h[496] = b.version;
        for (std::size_t r = 0; r < b.records.size(); ++r) {
            // Record r goes to data sector r / 85 at slot r % 85; the + 1 skips the block's header
            // sector.
            th::MutableByteSpan sector(file.data() + at + 512 * (1 + r / 85), 512);
            th::sdmap::putRecord(sector, r % 85, b.records[r]);
        }
        used += 1 + dataSectors;
    }
    // The file header's count covers every block sector after that header.
    th::putLE32(file, 496, used);
    return file;
}

}  // namespace dbtest
