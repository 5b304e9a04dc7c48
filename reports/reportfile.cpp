#include "reports/reportfile.h"

#include <algorithm>
#include <array>
#include <limits>

#include "common/error.h"
#include "sdmap/records.h"
#include "sdmap/valuetext.h"

namespace th::reports {

ReportHeader decodeReportHeader(ByteSpan header, const std::string& path) {
    if (header.size() < db::kHeaderSize)
        throw Error(ErrorCode::Truncated, "report.header-truncated", path,
                    static_cast<std::int64_t>(header.size()));
    ReportHeader h;
    h.productionMinute = db::productionMinute(header);
    h.fileVersion = db::fileVersion(header);
    h.fileVersionWord = le16(header, db::kFileVersionOffset);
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
    std::array<std::uint8_t, db::kHeaderSize> bytes{};
    const std::size_t n = file_->readAt(0, bytes);
    header_ = decodeReportHeader(ByteSpan(bytes.data(), n), file_->path());
}

void ReportFile::readSlots(std::uint64_t firstSlot, std::span<THDFileRecord> out) const {
    std::fill(out.begin(), out.end(), THDFileRecord{});
    if (out.empty()) return;
    // Slots beyond any possible file position read as empty.
    constexpr std::uint64_t kLastSlot = (std::numeric_limits<std::int64_t>::max() - db::kHeaderSize) / db::kRecordSize;
    if (firstSlot >= kLastSlot || out.size() > kLastSlot - firstSlot) return;
    const std::uint64_t offset = db::kHeaderSize + firstSlot * db::kRecordSize;
    buffer_.resize(out.size() * db::kRecordSize);
    const std::size_t got = file_->readAt(offset, buffer_);
    const std::size_t whole = got / db::kRecordSize;
    for (std::size_t i = 0; i < whole; ++i)
        out[i] = THDFileRecord::decode(ByteSpan(buffer_.data() + i * db::kRecordSize, db::kRecordSize));
}

std::vector<THDFileRecord> ReportFile::readSlots(std::uint64_t firstSlot, std::size_t count) const {
    std::vector<THDFileRecord> out(count);
    readSlots(firstSlot, out);
    return out;
}

SensorReading sensorReading(const THDFileRecord& r, Sensor s) {
    if (s == Sensor::External)
        return {r.data[0], r.data[1], static_cast<std::uint8_t>(r.range >> 8)};
    return {r.data[2], r.data[3], static_cast<std::uint8_t>(r.range & 0xFF)};
}

LimitPair sensorLimits(const THDFileRecord& r, Sensor s) {
    if (s == Sensor::External) return {r.data[0], r.data[1]};
    return {r.data[2], r.data[3]};
}

LimitPair bandOf(Quantity q, unsigned mask) {
    const sdmap::Bounds b = sdmap::rangeBounds(static_cast<int>(q), mask & 0x0Fu);
    return {b.low, b.high};
}

void incCurrentMin(std::uint32_t& currentMin, std::uint8_t fileVersion, const THDFileRecord& dr,
                   std::uint32_t& minuteCounter) {
    th::incCurrentMin(currentMin, fileVersion, dr.minute, dr.flags, minuteCounter);
}

}  // namespace th::reports
