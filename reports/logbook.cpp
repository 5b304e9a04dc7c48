#include "reports/logbook.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "common/error.h"
#include "common/timebase.h"

namespace th::reports {

namespace {

// Date values of 0001-01-01 and 9999-12-31.
constexpr double kFirstDate = -693593.0;
constexpr double kLastDate = 2958465.0;

constexpr std::int64_t kHalfDay = kMinutesPerDay / 2;

// Slots read at a time around the page: a half-day.
constexpr std::uint64_t kChunkSlots = 720;
// How far the walk follows a page's records beyond its nominal slots, in
// chunks on each side. A version 1 run drifts back by two slots an hour
// (consecutive minutes are stored one after the other over the hour
// slots), so even a run of a year stays within this.
constexpr int kMaxExtraChunks = 64;

double checkedDay(double d) {
    if (!std::isfinite(d) || d < kFirstDate || d >= kLastDate + 1) {
        Error e(ErrorCode::Range, "report.date-range");
        if (std::isfinite(d) && std::fabs(d) < 1e15) e.withValue(std::to_string(static_cast<long long>(d)));
        throw e;
    }
    return std::trunc(d);
}

// Running state of the walk over one page's slots.
struct PeriodSums {
    std::int64_t sumTemperature = 0;
    std::int64_t sumHumidity = 0;
    std::uint32_t count = 0;
    bool temperatureChanged = false;
    bool humidityChanged = false;
    bool temperatureAlarm = false;
    bool humidityAlarm = false;
    bool control = false;
    // The state as it stood after the period's last measurement.
    std::uint8_t temperatureNibble = 0;
    std::uint8_t humidityNibble = 0;
    LimitPair temperatureLimits, humidityLimits;
    bool temperatureValid = false;
    bool humidityValid = false;
    bool thresholdMode = false;
};

struct QuantityState {
    LimitPair limits;          // from threshold records
    bool valid = false;        // limits (threshold mode) or band (range mode) usable
    std::uint8_t prevNibble = 15;
    LimitPair prevLimits;
};

class PageWalk {
public:
    PageWalk(Sensor sensor, std::int64_t dayStart, std::int64_t lo, std::int64_t hi, std::size_t periods)
        : sensor_(sensor), dayStart_(dayStart), lo_(lo), hi_(hi), seen_(static_cast<std::size_t>(hi - lo)),
          sums_(periods) {
        for (unsigned m = 0; m < 16; ++m) {
            bands_[0][m] = bandOf(Quantity::Temperature, m);
            bands_[1][m] = bandOf(Quantity::Humidity, m);
        }
    }

    bool inPage(const THDFileRecord& r) const { return r.isMeasurement() && r.minute >= lo_ && r.minute < hi_; }

    // Takes one slot in file order. A threshold record counts where
    // `applies` says it belongs to the page, or after the page's first
    // measurement. Returns whether the slot holds a measurement of the page.
    bool add(const THDFileRecord& r, bool applies) {
        if (r.isThreshold()) {
            if (applies || counted_) threshold(r);
            return false;
        }
        if (!inPage(r)) return false;
        const std::size_t at = static_cast<std::size_t>(r.minute - lo_);
        if (seen_[at]) return true;  // a minute stored twice counts once
        seen_[at] = 1;
        measurement(r, sums_[static_cast<std::size_t>((r.minute - dayStart_) / kHalfDay)]);
        return true;
    }

    std::vector<PeriodEntry> entries() const;

private:
    void threshold(const THDFileRecord& r) {
        const LimitPair l = sensorLimits(r, sensor_);
        if (r.flags & db::kFlagTemperatureLimits) {
            t_.limits = l;
            t_.valid = l.set();
        }
        if (r.flags & db::kFlagHumidityLimits) {
            h_.limits = l;
            h_.valid = l.set();
            thresholdMode_ = true;
        }
        // The control flag of a threshold record counts for the period of
        // the measurement that follows it.
        if (r.flags & db::kFlagControl) pendingControl_ = true;
    }

    void measurement(const THDFileRecord& r, PeriodSums& p) {
        ++counted_;
        if ((r.flags & db::kFlagControl) || pendingControl_) p.control = true;
        pendingControl_ = false;
        const SensorReading v = sensorReading(r, sensor_);
        p.sumTemperature += v.temperature;
        p.sumHumidity += v.humidity;
        ++p.count;
        std::uint8_t tNibble = static_cast<std::uint8_t>(temperatureMask(v.rangeByte));
        std::uint8_t hNibble = static_cast<std::uint8_t>(humidityMask(v.rangeByte));
        if (!thresholdMode_) {
            t_.valid = tNibble != 0;
            h_.valid = hNibble != 0;
        }
        if (!firstSeen_) {
            firstSeen_ = true;
            t_.prevNibble = tNibble;
            h_.prevNibble = hNibble;
            t_.prevLimits = t_.limits;
            h_.prevLimits = h_.limits;
        }
        p.temperatureChanged |= changed(t_, tNibble);
        p.humidityChanged |= changed(h_, hNibble);
        p.temperatureAlarm |= alarm(Quantity::Temperature, t_, tNibble, v.temperature);
        p.humidityAlarm |= alarm(Quantity::Humidity, h_, hNibble, v.humidity);

        p.temperatureNibble = tNibble;
        p.humidityNibble = hNibble;
        p.temperatureLimits = t_.limits;
        p.humidityLimits = h_.limits;
        p.temperatureValid = t_.valid;
        p.humidityValid = h_.valid;
        p.thresholdMode = thresholdMode_;
    }

    bool changed(QuantityState& q, std::uint8_t nibble) const {
        if (thresholdMode_) {
            if (q.limits == q.prevLimits) return false;
            q.prevLimits = q.limits;
            return true;
        }
        if (nibble == q.prevNibble) return false;
        q.prevNibble = nibble;
        return true;
    }

    // Whether the reading (tenths) lies outside the band or limits; in
    // threshold mode without valid limits the nibble becomes 0.
    bool alarm(Quantity kind, const QuantityState& q, std::uint8_t& nibble, int value) const {
        LimitPair band = bands_[static_cast<std::size_t>(kind)][nibble & 0x0Fu];
        if (thresholdMode_) {
            if (q.valid) band = q.limits;
            else nibble = 0;
        }
        const bool tested = thresholdMode_ ? value != 0 : nibble != 0;
        return tested && (value > band.high * 10 || value < band.low * 10);
    }

    Sensor sensor_;
    std::int64_t dayStart_, lo_, hi_;
    std::vector<std::uint8_t> seen_;
    std::vector<PeriodSums> sums_;
    QuantityState t_, h_;
    std::array<std::array<LimitPair, 16>, 2> bands_;  // by Quantity and mask
    bool thresholdMode_ = false;
    bool firstSeen_ = false;
    bool pendingControl_ = false;
    std::uint64_t counted_ = 0;
};

Judgement judge(bool control, bool valid, bool alarm, double mean, LimitPair bounds) {
    if (!control || !valid) return Judgement::None;
    if (!alarm) return Judgement::Normal;
    return mean > bounds.high || mean < bounds.low ? Judgement::Alarm : Judgement::NormalMean;
}

std::vector<PeriodEntry> PageWalk::entries() const {
    std::vector<PeriodEntry> out(sums_.size());
    for (std::size_t i = 0; i < sums_.size(); ++i) {
        const PeriodSums& s = sums_[i];
        if (s.count == 0) continue;
        PeriodEntry& e = out[i];
        e.present = true;
        e.count = s.count;
        e.meanTemperature = static_cast<double>(s.sumTemperature) / 10.0 / s.count;
        e.meanHumidity = static_cast<double>(s.sumHumidity) / 10.0 / s.count;
        e.temperatureNibble = s.temperatureNibble;
        e.humidityNibble = s.humidityNibble;
        e.temperatureChanged = s.temperatureChanged;
        e.humidityChanged = s.humidityChanged;
        e.temperatureLimits = s.temperatureLimits;
        e.humidityLimits = s.humidityLimits;
        e.thresholdMode = s.thresholdMode;
        e.control = s.control;
        const LimitPair tBounds = s.thresholdMode ? s.temperatureLimits : bandOf(Quantity::Temperature, s.temperatureNibble);
        const LimitPair hBounds = s.thresholdMode ? s.humidityLimits : bandOf(Quantity::Humidity, s.humidityNibble);
        e.temperatureJudgement = judge(s.control, s.temperatureValid, s.temperatureAlarm, e.meanTemperature, tBounds);
        e.humidityJudgement = judge(s.control, s.humidityValid, s.humidityAlarm, e.meanHumidity, hBounds);
    }
    return out;
}

// Feeds the slots around a page to the walk, in file order, half a day of
// slots at a time: from two slots before the nominal slot of the page's first
// minute (threshold records written right before it), or further back as
// long as the slots before still hold minutes of the page, to the nominal
// slot after its last minute, and on as long as the slots read last still
// held minutes of the page.
void walkSlots(const ReportFile& file, PageWalk& walk, std::uint64_t s0, std::uint64_t s1) {
    std::vector<std::uint8_t> bytes(kChunkSlots * db::kRecordSize);
    const auto holdsPage = [&](std::uint64_t first, std::size_t n) {
        file.readSlotBytes(first, std::span(bytes.data(), n * db::kRecordSize));
        for (std::size_t i = 0; i < n; ++i)
            if (walk.inPage(slotRecord(bytes.data() + i * db::kRecordSize))) return true;
        return false;
    };
    const std::uint64_t appliesFrom = s0 >= 2 ? s0 - 2 : 0;
    std::uint64_t start = appliesFrom;
    for (int i = 0; i < kMaxExtraChunks && start > 0; ++i) {
        const std::uint64_t n = std::min(kChunkSlots, start);
        if (!holdsPage(start - n, static_cast<std::size_t>(n))) break;
        start -= n;
    }

    const std::uint64_t fileSlots = file.slotCount();
    bool held = true;
    int extra = 0;
    for (std::uint64_t at = start; at < fileSlots; at += kChunkSlots) {
        if (at >= s1 && (!held || extra++ == kMaxExtraChunks)) break;
        file.readSlotBytes(at, bytes);
        held = false;
        for (std::uint64_t i = 0; i < kChunkSlots; ++i)
            held |= walk.add(slotRecord(bytes.data() + i * db::kRecordSize), at + i >= appliesFrom);
    }
}

}  // namespace

DayRange dayRange(double first, double last) { return {checkedDay(first), checkedDay(last)}; }

std::vector<DayRange> logbookPages(const DayRange& range) {
    std::vector<DayRange> pages;
    for (double a = range.firstDay; a <= range.lastDay;) {
        const double end = std::min(a + (kLogbookPageDays - 1), range.lastDay);
        pages.push_back({a, end});
        a = end + 1;
    }
    return pages;
}

bool limitToOnePage(DayRange& range) {
    if (range.days() <= kLogbookPageDays) return false;
    range.firstDay = range.lastDay - (kLogbookPageDays - 1);
    return true;
}

LogbookPage buildMeansTable(const ReportFile& file, const DayRange& range, const LogbookOptions& options,
                            int pageNumber) {
    const DayRange days = dayRange(range.firstDay, range.lastDay);
    const int n = days.days();
    if (n < 1 || n > kLogbookPageDays)
        throw Error(ErrorCode::Invalid, "report.page-length").withValue(std::to_string(n));

    LogbookPage page;
    page.range = days;
    page.options = options;
    page.serialNumber = file.header().loggerNumber();
    page.pageNumber = pageNumber;

    const std::int64_t dayStart = (static_cast<std::int64_t>(days.firstDay) - 42005) * kMinutesPerDay;
    const std::int64_t endMinute = dayStart + static_cast<std::int64_t>(n) * kMinutesPerDay;
    // Minutes that a slot can hold: from the production minute on, below
    // 2^32.
    const std::int64_t lo = std::max<std::int64_t>({dayStart, file.header().productionMinute, 0});
    const std::int64_t hi = std::min<std::int64_t>(endMinute, std::int64_t{1} << 32);
    PageWalk walk(options.sensor, dayStart, std::min(lo, hi), hi, static_cast<std::size_t>(2 * n));
    if (lo < hi) {
        const std::uint8_t version = file.fileVersion();
        const std::uint64_t s0 = slotOfMinute(static_cast<std::uint32_t>(lo), version);
        const std::uint64_t s1 = slotOfMinute(static_cast<std::uint32_t>(hi - 1), version) + 1;
        walkSlots(file, walk, s0, s1);
    }
    page.periods = walk.entries();
    return page;
}

int buildLongMeansTable(const ReportFile& file, const DayRange& range, const LogbookOptions& options,
                        int firstPageNumber, const std::function<void(const LogbookPage&)>& perPage) {
    int number = firstPageNumber;
    for (const DayRange& r : logbookPages(dayRange(range.firstDay, range.lastDay))) {
        perPage(buildMeansTable(file, r, options, number));
        if (number != 0) ++number;
    }
    return number;
}

}  // namespace th::reports
