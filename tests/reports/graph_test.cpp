// The graph pages: samples aligned with the minutes they were measured in,
// the vertical range, the resampling onto the drawn points, and the page as
// the canvas recorded it (axes, hour marks, dates, grid, band lines, curves).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

#include "common/codepage.h"
#include "common/error.h"
#include "common/fileio.h"
#include "pdf/pdfdocument.h"
#include "pdf/recording.h"
#include "reportfixture.h"
#include "reports/graph.h"
#include "service/graph_texts.h"

using namespace th;
using namespace th::reports;
using namespace rtest;
using pdf::ColorRef;
using pdf::rgb;

namespace {

// The number of minutes in a day. A page of N days holds N × 1440 samples.
constexpr std::uint32_t kDay = 1440;
// The colours the tests pick lines by: silver for grid lines, green for the dotted band lines, red
// for the temperature curve and blue for the humidity curve.
constexpr ColorRef kSilver = rgb(192, 192, 192);
constexpr ColorRef kGreen = rgb(0, 128, 0);
constexpr ColorRef kRed = rgb(255, 0, 0);
constexpr ColorRef kBlue = rgb(0, 0, 255);
// kX0 is the x of the plot's left edge and kW is its width. The whole page length in minutes is
// spread over these kW units.
constexpr int kX0 = 800;
constexpr int kW = 5980;

// ---------------------------------------------------------------- drawing read back

struct Line {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    ColorRef color = 0;
    pdf::PenStyle style = pdf::PenStyle::Solid;
    int width = 1;
};
struct Text {
    int x = 0, y = 0;
    std::string text;
    bool bold = false;
};
struct Rect {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The canvas recording decoded into segments, texts and rectangles, each kept in drawing order.
struct Drawing {
    std::vector<Line> lines;
    std::vector<Text> texts;
    std::vector<Rect> rects;

    std::vector<Line> linesOf(ColorRef c) const {
        std::vector<Line> r;
        for (const Line& l : lines)
            if (l.color == c) r.push_back(l);
        return r;
    }
    std::vector<std::string> textsAt(int y) const {
        std::vector<std::string> r;
        for (const Text& t : texts)
            if (t.y == y) r.push_back(t.text);
        return r;
    }
    const Text* find(const std::string& s) const {
        for (const Text& t : texts)
            if (t.text == s) return &t;
        return nullptr;
    }
    // x of the silver lines from the time axis up to the top of the plot.
    std::vector<int> fullHeightLines(const GraphGeometry& g) const {
        std::vector<int> xs;
        for (const Line& l : lines)
            if (l.color == kSilver && l.x1 == l.x2 && l.y1 == g.axisY() && l.y2 == g.y0) xs.push_back(l.x1);
        return xs;
    }
};

// Replays the entries in order. A pen entry sets the pen for the lines that follow, and a move
// sets the current point. Each line copies the pen, runs from the current point to its end and
// makes that end the new current point, so polylines chain. Text entries index rec.texts, and at()
// throws on a bad index. Other kinds are ignored.
Drawing readRecording(const pdf::Recording& rec) {
    Drawing d;
    int x = 0, y = 0;
    Line pen;
    for (const pdf::Entry& e : rec.entries) {
        switch (e.kind) {
        case pdf::Entry::Kind::Pen:
            pen.style = static_cast<pdf::PenStyle>(e.a);
            pen.width = e.b;
            pen.color = static_cast<ColorRef>(e.c);
            break;
        case pdf::Entry::Kind::Move: x = e.a, y = e.b; break;
        case pdf::Entry::Kind::Line: {
            Line l = pen;
            l.x1 = x, l.y1 = y, l.x2 = e.a, l.y2 = e.b;
            d.lines.push_back(l);
            x = e.a, y = e.b;
            break;
        }
        case pdf::Entry::Kind::Rect: d.rects.push_back({e.a, e.b, e.c, e.d}); break;
        case pdf::Entry::Kind::Text: {
            const pdf::TextItem& t = rec.texts.at(static_cast<std::size_t>(e.a));
            d.texts.push_back({t.x, t.y, utf32ToUtf8(t.chars), false});
            break;
        }
        default: break;
        }
    }
    return d;
}

// The document is set to landscape before the page is drawn on its canvas; then that canvas's
// recording is read back.
Drawing draw(const GraphPage& page) {
    pdf::PdfDocument doc;
    doc.setLandscape(true);
    drawGraphPage(doc.canvas(), page, th::svc::graphTexts());
    return readRecording(doc.canvas().recording());
}

// ---------------------------------------------------------------- pages

GraphPage pageOf(const std::string& path, double first, int days, const GraphOptions& o = {}) {
    const ReportFile file = ReportFile::open(path);
    return buildGraphPage(file, {first, first + days}, o);
}

// A page of `days` days whose samples are given directly.
GraphPage pageWith(int days, double t, double tLow, double tHigh, bool humidity = true) {
    GraphPage p;
    p.days = {kSep1Day, kSep1Day + days};
    p.options.humidityShown = humidity;
    p.samples.firstMinute = kSep1;
    p.samples.resize(static_cast<std::size_t>(days) * kDay);
    std::fill(p.samples.present.begin(), p.samples.present.end(), 1);
    std::fill(p.samples.temperature.begin(), p.samples.temperature.end(), t);
    std::fill(p.samples.temperatureLow.begin(), p.samples.temperatureLow.end(), tLow);
    std::fill(p.samples.temperatureHigh.begin(), p.samples.temperatureHigh.end(), tHigh);
    std::fill(p.samples.humidity.begin(), p.samples.humidity.end(), 50.0);
    return p;
}

// std::nearbyint follows the current rounding mode, which by default rounds to nearest with ties
// to even.
int nearest(double x) { return static_cast<int>(std::nearbyint(x)); }

// The y of a value in a graph of the given range.
int yOf(const GraphGeometry& g, const ValueRange& r, double v) {
    return g.y0 + nearest((r.high - v) * (g.h - 80) / (r.high - r.low));
}

// Labels run from hour first in steps of step, wrapping at 24. For example, (0, 12, 4) gives
// 00:00, 12:00, 00:00, 12:00.
std::vector<std::string> hourLabels(int first, int step, int count) {
    std::vector<std::string> r;
    for (int k = 0; k < count; ++k) {
        char b[8];
        std::snprintf(b, sizeof b, "%02d:00", (first + k * step) % 24);
        r.push_back(b);
    }
    return r;
}

}  // namespace

// ---------------------------------------------------------------- time axis

TEST(GraphAxes, HourLabelsGridDayLinesAndDatesFollowThePageLength) {
    struct Case {
        int days;
        std::vector<std::string> labels;   // under the time axis, left to right
        std::vector<std::string> dates;    // under the midnight labels
        std::vector<int> fullHeight;       // silver lines from the axis to the top
        std::string title;
    };
    std::vector<int> everyTwoHours, midnights;
    // On a one-day page an hour is 5980 / 24 ≈ 249.2 units. The 02:00 line therefore lies at 800 +
    // 498 = 1298.
    for (int m = 0; m < 24; m += 2) everyTwoHours.push_back(kX0 + nearest(kW / 1440.0 * 60 * m));
    // On a 14-day page a day is 5980 / 14 ≈ 427.1 units, and one grid line is drawn at each inner
    // midnight.
    for (int d = 1; d < 14; ++d) midnights.push_back(kX0 + nearest(kW / 20160.0 * 1440 * d));
    std::vector<std::string> fourteenDates;
    for (int d = 1; d <= 14; ++d) fourteenDates.push_back((d < 10 ? "0" : "") + std::to_string(d) + ".09");
    // Each case gives the hour labels, the dates under the midnights, the full-height lines and
    // the title expected for that page length. One day gets a label every two hours and no dates.
    // Two days get a single full-height line at midnight, exactly in the middle (800 + 2990).
    const Case cases[] = {
        {1, hourLabels(0, 2, 12), {}, everyTwoHours,
         "Графическое представление данных за 01.09.2019..01.09.2019"},
        {2, {"00:00", "12:00", "00:00", "12:00"}, {"01.09", "02.09"}, {kX0 + 2990},
         "Графическое представление данных за 01.09.2019..02.09.2019"},
        {14, hourLabels(0, 12, 28), fourteenDates, midnights,
         "Графическое представление данных за 01.09.2019..14.09.2019"},
    };
    TempDir dir;
    const std::string path = DbBuilder().fill(kSep1, kSep1 + 14 * kDay, 200, 500).write(dir.file("a.THD"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.days) + " days");
        const Drawing d = draw(pageOf(path, kSep1Day, c.days));
        for (Quantity q : {Quantity::Temperature, Quantity::Humidity}) {
            const GraphGeometry g = graphGeometry(q, true);
            // Hour labels sit 40 units below the time axis, and dates sit 140 units below it.
            EXPECT_EQ(d.textsAt(g.axisY() + 40), c.labels);
            EXPECT_EQ(d.textsAt(g.axisY() + 140), c.dates);
            EXPECT_EQ(d.fullHeightLines(g), c.fullHeight);
            // The labels are centred on their marks.
            int nth = 0;
            for (const Text& t : d.texts) {
                if (t.y != g.axisY() + 40) continue;
                const int hour = nth++ * (c.days == 1 ? 2 : 12);
                const int mark = kX0 + nearest(static_cast<double>(kW) / (c.days * 1440.0) * 60 * hour);
                // A label's left x plus 95 must lie within 12 units of its mark, so labels about
                // 190 units wide are centred.
                EXPECT_NEAR(t.x + 95, mark, 12) << t.text;
            }
        }
        ASSERT_NE(d.find(c.title), nullptr);
        pdf::PageCanvas measure;
        measure.Font.Size = 77;
        measure.Font.Style.bold = true;
        // The title is centred on x = 3100 using its width in a bold font of size 77, and it is
        // placed at y 1300.
        EXPECT_EQ(d.find(c.title)->x, 3100 - measure.TextWidth(c.title) / 2);
        EXPECT_EQ(d.find(c.title)->y, 1300);
    }
}

TEST(GraphAxes, WithoutHumidityTheTemperatureGraphTakesBothHeights) {
    TempDir dir;
    const std::string path = DbBuilder().fill(kSep1, kSep1 + kDay, 200, 500).write(dir.file("a.THD"));
    for (bool humidity : {true, false}) {
        SCOPED_TRACE(humidity ? "humidity shown" : "humidity off");
        GraphOptions o;
        o.humidityShown = humidity;
        const Drawing d = draw(pageOf(path, kSep1Day, 1, o));
        // With humidity shown there are two frames, starting at y 1500 and 3100, each 1420 + 50
        // high. Without humidity the temperature frame alone is 2920 + 50 high.
        std::vector<Rect> frames = {{kX0 - 250, 1500, kX0 + kW + 10, 1500 + (humidity ? 1420 : 2920) + 50}};
        if (humidity) frames.push_back({kX0 - 250, 3100, kX0 + kW + 10, 3100 + 1420 + 50});
        EXPECT_EQ(d.rects, frames);
        EXPECT_EQ(graphGeometry(Quantity::Temperature, humidity).h, humidity ? 1420 : 2920);
        EXPECT_EQ(d.find("Rh,%") != nullptr, humidity);
        EXPECT_EQ(d.linesOf(kBlue).empty(), !humidity);
        ASSERT_NE(d.find("T,C"), nullptr);
        EXPECT_EQ(d.find("T,C")->x, 200);
        EXPECT_EQ(d.find("T,C")->y, 1500);
        // The time axis lies 80 units above the bottom of the graph.
        const int yA = 1500 + (humidity ? 1420 : 2920) - 80;
        // A one-day page puts 12 hour labels under the axis, whichever height the graph has.
        EXPECT_EQ(d.textsAt(yA + 40).size(), 12u);
    }
}

// ---------------------------------------------------------------- vertical range

TEST(GraphScale, VerticalRangeTakesValuesAndBandsWithAMargin) {
    struct Case {
        const char* name;
        std::vector<int> temperatures;  // tenths, cycled over the day
        std::uint16_t ranges;           // range word of every measurement
        ValueRange expected;
        std::vector<std::string> scale;  // value labels, top to bottom
    };
    // Temperatures are in tenths. The range word 0x64 gives the band 15–25 and 0x00 gives band
    // values of 0. In these cases the margins come to 2, 1 and 16 on each side. Values such as −60
    // and 101 are left out, while −59.9 and 100.9 still count.
    const Case cases[] = {
        // The band values 0 take part: 0 ... 20, margin 2.
        {"constant 20.0 without band", {200}, 0x00, {-2, 22}, {"17,0", "12,0", "7,0", "2,0"}},
        {"constant 20.0 in the band 15-25", {200}, 0x64, {14, 26}, {"24,0", "22,0", "20,0", "18,0", "16,0", "14,0"}},
        {"-60, 101 and -110 left out", {200, -600, 1010, -1100, -1500, 2000}, 0x64, {14, 26},
         {"24,0", "22,0", "20,0", "18,0", "16,0", "14,0"}},
        {"-59.9 and 100.9 widen it", {200, -599, 1009}, 0x64, {-75.9, 116.9}, {}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DbBuilder b;
        for (std::uint32_t m = 0; m < kDay; ++m)
            b.put(measurement(kSep1 + m, c.temperatures[m % c.temperatures.size()], 500, c.ranges));
        const GraphPage page = pageOf(b.write(dir.file(std::string(c.name) + ".THD")), kSep1Day, 1);
        const ValueRange r = graphValueRange(page.samples, Quantity::Temperature);
        EXPECT_NEAR(r.low, c.expected.low, 1e-9);
        EXPECT_NEAR(r.high, c.expected.high, 1e-9);
        if (c.scale.empty()) continue;
        const Drawing d = draw(page);
        std::vector<std::string> labels;
        for (const Text& t : d.texts)
            if (t.x > kX0 - 250 && t.x < kX0 && t.y > 1500 && t.y < 2840) labels.push_back(t.text);
        EXPECT_EQ(labels, c.scale);
        // The curve lies at 20.0 of that range.
        const GraphGeometry g = graphGeometry(Quantity::Temperature, true);
        const auto red = d.linesOf(kRed);
        ASSERT_FALSE(red.empty());
        // Only the single-value cases check the curve, because there every point is 20.0.
        if (c.temperatures.size() == 1) {
            EXPECT_EQ(red[100].y2, yOf(g, c.expected, 20.0));
        }
    }
}

TEST(GraphScale, RangeWithoutSamplesAndNarrowRanges) {
    GraphPage p = pageWith(1, 20.0, 15, 25);
    std::fill(p.samples.present.begin(), p.samples.present.end(), 0);
    // With no sample present the range falls back to −2 to 2.
    EXPECT_EQ(graphValueRange(p.samples, Quantity::Temperature), (ValueRange{-2, 2}));
    // Every present value left out: the centre of the untouched bounds.
    p = pageWith(1, 150.0, 200, 300);
    EXPECT_EQ(graphValueRange(p.samples, Quantity::Temperature), (ValueRange{18.5, 22.5}));
    // 20.0 to 20.5: widened to the centre +- 1, margin 0 counts as 1.
    p = pageWith(1, 20.0, 20.5, 20.5);
    EXPECT_EQ(graphValueRange(p.samples, Quantity::Temperature), (ValueRange{18.25, 22.25}));
}

TEST(GraphScale, ScaleLabelsHaveOneDecimalAndAtMostThreeDigits) {
    // Decimals use a comma with one place. A value of 100 or more, after rounding, drops the
    // decimal (116.6 gives 117). 1234 switches to an exponent, and −0.04 prints without a minus
    // sign.
    const std::pair<double, const char*> cases[] = {
        {22, "22,0"}, {-2, "-2,0"}, {1.7, "1,7"}, {-1.9000000000000004, "-1,9"}, {-0.04, "0,0"},
        {100, "100"}, {-68, "-68,0"}, {116.6, "117"}, {1234, "1,23E+03"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(scaleText(v), text) << v;
}

// ---------------------------------------------------------------- resampling

TEST(GraphResampling, EachPointIsTheCoverageWeightedMeanOfItsSamples) {
    struct Case {
        std::vector<double> in;
        std::vector<double> out;
    };
    // Each output point covers in.size() / out.size() samples and takes their coverage-weighted
    // mean. For 3 → 2, a point covers 1.5 samples, so (1 + 0.5 × 2) / 1.5 = 4/3. For 2 → 3, the
    // middle point takes a third of each sample, giving 15. An empty input overwrites the −1 fill
    // with zeros.
    const Case cases[] = {
        {{1, 2, 3}, {4.0 / 3, 8.0 / 3}},          // reducing: 1 + half of 2, half of 2 + 3
        {{10, 20}, {10, 10, 20, 20}},            // enlarging on sample boundaries
        {{10, 20}, {10, 15, 20}},                // the middle point covers a third of each
        {{5, 5, 5, 5, 5, 5, 5}, {5, 5, 5}},
        {{}, {0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<double> out(c.out.size(), -1);
        resampleSeries(c.in, out);
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.out[i], 1e-12) << i;
    }
}

TEST(GraphResampling, APointIsPresentOnlyWhenEverySampleItCoversIs) {
    GraphSamples s;
    s.resize(6);
    s.present = {1, 1, 0, 1, 1, 1};
    // Reducing 6 -> 4: point 1 covers half of sample 1 and all of sample 2.
    EXPECT_EQ(resampleCurve(s, Quantity::Temperature, 4).present, (std::vector<std::uint8_t>{1, 0, 1, 1}));
    // Enlarging 6 -> 12: only the two points inside sample 2 are absent.
    std::vector<std::uint8_t> expected(12, 1);
    // In 6 → 12 each sample becomes two points, so the absent sample 2 becomes points 4 and 5.
    expected[4] = expected[5] = 0;
    EXPECT_EQ(resampleCurve(s, Quantity::Temperature, 12).present, expected);
}

TEST(GraphBands, PlausibleBandValues) {
    // With false, 15 and 74.6 pass while 20 and 0 do not. With true the accepted values run from
    // −50 to 80. Zero is refused either way.
    EXPECT_TRUE(plausibleBand(15, false));
    EXPECT_TRUE(plausibleBand(74.6, false));
    EXPECT_FALSE(plausibleBand(20, false));
    EXPECT_FALSE(plausibleBand(0, false));
    EXPECT_TRUE(plausibleBand(20, true));
    EXPECT_TRUE(plausibleBand(-50, true));
    EXPECT_FALSE(plausibleBand(-51, true));
    EXPECT_FALSE(plausibleBand(81, true));
    EXPECT_FALSE(plausibleBand(0, true));
}

// A band that changes inside one drawn point averages to a value that is no
// band boundary: that point's band lines are left out, its neighbours keep
// theirs.
TEST(GraphBands, ABandChangeInsideADrawnPointLeavesThatPointsBandLineOut) {
    TempDir dir;
    // 15-25 °C up to 12:00, 25-30 °C from 12:01; point 2994 covers the
    // samples 720.9 ... 721.14.
    const std::string path = DbBuilder()
                                 .fill(kSep1, kSep1 + 721, 200, 500, 0x64)
                                 .fill(kSep1 + 721, kSep1 + kDay, 200, 500, 0x68)
                                 .write(dir.file("a.THD"));
    const GraphPage page = pageOf(path, kSep1Day, 1);
    const Drawing d = draw(page);
    const GraphGeometry g = graphGeometry(Quantity::Temperature, true);
    const ValueRange r = graphValueRange(page.samples, Quantity::Temperature);
    // Collects the y of green horizontal one-unit segments at plot x i, strictly between the top
    // and the time axis. The list is sorted, so the higher value (smaller y) comes first.
    auto bandAt = [&](int i) {
        std::vector<int> ys;
        for (const Line& l : d.linesOf(kGreen))
            if (l.x1 == kX0 + i && l.x2 == kX0 + i + 1 && l.y1 == l.y2 && l.y1 < g.axisY() && l.y1 > g.y0)
                ys.push_back(l.y1);
        std::sort(ys.begin(), ys.end());
        return ys;
    };
    EXPECT_EQ(bandAt(2993), (std::vector<int>{yOf(g, r, 25), yOf(g, r, 15)}));
    EXPECT_EQ(bandAt(2994), std::vector<int>{});
    EXPECT_EQ(bandAt(2995), (std::vector<int>{yOf(g, r, 30), yOf(g, r, 25)}));
    // Every band line is drawn with a dotted pen of width 10.
    for (const Line& l : d.linesOf(kGreen)) {
        EXPECT_EQ(l.style, pdf::PenStyle::Dot);
        EXPECT_EQ(l.width, 10);
    }
}

// ---------------------------------------------------------------- samples

// Samples stay aligned with the minutes they were measured in, whatever
// slot a record lies in: a gap of an hour shows at its place on the time
// axis.
TEST(GraphSamples, AnHourLongGapStaysAtItsPlaceInBothRecordLayouts) {
    using K = sdmap::SimEvent::Kind;
    struct Case {
        const char* name;
        std::uint8_t version;
        std::uint32_t blockSectors;
        int days;
        std::uint32_t gapAt;  // minutes after Sep 1 00:00
        std::vector<sdmap::SimEvent> events;
    };
    // The threshold events and long blocks make records lie away from their nominal slots. For
    // example, in the single 14-day version-1 run the records sit over 400 slots off by the time
    // of the gap. The samples must still land on their measured minute.
    const Case cases[] = {
        {"version 0, one day, threshold records shift the run", 0, 64, 1, 600,
         {event(K::TemperatureLimits, 300), event(K::HumidityLimits, 301)}},
        {"version 1, one day", 1, 64, 1, 600, {event(K::TemperatureLimits, 300)}},
        {"version 0, 14 days", 0, 400, 14, 9 * kDay + 600,
         {event(K::TemperatureLimits, 100), event(K::TemperatureLimits, 5 * kDay)}},
        // One run over nine days: by the gap its records lie over 400 slots
        // before their nominal place.
        {"version 1, 14 days, one long run", 1, 2000, 14, 9 * kDay + 600, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        sdmap::SimOptions o;
        o.version = c.version;
        o.blockSectors = c.blockSectors;
        o.firstMinute = kSep1;
        o.minutes = static_cast<std::uint32_t>(c.days) * kDay;
        o.events = c.events;
        o.events.push_back(event(K::PowerOff, c.gapAt, 60));
        const std::string path = transferSimulated(dir.path(), o);

        const GraphPage page = pageOf(path, kSep1Day, c.days);
        const GraphSamples& s = page.samples;
        ASSERT_EQ(s.size(), static_cast<std::size_t>(c.days) * kDay);
        for (std::uint32_t k = 0; k < s.size(); ++k) {
            // Only the 60 minutes of the power-off may be absent. Every other minute must carry
            // the simulated values, which are stored in tenths.
            const bool off = k >= c.gapAt && k < c.gapAt + 60;
            ASSERT_EQ(s.present[k], off ? 0 : 1) << "minute " << k;
            if (off) continue;
            const sdmap::Measurement v = sdmap::simulatedValues(o, kSep1 + k);
            ASSERT_DOUBLE_EQ(s.temperature[k], v.tInt / 10.0) << "minute " << k;
            ASSERT_DOUBLE_EQ(s.humidity[k], v.rhInt / 10.0) << "minute " << k;
        }

        // No curve over the gap, curves on both sides close to it.
        const Drawing d = draw(page);
        // sx is page units per minute. from and to are the gap's x edges.
        const double sx = static_cast<double>(kW) / static_cast<double>(s.size());
        const int from = kX0 + nearest(c.gapAt * sx), to = kX0 + nearest((c.gapAt + 60) * sx);
        for (ColorRef colour : {kRed, kBlue}) {
            int before = 0, after = 0;
            for (const Line& l : d.linesOf(colour)) {
                // No segment may reach more than one unit into the gap. Segments must also end
                // within 6 units before it and start within 6 units after it, so the curve is not
                // cut short around the gap.
                EXPECT_FALSE(l.x2 > from + 1 && l.x1 < to - 1) << l.x1 << "-" << l.x2 << " in the gap " << from << "-" << to;
                if (l.x2 <= from && l.x2 > from - 6) ++before;
                if (l.x1 >= to && l.x1 < to + 6) ++after;
            }
            EXPECT_GT(before, 0);
            EXPECT_GT(after, 0);
        }
    }
}

TEST(GraphSamples, EndOfDataInsideAPageLeavesTheRestAbsent) {
    TempDir dir;
    // Sep 1 00:00 to 15:00, then the file ends in the middle of a record.
    const std::string path = DbBuilder().fill(kSep1, kSep1 + 900, 200, 500).write(dir.file("a.THD"));
    ::truncate(path.c_str(), static_cast<off_t>(512 + 16 * (kSep1 + 900) + 7));
    const GraphPage page = pageOf(path, kSep1Day, 2);
    for (std::size_t k = 0; k < page.samples.size(); ++k) ASSERT_EQ(page.samples.present[k], k < 900 ? 1 : 0) << k;
    const Drawing d = draw(page);
    // On a two-day page minute 900 lies at 900 × 5980 / 2880 ≈ 1868.8, so 1869 units from kX0.
    // Each curve and the band must end there, within 6 units.
    const int end = kX0 + nearest(900 * kW / 2880.0);
    for (ColorRef colour : {kRed, kBlue, kGreen}) {
        const auto lines = d.linesOf(colour);
        ASSERT_FALSE(lines.empty());
        int last = 0;
        for (const Line& l : lines) last = std::max(last, l.x2);
        EXPECT_LE(last, end);
        EXPECT_GT(last, end - 6);
    }
}

TEST(GraphSamples, SamplesTakeTheSelectedSensorAndItsBandsOrLimits) {
    using db::kFlagHumidityLimits, db::kFlagTemperatureLimits;
    const std::uint32_t day = kSep1 + kDay;  // the page: Sep 2
    struct Case {
        const char* name;
        std::uint8_t version;
        bool limitsBefore;  // threshold records a few hours before the page
        bool limitsInside;  // a humidity threshold record at 12:00 of the page
        Sensor sensor;
        double tLow, tHigh, hLow, hHigh;  // bands of every sample
    };
    const Case cases[] = {
        {"range masks, internal", 0, false, false, Sensor::Internal, 15, 25, 40, 60},
        {"range masks, external", 1, false, false, Sensor::External, 15, 25, 40, 60},
        {"limits set before the page hold from its start, version 0", 0, true, false, Sensor::Internal, 2, 8, 30, 75},
        {"limits set before the page hold from its start, version 1", 1, true, false, Sensor::Internal, 2, 8, 30, 75},
        // Threshold mode holds for the whole page; the temperature limits
        // are not set (0).
        {"a humidity threshold record inside the page", 0, false, true, Sensor::Internal, 0, 0, 30, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DbBuilder b(c.version);
        b.fill(day - 300, day + kDay, 200, 500);
        // Threshold records written into a run shift the rest of it.
        auto shiftRun = [&](std::uint32_t from, std::uint64_t by) {
            for (std::uint32_t m = from; m < day + kDay; ++m)
                b.putAtSlot(reports::slotOfMinute(m, c.version) + by, measurement(m, 200, 500));
        };
        if (c.limitsBefore) {
            // Two threshold records go into the slots of day − 200 and the one after it, which
            // shifts the rest of the run by two.
            const std::uint64_t at = reports::slotOfMinute(day - 200, c.version);
            shiftRun(day - 200, 2);
            b.putAtSlot(at, threshold(kFlagTemperatureLimits, 2, 8, day - 201));
            b.putAtSlot(at + 1, threshold(kFlagHumidityLimits, 30, 75, day - 201));
        }
        if (c.limitsInside) {
            shiftRun(day + 720, 1);
            b.putAtSlot(reports::slotOfMinute(day + 720, c.version), threshold(kFlagHumidityLimits, 30, 75, day + 719));
        }
        GraphOptions o;
        o.sensor = c.sensor;
        const GraphPage page = pageOf(b.write(dir.file("a.THD")), kSep1Day + 1, 1, o);
        const GraphSamples& s = page.samples;
        EXPECT_EQ(s.thresholdMode, c.limitsBefore || c.limitsInside);
        // The expected external readings are 100 above the internal ones.
        const double offset = c.sensor == Sensor::External ? 100 : 0;
        for (std::size_t k = 0; k < s.size(); ++k) {
            ASSERT_EQ(s.present[k], 1) << k;
            ASSERT_EQ(s.temperature[k], 20.0 + offset) << k;
            ASSERT_EQ(s.humidity[k], 50.0 + offset) << k;
            // Without threshold records the bands come from the range words. Limits set before the
            // page hold from its first minute. A limit record inside the page applies to the whole
            // page, and the temperature limits it leaves unset read as 0.
            ASSERT_EQ(s.temperatureLow[k], c.tLow) << k;
            ASSERT_EQ(s.temperatureHigh[k], c.tHigh) << k;
            ASSERT_EQ(s.humidityLow[k], c.hLow) << k;
            ASSERT_EQ(s.humidityHigh[k], c.hHigh) << k;
        }
    }
}

// ---------------------------------------------------------------- empty and damaged

TEST(GraphEmptyPages, PagesWithoutDataShowFrameAxesAndHourMarks) {
    struct Case {
        const char* name;
        double page;  // first day
        bool withData;
    };
    // Pages entirely before production, after the data, or over a header-only file must keep their
    // requested days. They show no present sample and no curve, only the frames, hour labels and
    // grid.
    const Case cases[] = {
        {"header-only file", kSep1Day, false},
        {"a day before production", kSep1Day - 20, true},
        {"a day after the last record", kSep1Day + 9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DbBuilder b;
        if (c.withData) b.fill(kSep1, kSep1 + kDay, 200, 500);
        const std::string path = b.write(dir.file("a.THD"));
        const GraphPage page = pageOf(path, c.page, 1);
        EXPECT_EQ(page.days, (GraphDays{c.page, c.page + 1}));
        EXPECT_EQ(std::count(page.samples.present.begin(), page.samples.present.end(), 1), 0);
        const Drawing d = draw(page);
        EXPECT_EQ(d.rects.size(), 2u);
        for (Quantity q : {Quantity::Temperature, Quantity::Humidity}) {
            const GraphGeometry g = graphGeometry(q, true);
            EXPECT_EQ(d.textsAt(g.axisY() + 40), hourLabels(0, 2, 12));
            EXPECT_EQ(d.fullHeightLines(g).size(), 12u);
        }
        EXPECT_TRUE(d.linesOf(kRed).empty());
        EXPECT_TRUE(d.linesOf(kBlue).empty());
        EXPECT_TRUE(d.linesOf(kGreen).empty());
        // The range -2 ... 2: labels 1,7 down to -1,9 in steps of 0,3.
        ASSERT_NE(d.find("1,7"), nullptr);
        ASSERT_NE(d.find("-1,9"), nullptr);
        EXPECT_EQ(d.find("2,0"), nullptr);
    }
}

TEST(GraphEmptyPages, APageReachingIntoTheProductionDayBeginsOnIt) {
    TempDir dir;
    // Production 2019-08-23; the request 20.08 ... 26.08.
    const std::string path = DbBuilder().fill(kProduction, kProduction + 3 * kDay, 200, 500).write(dir.file("a.THD"));
    const double aug20 = kSep1Day - 12;
    const GraphPage page = pageOf(path, aug20, 7);
    // Production is Aug 23, three days after the request start. The page is cut to begin there and
    // keep its end, giving 4 days, and its first minute holds data.
    EXPECT_EQ(page.days, (GraphDays{aug20 + 3, aug20 + 7}));
    EXPECT_EQ(page.samples.size(), 4u * kDay);
    EXPECT_EQ(page.samples.present[0], 1);
    const Drawing d = draw(page);
    EXPECT_NE(d.find("Графическое представление данных за 23.08.2019..26.08.2019"), nullptr);
    EXPECT_EQ(d.textsAt(graphGeometry(Quantity::Temperature, true).axisY() + 140),
              (std::vector<std::string>{"23.08", "24.08", "25.08", "26.08"}));
}

TEST(GraphDamagedFiles, DamagedAndTruncatedFilesGiveAPageOrAnErrorButNeverACrash) {
    TempDir dir;
    std::mt19937 rng(7);
    // Slots of random bytes over the page and the day before it.
    {
        // The 512-byte header is copied from a valid version-1 file. Random bytes then fill every
        // slot from the day before the page onward, with a fixed seed of 7 so runs repeat.
        std::vector<std::uint8_t> bytes(512 + 16 * (kSep1 + 2 * kDay));
        const std::string good = DbBuilder(1).write(dir.file("header.THD"));
        std::ifstream(good, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), 512);
        for (std::size_t i = 512 + 16 * (kSep1 - kDay); i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(rng());
        std::ofstream(dir.file("random.THD"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const GraphPage page = pageOf(dir.file("random.THD"), kSep1Day, 1);
        const Drawing d = draw(page);
        EXPECT_EQ(d.rects.size(), 2u);
        for (Quantity q : {Quantity::Temperature, Quantity::Humidity}) {
            const ValueRange r = graphValueRange(page.samples, q);
            // Even random slots must give a drawn page and a vertical range inside (−100, 130).
            EXPECT_GT(r.low, -100);
            EXPECT_LT(r.high, 130);
        }
    }
    // A file that ends inside its header.
    std::ofstream(dir.file("short.THD"), std::ios::binary) << std::string(300, 'x');
    try {
        pageOf(dir.file("short.THD"), kSep1Day, 1);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::Truncated);
    }
    // Pages of no day or of more than 14 days are refused.
    const ReportFile file = ReportFile::open(dir.file("header.THD"));
    // Zero days and 15 days are both refused, with the key report.graph-length.
    for (int days : {0, 15}) {
        try {
            buildGraphPage(file, {kSep1Day, kSep1Day + days}, {});
            ADD_FAILURE() << days;
        } catch (const Error& e) {
            EXPECT_EQ(e.key(), "report.graph-length");
        }
    }
}

// ---------------------------------------------------------------- pages of a range

TEST(GraphPages, RangesAreCutIntoPagesOfAtMost14Days) {
    struct Case {
        int days;
        std::vector<int> pages;
    };
    // Each page begins where the previous one ends. A range is cut into 14-day pages followed by
    // the remainder, and an empty range gives no page.
    const Case cases[] = {{1, {1}}, {14, {14}}, {15, {14, 1}}, {20, {14, 6}}, {70, {14, 14, 14, 14, 14}}, {0, {}}};
    for (const Case& c : cases) {
        const auto pages = graphPages({kSep1Day, kSep1Day + c.days});
        std::vector<int> lengths;
        double next = kSep1Day;
        for (const GraphDays& p : pages) {
            EXPECT_EQ(p.dateFrom, next);
            next = p.dateTo;
            lengths.push_back(p.days());
        }
        EXPECT_EQ(lengths, c.pages) << c.days;
    }
    GraphDays longPage{kSep1Day, kSep1Day + 20};
    // A 20-day page is shortened to its last 14 days, keeping its end, and the call returns true.
    EXPECT_TRUE(limitGraphPage(longPage));
    EXPECT_EQ(longPage, (GraphDays{kSep1Day + 6, kSep1Day + 20}));
}
