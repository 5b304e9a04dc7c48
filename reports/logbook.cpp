#include "reports/logbook.h"

#include <algorithm>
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
          sums_(periods) {}

    bool inPage(const THDFileRecord& r) const { return r.isMeasurement() && r.minute >= lo_ && r.minute < hi_; }

    // `applies`: a threshold record there belongs to the page.
    void add(const THDFileRecord& r, bool applies) {
        if (r.isThreshold()) {
            if (applies || counted_) threshold(r);
            return;
        }
        if (!inPage(r)) return;
        const std::size_t at = static_cast<std::size_t>(r.minute - lo_);
        if (seen_[at]) return;  // a minute stored twice counts once
        seen_[at] = 1;
        measurement(r, sums_[static_cast<std::size_t>((r.minute - dayStart_) / kHalfDay)]);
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
        LimitPair band = bandOf(kind, nibble);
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

// The slots around a page: the nominal slots of its minutes, widened a
// half-day at a time on both sides as long as the added slots still hold
// measurements of the page.
class SlotWindow {
public:
    SlotWindow(const ReportFile& file, const PageWalk& walk, std::uint64_t first, std::uint64_t end)
        : file_(file), walk_(walk), first_(first) {
        slots_ = file.readSlots(first, static_cast<std::size_t>(end - first));
        const std::uint64_t fileSlots =
            file.size() > db::kHeaderSize ? slotAt(file.size() - 1) + 1 : 0;
        for (int i = 0; i < kMaxExtraChunks && first_ > 0; ++i)
            if (!extendBack()) break;
        for (int i = 0; i < kMaxExtraChunks && first_ + slots_.size() < fileSlots; ++i)
            if (!extendForward()) break;
    }
    std::uint64_t first() const { return first_; }
    const std::vector<THDFileRecord>& slots() const { return slots_; }

private:
    bool holdsPage(const std::vector<THDFileRecord>& chunk) const {
        return std::any_of(chunk.begin(), chunk.end(), [&](const THDFileRecord& r) { return walk_.inPage(r); });
    }
    bool extendBack() {
        const std::uint64_t n = std::min<std::uint64_t>(kChunkSlots, first_);
        std::vector<THDFileRecord> chunk = file_.readSlots(first_ - n, static_cast<std::size_t>(n));
        const bool more = holdsPage(chunk);
        first_ -= n;
        chunk.insert(chunk.end(), slots_.begin(), slots_.end());
        slots_ = std::move(chunk);
        return more;
    }
    bool extendForward() {
        std::vector<THDFileRecord> chunk = file_.readSlots(first_ + slots_.size(), kChunkSlots);
        const bool more = holdsPage(chunk);
        slots_.insert(slots_.end(), chunk.begin(), chunk.end());
        return more;
    }

    const ReportFile& file_;
    const PageWalk& walk_;
    std::uint64_t first_;
    std::vector<THDFileRecord> slots_;
};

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
        const SlotWindow window(file, walk, s0, s1);
        // Threshold records right before the first slot (the hour slots of
        // version 1, a record stored after the page's first minute's
        // predecessor) set the limits the page starts with.
        const std::uint64_t appliesFrom = s0 >= 2 ? s0 - 2 : 0;
        std::uint64_t slot = window.first();
        for (const THDFileRecord& r : window.slots()) walk.add(r, slot++ >= appliesFrom);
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
