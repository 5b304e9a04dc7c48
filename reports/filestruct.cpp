#include "reports/filestruct.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/bytes.h"
#include "common/textformat.h"
#include "common/timebase.h"
#include "database/thdfile.h"

namespace th::reports {

namespace {

// Bytes read at a time.
constexpr std::size_t kBlockBytes = 1 << 20;
constexpr std::size_t kBlockSlots = kBlockBytes / db::kRecordSize;
// The last minute of 9999-12-31: dates beyond it are not shown as dates.
constexpr std::uint64_t kLastShownMinute = (2958466ull - 42005ull) * kMinutesPerDay - 1;

// The minute field of the slot at p (16 bytes the caller has made sure of).
std::uint32_t minuteOf(const std::uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t m;
        std::memcpy(&m, p, sizeof m);
        return m;
    }
    return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t slotPosition(std::uint64_t slot) { return db::kHeaderSize + slot * db::kRecordSize; }

// Collects the runs from the slots handed to it in file order.
class RunCollector {
public:
    explicit RunCollector(FileStructure& s) : s_(s) {}

    // An empty slot.
    void empty() { open_ = false; }
    // A slot with a minute; false when the list is full.
    bool slot(std::uint64_t i, std::uint32_t minute) {
        if (open_ && i == s_.runs.back().lastSlot + 1) {
            s_.runs.back().lastSlot = i;
            s_.runs.back().lastMinute = minute;
            return true;
        }
        if (s_.runs.size() >= kMaxSlotRuns) {
            s_.runsCut = true;
            return false;
        }
        s_.runs.push_back({i, i, minute, minute});
        open_ = true;
        return true;
    }

private:
    FileStructure& s_;
    bool open_ = false;
};

// The date and time of a minute number, as the table cells show it.
std::string minuteCell(std::uint64_t m) {
    if (m > kLastShownMinute) {
        std::string t = "#" + std::to_string(m);
        if (t.size() < 18) t.append(18 - t.size(), ' ');
        return t;
    }
    return dateTimeCell(static_cast<double>(m) / kMinutesPerDay + kDate2015);
}

// A stored date value; one that is no date of the years 1 to 9999 (a
// foreign or damaged header) is shown as the number it is.
std::string dateValueCell(double d) {
    if (std::isfinite(d) && d >= -693593.0 && d < 2958466.0) return dateTimeCell(d);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%g", d);
    std::string t = buf;
    if (t.size() < 18) t.append(18 - t.size(), ' ');
    return t;
}

// Header text with its control characters (a damaged header) made visible,
// so that every line stays one line.
std::string printable(std::string s) {
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = '?';
    return s;
}

}  // namespace

FileStructure readFileStructure(const RandomFile& file, const DataRegions& regions) {
    FileStructure s;
    s.size = file.size();
    db::HeaderBytes header{};
    file.readAt(0, header);
    s.lines = db::decodeHeaderLines(header);
    s.lines.resize(db::kHeaderLineCount);
    s.productionMinute = db::productionMinute(header);
    s.lastWrite = db::lastWriteAccess(header);
    s.fileVersion = db::fileVersion(header);

    RunCollector runs(s);
    std::uint64_t slots = s.size > db::kHeaderSize ? (s.size - db::kHeaderSize) / db::kRecordSize : 0;
    std::vector<std::uint8_t> block(kBlockBytes);
    std::uint64_t pos = 0;
    bool full = false;
    while (pos < slots && !full) {
        // The slots [from, to) that may hold data.
        std::uint64_t from = pos;
        std::uint64_t to = slots;
        if (regions) {
            const auto region = regions(slotPosition(pos));
            if (!region) break;
            const auto [b, e] = *region;
            if (b > slotPosition(pos)) from = std::min(slots, (b - db::kHeaderSize) / db::kRecordSize);
            to = e > slotPosition(from)
                     ? std::min(slots, (e - db::kHeaderSize + db::kRecordSize - 1) / db::kRecordSize)
                     : from;
            if (to <= from) {  // a region that makes no sense: read the rest
                from = pos;
                to = slots;
            }
        }
        std::uint64_t at = from;
        while (at < to && !full) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSlots, to - at));
            const std::size_t got =
                file.readAt(slotPosition(at), MutableByteSpan(block.data(), want * db::kRecordSize));
            const std::size_t whole = got / db::kRecordSize;
            // Most slots are empty: only the minute field is looked at.
            const std::uint8_t* p = block.data();
            for (std::size_t k = 0; k < whole; ++k, p += db::kRecordSize) {
                const std::uint32_t minute = minuteOf(p);
                if (minute == 0) {
                    runs.empty();
                } else if (!runs.slot(at + k, minute)) {
                    full = true;
                    break;
                }
            }
            at += whole;
            if (whole < want) {  // the file got shorter while it was read
                to = slots = at;
                break;
            }
        }
        pos = to;
    }
    return s;
}

FileStructure readFileStructure(const std::string& path) {
    PosixFile opened(path, PosixFile::Mode::Read);
    const int fd = opened.fd();
    const auto file = PosixFile::wrap(std::move(opened));
    const DataRegions regions = [fd](std::uint64_t from) -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
        constexpr auto kAll = std::numeric_limits<std::uint64_t>::max();
        const off_t b = ::lseek(fd, static_cast<off_t>(from), SEEK_DATA);
        if (b < 0) {
            if (errno == ENXIO) return std::nullopt;  // only a hole follows
            return std::pair{from, kAll};             // the file system cannot tell
        }
        const off_t e = ::lseek(fd, b, SEEK_HOLE);
        if (e < 0) return std::pair{static_cast<std::uint64_t>(b), kAll};
        return std::pair{static_cast<std::uint64_t>(b), static_cast<std::uint64_t>(e)};
    };
    return readFileStructure(*file, regions);
}

std::uint64_t logicalMinute(std::uint64_t slot, std::uint8_t fileVersion) {
    if (fileVersion != 1) return slot;
    const std::uint64_t hour = slot / 62;
    const std::uint64_t inHour = slot % 62;
    return hour * 60 + std::min<std::uint64_t>(inHour, 59);
}

std::vector<std::string> fileStructLines(const FileStructure& s, const FileStructTexts& t) {
    auto line = [&](std::size_t n) { return printable(n < s.lines.size() ? s.lines[n] : std::string()); };
    std::vector<std::string> out = {
        t.number + line(db::kLineNumber),
        t.productionDate + line(db::kLineProductionDate) + ", " + t.dateCopy + min2str(s.productionMinute),
        " ",
        t.location + line(db::kLineLocation),
        t.company + line(db::kLineCompany),
        t.person + line(db::kLinePerson),
        " ",
        t.internalSensor,
        t.sensorNumber + line(db::kLineInternalSensor),
        t.sensorDate + line(db::kLineInternalSensorDate),
        " ",
        t.externalSensor,
        t.sensorNumber + line(db::kLineExternalSensor),
        t.sensorDate + line(db::kLineExternalSensorDate),
        " ",
        t.lastWrite + dateValueCell(s.lastWrite),
        t.fileSize + decimal(static_cast<std::int64_t>(std::min<std::uint64_t>(
                         s.size, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))),
        " ",
    };
    auto slotLine = [&](const std::string& title, std::uint64_t slot, std::uint32_t minute) {
        return title + "\t" + t.logical + minuteCell(logicalMinute(slot, s.fileVersion)) + t.physical +
               minuteCell(minute) + t.address + "0x" + hexUpper(slotPosition(slot), 8);
    };
    out.reserve(out.size() + 3 * s.runs.size() + 1);
    for (const SlotRun& r : s.runs) {
        out.push_back(slotLine(t.runStart, r.firstSlot, r.firstMinute));
        out.push_back(slotLine(t.runEnd, r.lastSlot, r.lastMinute));
        out.emplace_back(" ");
    }
    if (s.runsCut) out.push_back(t.runsCut);
    return out;
}

}  // namespace th::reports
