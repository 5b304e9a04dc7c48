/*
 * Reads a logger's database file for the reports. decodeReportHeader checks and decodes the
 * header, and ReportFile reads it once on construction, then serves the record slots that follow
 * it. Slot reads go through readSlotBytes, which zero-fills whatever the file cannot supply, and
 * readSlots decodes those bytes with slotRecord. The free functions pick a sensor's threshold
 * limits, map a range mask to its band and forward the minute tracker.
 */
#include "reports/reportfile.h"

#include <algorithm>
#include <array>
#include <limits>

#include "common/error.h"
#include "sdmap/records.h"
#include "sdmap/valuetext.h"

namespace th::reports {

ReportHeader decodeReportHeader(ByteSpan header, const std::string& path) {
    // A file shorter than the header throws before any field is read, and the error carries the
    // byte count actually received.
    if (header.size() < db::kHeaderSize)
        throw Error(ErrorCode::Truncated, "report.header-truncated", path,
                    static_cast<std::int64_t>(header.size()));
    ReportHeader h;
    h.productionMinute = db::productionMinute(header);
    h.fileVersion = db::fileVersion(header);
    h.fileVersionWord = le16(header, db::kFileVersionOffset);
    // Layouts 0 and 1 pass; any higher version throws, giving the version field's offset as the
    // position.
    if (h.fileVersion > 1)
        throw Error(ErrorCode::Unsupported, "report.file-version", path,
                    static_cast<std::int64_t>(db::kFileVersionOffset))
            .withValue(std::to_string(h.fileVersion));
    h.lines = db::decodeHeaderLines(header);
    return h;
}

ReportFile ReportFile::open(const std::string& path) {
    return ReportFile(PosixFile::open(path, PosixFile::Mode::Read));
}

ReportFile::ReportFile(std::unique_ptr<const RandomFile> file) : file_(std::move(file)) {
    // The buffer starts zeroed and only the n bytes actually read are passed on, so a short file
    // reaches the truncation check.
    std::array<std::uint8_t, db::kHeaderSize> bytes{};
    const std::size_t n = file_->readAt(0, bytes);
    header_ = decodeReportHeader(ByteSpan(bytes.data(), n), file_->path());
}

std::uint64_t ReportFile::slotCount() const {
    const std::uint64_t size = file_->size();
    // Rounds up so that a trailing partial slot counts: with 16-byte slots, a 552-byte file has 40
    // data bytes and (40 + 15) / 16 = 3 slots.
    return size > db::kHeaderSize ? (size - db::kHeaderSize + db::kRecordSize - 1) / db::kRecordSize : 0;
}

void ReportFile::readSlotBytes(std::uint64_t firstSlot, std::span<std::uint8_t> out) const {
    // Slots beyond any possible file position read as empty.
    constexpr std::uint64_t kLastSlot =
        (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - db::kHeaderSize) / db::kRecordSize;
    const std::size_t slots = out.size() / db::kRecordSize;
    std::size_t whole = 0;
    // The guard keeps header size plus slot offset from passing the largest int64 position; when
    // it fails, nothing is read and all of out is zeroed.
    if (firstSlot < kLastSlot && slots <= kLastSlot - firstSlot)
        whole = file_->readAt(db::kHeaderSize + firstSlot * db::kRecordSize, out) / db::kRecordSize;
    // Only whole slots are kept: reading 3 slots from that 552-byte file returns 40 bytes, so
    // whole = 2 and the third slot is zeroed.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(whole * db::kRecordSize), out.end(), std::uint8_t{0});
}

void ReportFile::readSlots(std::uint64_t firstSlot, std::span<THDFileRecord> out) const {
    std::vector<std::uint8_t> bytes(out.size() * db::kRecordSize);
    readSlotBytes(firstSlot, bytes);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = slotRecord(bytes.data() + i * db::kRecordSize);
}

std::vector<THDFileRecord> ReportFile::readSlots(std::uint64_t firstSlot, std::size_t count) const {
    std::vector<THDFileRecord> out(count);
    readSlots(firstSlot, out);
    return out;
}

LimitPair sensorLimits(const THDFileRecord& r, Sensor s) {
    // External limits sit in data[0] and data[1] and internal ones in data[2] and data[3], the
    // same positions sensorReading takes the sensors' values from.
    if (s == Sensor::External) return {r.data[0], r.data[1]};
    return {r.data[2], r.data[3]};
}

LimitPair bandOf(Quantity q, unsigned mask) {
    // Every band of both tables, worked out once: the logbook asks for two
    // bands per minute.
    using Table = std::array<LimitPair, 16>;
    // A function-local static, built on the first call and initialised once by C++ even with
    // concurrent callers; index 0 holds temperature and 1 humidity, as Quantity numbers them.
    static const std::array<Table, 2> bands = [] {
        std::array<Table, 2> t;
        for (int kind = 0; kind < 2; ++kind)
            for (unsigned m = 0; m < 16; ++m) {
                const sdmap::Bounds b = sdmap::rangeBounds(kind, m);
                t[static_cast<std::size_t>(kind)][m] = {b.low, b.high};
            }
        return t;
    }();
    // Only the low four bits select a band, so mask 0x13 reads band 3.
    return bands[q == Quantity::Temperature ? 0 : 1][mask & 0x0Fu];
}

void incCurrentMin(std::uint32_t& currentMin, std::uint8_t fileVersion, const THDFileRecord& dr,
                   std::uint32_t& minuteCounter) {
    // Passes on the record's minute and flags to the shared tracker.
    th::incCurrentMin(currentMin, fileVersion, dr.minute, dr.flags, minuteCounter);
}

}  // namespace th::reports
