#include "reports/daytable.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/error.h"
#include "common/textformat.h"
#include "common/timebase.h"
#include "sdmap/records.h"
#include "sdmap/valuetext.h"

namespace th::reports {

namespace {

// Date values of 0001-01-01 and of the day after 9999-12-31.
constexpr double kFirstDay = -693593.0;
constexpr double kDayAfterLast = 2958466.0;
// Slots read at a time: 32768 bytes.
constexpr std::size_t kChunkSlots = 2048;
// The version 1 walk looks back over a day's slots (1440 minutes and the
// hour slots) for the limits in force.
constexpr std::uint64_t kLookBack = 1488;
// How far back the version 1 walk follows a run of the day's minutes: a
// transfer stores consecutive minutes one after the other over the hour
// slots, so a run drifts back by two slots an hour (2^17 slots: years).
constexpr std::uint64_t kMaxDrift = std::uint64_t{1} << 17;

// Slot of minute m >= 0 in the file's layout (versions 0 and 1).
std::uint64_t slotOf(std::int64_t m, std::uint8_t fileVersion) {
    const auto u = static_cast<std::uint64_t>(m);
    return fileVersion == 1 ? u + 2 * (u / 60) : u;
}

// Reads slots in file order, 32768 bytes at a time; knows where the file
// ends (a slot that is not whole counts as past the end).
class SlotReader {
public:
    SlotReader(const ReportFile& file, std::uint64_t firstSlot)
        : file_(file), next_(firstSlot), buffer_(kChunkSlots) {}

    bool read(THDFileRecord& out) {
        if (pos_ == count_ && !refill()) return false;
        out = buffer_[pos_++];
        return true;
    }
    // The slot number of the record read last.
    std::uint64_t slot() const { return next_ - count_ + pos_ - 1; }

private:
    bool refill() {
        const std::uint64_t size = file_.size();
        const std::uint64_t slots = size > db::kHeaderSize ? (size - db::kHeaderSize) / db::kRecordSize : 0;
        if (next_ >= slots) return false;
        count_ = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSlots, slots - next_));
        file_.readSlots(next_, std::span<THDFileRecord>(buffer_.data(), count_));
        next_ += count_;
        pos_ = 0;
        return true;
    }

    const ReportFile& file_;
    std::uint64_t next_;
    std::vector<THDFileRecord> buffer_;
    std::size_t pos_ = 0;
    std::size_t count_ = 0;
};

// Limits of threshold records, whole units: external low, external high,
// internal low, internal high.
using Limits = std::array<int, 4>;

struct WalkState {
    bool thresholdMode = false;
    Limits temperature{};
    Limits humidity{};

    void take(const THDFileRecord& r, Limits& target) {
        for (std::size_t k = 0; k < 4; ++k) target[k] = r.data[k];
    }
};

// The first slot of the day's walk in a version 1 file: the record
// position of the first minute, or an earlier slot when the minutes from
// the first one on were stored before their own positions (a run of
// consecutive minutes that started on an earlier day). Threshold records
// inside such a run belong to it.
std::uint64_t firstSlotOfDay(const ReportFile& file, std::uint64_t nominal, std::int64_t start) {
    std::uint64_t first = nominal;
    const std::uint64_t limit = nominal > kMaxDrift ? nominal - kMaxDrift : 0;
    std::vector<THDFileRecord> chunk(kChunkSlots);
    for (std::uint64_t s = nominal; s > limit;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSlots, s - limit));
        file.readSlots(s - n, std::span<THDFileRecord>(chunk.data(), n));
        for (std::size_t k = n; k-- > 0;) {
            const THDFileRecord& r = chunk[k];
            if (r.isMeasurement() && r.minute >= start) first = s - n + k;
            else if (!r.isThreshold()) return first;
        }
        s -= n;
    }
    return first;
}

std::string cellOfMinute(std::int64_t m) {
    return dateTimeCell(static_cast<double>(m) / kMinutesPerDay + kDate2015);
}

std::string limitsLine(const std::string& opening, const THDFileRecord& r, const DayTableTexts& t) {
    return opening + thresholdText(r.data[0]) + t.limitsTo + thresholdText(r.data[1]) + t.limitsInternal +
           thresholdText(r.data[2]) + t.limitsTo + thresholdText(r.data[3]);
}

// Builds the data lines. The texts that repeat (the date of the day, the
// band texts) are made once; the line is written into one buffer.
class DataLineWriter {
public:
    DataLineWriter(const DayTableTexts& t, bool excelFormat) : t_(t), excel_(excelFormat) {
        for (std::size_t q = 0; q < 2; ++q)
            for (unsigned mask = 0; mask < 16; ++mask) {
                bandText_[q][mask] = " (" + sdmap::rangeText(static_cast<int>(q), mask) + ")";
                band_[q][mask] = bandOf(static_cast<Quantity>(q), mask);
            }
    }

    DayLine line(const THDFileRecord& r, const WalkState& s) {
        DayLine line;
        line.kind = DayLineKind::Data;
        line.minute = r.minute;
        std::string& text = line.text;
        text.reserve(112);
        // The date and time cell (dateTimeCell of the minute), then the tab
        // that only the form for Excel keeps.
        const std::uint32_t day = r.minute / kMinutesPerDay;
        if (day != day_ || date_.empty()) {
            day_ = day;
            date_ = shortDateText(static_cast<double>(day) + kDate2015);
        }
        const std::uint32_t inDay = r.minute % kMinutesPerDay;
        text += date_;
        text += ' ';
        appendTwoDigits(text, inDay / 60);
        text += ':';
        appendTwoDigits(text, inDay % 60);
        if (text.size() < 18) text.append(18 - text.size(), ' ');
        if (excel_) text += '\t';
        const auto external = static_cast<std::uint8_t>(r.range >> 8);
        const auto internal = static_cast<std::uint8_t>(r.range & 0xFF);
        bool out = false;
        out |= group(text, r.data[0], Quantity::Humidity, external, s, 0);
        out |= group(text, r.data[1], Quantity::Temperature, external, s, 0);
        out |= group(text, r.data[2], Quantity::Humidity, internal, s, 2);
        out |= group(text, r.data[3], Quantity::Temperature, internal, s, 2);
        text += (r.flags & db::kFlagControl) ? t_.controlOn : t_.controlOff;
        line.outOfRange = out;
        return line;
    }

private:
    static void appendTwoDigits(std::string& s, std::uint32_t v) {
        s += static_cast<char>('0' + v / 10 % 10);
        s += static_cast<char>('0' + v % 10);
    }

    // One value group: the value (dataToStr), then its band or limits in
    // brackets. Returns whether the value lies outside them (a value of 0
    // and a sensor whose range byte is 0 never do).
    bool group(std::string& line, int value, Quantity q, std::uint8_t rangeByte, const WalkState& s,
               std::size_t lowIndex) const {
        dataToStr(value, line);
        LimitPair bounds;
        if (s.thresholdMode) {
            const Limits& l = q == Quantity::Temperature ? s.temperature : s.humidity;
            bounds = {l[lowIndex], l[lowIndex + 1]};
            line += " (";
            line += thresholdPairText(bounds.low, bounds.high);
            line += ')';
        } else {
            const unsigned mask = maskOf(q, rangeByte);
            const auto k = static_cast<std::size_t>(q);
            bounds = band_[k][mask];
            line += bandText_[k][mask];
        }
        return value != 0 && rangeByte != 0 && (value > bounds.high * 10 || value < bounds.low * 10);
    }

    const DayTableTexts& t_;
    bool excel_;
    std::array<std::array<std::string, 16>, 2> bandText_;
    std::array<std::array<LimitPair, 16>, 2> band_;
    std::uint32_t day_ = 0;
    std::string date_;
};

DayLine plainLine(DayLineKind kind, std::string text) {
    DayLine l;
    l.kind = kind;
    l.text = std::move(text);
    return l;
}

}  // namespace

void checkTableDay(double day) {
    if (!std::isfinite(day) || day < kFirstDay || day >= kDayAfterLast)
        throw Error(ErrorCode::Range, "report.date-range").withValue(std::isfinite(day) ? formatFixed(day, 0) : "?");
}

DayTableEnd buildDayTable(const ReportFile& file, double day, const DayTableTexts& texts, bool excelFormat,
                          const DayLineSink& sink) {
    checkTableDay(day);
    const std::uint8_t version = file.fileVersion();
    WalkState s;

    // Minutes of the day as signed numbers: a day before 2015 starts below 0.
    const std::int64_t dayStart =
        (static_cast<std::int64_t>(std::floor(day)) - static_cast<std::int64_t>(kDate2015)) *
        static_cast<std::int64_t>(kMinutesPerDay);
    const std::int64_t end = dayStart + kMinutesPerDay - 1;
    const std::int64_t start = std::max<std::int64_t>({dayStart, 0, file.header().productionMinute});
    // The minute of the slot read last: an empty slot moves it on by one, a
    // measurement sets it to its own minute; the walk ends with the last
    // minute of the day.
    std::int64_t i = dayStart - 1;

    std::uint64_t walkStart = slotOf(start, version);
    if (version == 1) {
        walkStart = firstSlotOfDay(file, walkStart, start);
        const std::uint64_t from = walkStart > kLookBack ? walkStart - kLookBack : 0;
        SlotReader scan(file, from);
        THDFileRecord r;
        for (std::uint64_t n = from; n < walkStart && scan.read(r); ++n) {
            if (r.isMeasurement() && r.minute >= start) break;
            if (r.flags & db::kFlagTemperatureLimits) s.take(r, s.temperature);
            if (r.flags & db::kFlagHumidityLimits) {
                s.take(r, s.humidity);
                s.thresholdMode = true;
            }
        }
    }

    DataLineWriter writer(texts, excelFormat);
    SlotReader reader(file, walkStart);
    std::int64_t lastShown = start;
    bool gap = false;
    bool dataShown = false;
    while (i < end) {
        THDFileRecord r;
        if (!reader.read(r)) {
            sink(plainLine(DayLineKind::EndOfFile, std::string(kEndOfFileLine)));
            return DayTableEnd::EndOfFile;
        }
        if (r.minute == 0) {
            gap = true;
            // The two slots after each hour of version 1 stand for no minute.
            if (version != 1 || reader.slot() % 62 < 60) ++i;
            continue;
        }
        // A gap line only where minutes are missing: in version 1 empty slots
        // also lie between a run stored before its positions and the next.
        if (gap && r.flags < 2) {
            gap = false;
            if (static_cast<std::int64_t>(r.minute) > lastShown + (dataShown ? 1 : 0)) {
                const std::string text = texts.gapFrom + cellOfMinute(lastShown) + texts.gapTo +
                                         cellOfMinute(static_cast<std::int64_t>(r.minute) - 1) + texts.gapMissing;
                if (dataShown && !sink(plainLine(DayLineKind::Blank, std::string(kBlankLine))))
                    return DayTableEnd::Stopped;
                if (!sink(plainLine(DayLineKind::Gap, text))) return DayTableEnd::Stopped;
                if (!sink(plainLine(DayLineKind::Blank, std::string(kBlankLine)))) return DayTableEnd::Stopped;
            }
        }
        if (r.flags & db::kFlagTemperatureLimits) {
            s.thresholdMode = true;
            s.take(r, s.temperature);
            if (!sink(plainLine(DayLineKind::TemperatureLimits, limitsLine(texts.temperatureLimits, r, texts))))
                return DayTableEnd::Stopped;
            continue;
        }
        if (r.flags & db::kFlagHumidityLimits) {
            s.thresholdMode = true;
            s.take(r, s.humidity);
            if (!sink(plainLine(DayLineKind::HumidityLimits, limitsLine(texts.humidityLimits, r, texts))))
                return DayTableEnd::Stopped;
            continue;
        }
        if (r.flags < 2) i = r.minute;
        const bool goOn = sink(writer.line(r, s));
        lastShown = r.minute;
        dataShown = true;
        if (!goOn) return DayTableEnd::Stopped;
    }
    return DayTableEnd::Complete;
}

std::vector<DayLine> dayTableLines(const ReportFile& file, double day, const DayTableTexts& texts,
                                   bool excelFormat) {
    std::vector<DayLine> lines;
    buildDayTable(file, day, texts, excelFormat, [&](const DayLine& l) {
        lines.push_back(l);
        return true;
    });
    return lines;
}

}  // namespace th::reports
