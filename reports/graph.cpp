#include "reports/graph.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/error.h"
#include "common/timebase.h"
#include "reports/logbook.h"

namespace th::reports {

namespace {

constexpr std::int64_t kDay = kMinutesPerDay;
constexpr std::int64_t kMinuteLimit = std::int64_t{1} << 32;  // minute numbers are 32-bit

// Slots read before the page's first slot for the limits in force at its
// start (a day of slots), and the step by which the slots read around a
// page grow while they still hold the page's measurements.
constexpr std::uint64_t kLookBackSlots = 1439;
constexpr std::uint64_t kChunkSlots = 1440;
// A run of a block slides back two slots an hour in the hour-slot layout:
// 64 chunks follow a run of more than five years.
constexpr int kMaxExtraChunks = 64;

std::int64_t dayMinute(double day) { return (static_cast<std::int64_t>(day) - 42005) * kDay; }

double limitValue(int v) { return v == sdmap::kThresholdNotSet ? 0.0 : static_cast<double>(v); }

// The page's slots: the nominal slots of its minutes with the look-back
// before them, widened a chunk at a time on either side while the added
// slots still hold measurements of the page.
class PageSlots {
public:
    PageSlots(const ReportFile& file, std::int64_t lo, std::int64_t hi) : file_(file), lo_(lo), hi_(hi) {
        const std::uint8_t v = file.fileVersion();
        const std::uint64_t fileSlots = file.size() > db::kHeaderSize ? (file.size() - db::kHeaderSize) / db::kRecordSize : 0;
        const std::uint64_t s0 = slotOfMinute(static_cast<std::uint32_t>(lo), v);
        const std::uint64_t s1 = std::min(slotOfMinute(static_cast<std::uint32_t>(hi - 1), v) + 1, fileSlots);
        first_ = s0 > kLookBackSlots ? s0 - kLookBackSlots : 0;
        if (first_ >= s1) return;  // the page lies after the data
        slots_ = file.readSlots(first_, static_cast<std::size_t>(s1 - first_));
        for (int i = 0; i < kMaxExtraChunks && first_ > 0 && holdsPage(0, kChunkSlots); ++i) extendBack();
        for (int i = 0; i < kMaxExtraChunks && first_ + slots_.size() < fileSlots &&
                        holdsPage(slots_.size() > kChunkSlots ? slots_.size() - kChunkSlots : 0, slots_.size());
             ++i)
            extendForward(fileSlots);
    }

    bool inPage(const THDFileRecord& r) const { return r.isMeasurement() && r.minute >= lo_ && r.minute < hi_; }
    const std::vector<THDFileRecord>& slots() const { return slots_; }

private:
    bool holdsPage(std::size_t from, std::size_t to) const {
        to = std::min(to, slots_.size());
        return std::any_of(slots_.begin() + static_cast<std::ptrdiff_t>(from),
                           slots_.begin() + static_cast<std::ptrdiff_t>(to),
                           [&](const THDFileRecord& r) { return inPage(r); });
    }
    void extendBack() {
        const std::uint64_t n = std::min(kChunkSlots, first_);
        std::vector<THDFileRecord> chunk = file_.readSlots(first_ - n, static_cast<std::size_t>(n));
        first_ -= n;
        chunk.insert(chunk.end(), slots_.begin(), slots_.end());
        slots_ = std::move(chunk);
    }
    void extendForward(std::uint64_t fileSlots) {
        const std::uint64_t end = first_ + slots_.size();
        const std::uint64_t n = std::min(kChunkSlots, fileSlots - end);
        const std::size_t old = slots_.size();
        slots_.resize(old + static_cast<std::size_t>(n));
        file_.readSlots(end, std::span<THDFileRecord>(slots_).subspan(old));
    }

    const ReportFile& file_;
    std::int64_t lo_, hi_;
    std::uint64_t first_ = 0;
    std::vector<THDFileRecord> slots_;
};

// The walk over a page's slots in file order: threshold records set the
// limits (a humidity threshold record switches the page to threshold
// mode), measurements of the page's minutes fill their samples.
class SampleWalk {
public:
    SampleWalk(GraphSamples& s, Sensor sensor) : s_(s), sensor_(sensor) {}

    void threshold(const THDFileRecord& r) {
        const LimitPair l = sensorLimits(r, sensor_);
        if (r.flags & db::kFlagTemperatureLimits) t_ = {limitValue(l.low), limitValue(l.high)};
        if (r.flags & db::kFlagHumidityLimits) {
            h_ = {limitValue(l.low), limitValue(l.high)};
            if (!s_.thresholdMode) {
                // The limits hold for the page from its start.
                s_.thresholdMode = true;
                for (std::size_t k = 0; k < filled_; ++k) setBands(k, t_, h_);
            }
        }
    }

    void measurement(const THDFileRecord& r) {
        const std::size_t k = static_cast<std::size_t>(static_cast<std::int64_t>(r.minute) - s_.firstMinute);
        const SensorReading v = sensorReading(r, sensor_);
        s_.present[k] = 1;
        s_.temperature[k] = v.temperature / 10.0;
        s_.humidity[k] = v.humidity / 10.0;
        if (s_.thresholdMode) {
            setBands(k, t_, h_);
        } else {
            const LimitPair t = bandOf(Quantity::Temperature, temperatureMask(v.rangeByte));
            const LimitPair h = bandOf(Quantity::Humidity, humidityMask(v.rangeByte));
            setBands(k, {static_cast<double>(t.low), static_cast<double>(t.high)},
                     {static_cast<double>(h.low), static_cast<double>(h.high)});
        }
        filled_ = std::max(filled_, k + 1);
    }

private:
    struct Band {
        double low = 0, high = 0;
    };
    void setBands(std::size_t k, Band t, Band h) {
        s_.temperatureLow[k] = t.low;
        s_.temperatureHigh[k] = t.high;
        s_.humidityLow[k] = h.low;
        s_.humidityHigh[k] = h.high;
    }

    GraphSamples& s_;
    Sensor sensor_;
    Band t_, h_;            // current limits (0 where not set)
    std::size_t filled_ = 0;  // samples up to the latest measurement met
};

}  // namespace

GraphDays graphDays(double dateFrom, double dateTo) {
    const DayRange r = dayRange(dateFrom, dateTo);
    return {r.firstDay, r.lastDay};
}

std::vector<GraphDays> graphPages(const GraphDays& range) {
    std::vector<GraphDays> pages;
    for (double a = range.dateFrom; a < range.dateTo;) {
        const double end = range.dateTo - a > kGraphPageDays ? a + kGraphPageDays : range.dateTo;
        pages.push_back({a, end});
        a = end;
    }
    return pages;
}

bool limitGraphPage(GraphDays& page) {
    if (page.days() <= kGraphPageDays) return false;
    page.dateFrom = page.dateTo - kGraphPageDays;
    return true;
}

void GraphSamples::resize(std::size_t n) {
    for (auto* v : {&temperature, &humidity, &temperatureLow, &temperatureHigh, &humidityLow, &humidityHigh})
        v->assign(n, 0.0);
    present.assign(n, 0);
}

GraphPage buildGraphPage(const ReportFile& file, const GraphDays& requested, const GraphOptions& options) {
    GraphDays days = graphDays(requested.dateFrom, requested.dateTo);
    if (days.days() < 1 || days.days() > kGraphPageDays)
        throw Error(ErrorCode::Invalid, "report.graph-length").withValue(std::to_string(days.days()));

    std::int64_t first = dayMinute(days.dateFrom);
    const std::int64_t end = dayMinute(days.dateTo);
    const std::int64_t production = file.header().productionMinute;
    const std::int64_t productionDay = production - production % kDay;
    if (first < productionDay && productionDay < end) {
        days.dateFrom += static_cast<double>((productionDay - first) / kDay);
        first = productionDay;
    }

    GraphPage page;
    page.days = days;
    page.options = options;
    page.serialNumber = file.header().loggerNumber();
    GraphSamples& s = page.samples;
    s.firstMinute = first;
    s.resize(static_cast<std::size_t>(end - first));

    // The minutes a slot can hold: from the production minute on, below 2^32.
    const std::int64_t lo = std::max({first, production, std::int64_t{1}});
    const std::int64_t hi = std::min(end, kMinuteLimit);
    if (lo >= hi) return page;
    const PageSlots slots(file, lo, hi);
    const auto& all = slots.slots();
    // Nothing after the page's last measurement belongs to it.
    std::size_t last = all.size();
    while (last > 0 && !slots.inPage(all[last - 1])) --last;
    SampleWalk walk(s, options.sensor);
    for (std::size_t i = 0; i < last; ++i) {
        const THDFileRecord& r = all[i];
        if (r.isThreshold()) walk.threshold(r);
        else if (slots.inPage(r)) walk.measurement(r);
    }
    return page;
}

// ---------------------------------------------------------------- scales

ValueRange graphValueRange(const GraphSamples& s, Quantity q) {
    double low = 101, high = -60;
    bool any = false;
    for (const std::vector<double>* series : {&s.values(q), &s.low(q), &s.high(q)}) {
        for (std::size_t k = 0; k < s.size(); ++k) {
            if (!s.present[k]) continue;
            any = true;
            const double v = (*series)[k];
            if (v > -60 && v < low && v != -110) low = v;
            if (v < 101 && v > high && v != -110) high = v;
        }
    }
    if (!any) low = -1, high = 1;
    if (high - low < 2) {
        const double centre = (high + low) / 2;
        low = centre - 1;
        high = centre + 1;
    }
    double margin = std::nearbyint((high - low) / 10);
    if (margin == 0) margin = 1;
    return {low - margin, high + margin};
}

void resampleSeries(std::span<const double> in, std::span<double> out) {
    const std::int64_t n = static_cast<std::int64_t>(in.size());
    const std::int64_t w = static_cast<std::int64_t>(out.size());
    if (n == 0) {
        std::fill(out.begin(), out.end(), 0.0);
        return;
    }
    // In units of 1/w sample: sample k spans [k·w, (k+1)·w), point i spans
    // [i·n, (i+1)·n).
    std::int64_t k = 0;
    for (std::int64_t i = 0; i < w; ++i) {
        const std::int64_t a = i * n, b = a + n;
        while ((k + 1) * w <= a) ++k;
        double sum = 0;
        for (std::int64_t j = k; j * w < b; ++j)
            sum += in[static_cast<std::size_t>(j)] * static_cast<double>(std::min(b, (j + 1) * w) - std::max(a, j * w));
        out[static_cast<std::size_t>(i)] = sum / static_cast<double>(n);
    }
}

GraphCurve resampleCurve(const GraphSamples& s, Quantity q, int points) {
    GraphCurve c;
    const std::size_t w = static_cast<std::size_t>(std::max(points, 0));
    c.value.resize(w);
    c.low.resize(w);
    c.high.resize(w);
    c.present.assign(w, 0);
    resampleSeries(s.values(q), c.value);
    resampleSeries(s.low(q), c.low);
    resampleSeries(s.high(q), c.high);
    // A point is present when no sample it covers is absent.
    const std::int64_t n = static_cast<std::int64_t>(s.size());
    if (n == 0) return c;
    std::vector<std::int64_t> absentBefore(static_cast<std::size_t>(n) + 1, 0);
    for (std::int64_t k = 0; k < n; ++k)
        absentBefore[static_cast<std::size_t>(k) + 1] =
            absentBefore[static_cast<std::size_t>(k)] + (s.present[static_cast<std::size_t>(k)] ? 0 : 1);
    const std::int64_t wi = static_cast<std::int64_t>(w);
    for (std::int64_t i = 0; i < wi; ++i) {
        const std::int64_t firstSample = i * n / wi;
        const std::int64_t lastSample = ((i + 1) * n - 1) / wi;
        c.present[static_cast<std::size_t>(i)] =
            absentBefore[static_cast<std::size_t>(lastSample) + 1] == absentBefore[static_cast<std::size_t>(firstSample)];
    }
    return c;
}

bool plausibleBand(double v, bool thresholdMode) {
    if (v == 0) return false;
    if (thresholdMode) return v > -51 && v < 81;
    const double r = std::nearbyint(v);
    for (int b : {2, 8, 15, 25, 30, 40, 50, 60, 75})
        if (r == b) return true;
    return false;
}

}  // namespace th::reports
