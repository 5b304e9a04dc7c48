// The graph page on the PDF canvas: graphs with their axes, grid, band
// lines and curves, the header block and the title. Coordinates are canvas
// units (1/600 inch, y downwards) of an A4 landscape page.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/textformat.h"
#include "common/timebase.h"
#include "pdf/pdfdocument.h"
#include "reports/pageparts.h"
#include "reports/graph.h"

namespace th::reports {

namespace {

using pdf::ColorRef;
using pdf::PageCanvas;
using pdf::PenStyle;
using pdf::rgb;

constexpr int kSmall = 57;  // 76 units high
constexpr int kLarge = 77;  // 103 units high

constexpr ColorRef kAxisColor = rgb(192, 192, 192);  // silver
constexpr ColorRef kBandColor = rgb(0, 128, 0);
constexpr ColorRef kTemperatureColor = rgb(255, 0, 0);
constexpr ColorRef kHumidityColor = rgb(0, 0, 255);
constexpr int kCurveWidth = 10;

constexpr int kCaptionX = 200;
constexpr int kTitleCentre = 3100;
constexpr int kTitleY = 1300;
constexpr int kInlineX = 200;
constexpr int kInlineY = 950;
constexpr int kInlineStep = 100;

// The nearest integer, halves to the even neighbour; kept far inside int.
int nearest(double x) {
    // Clamping before the cast keeps the conversion within int even for very large or infinite
    // inputs, which std::clamp maps to ±1e9.
    constexpr double kLimit = 1e9;
    return static_cast<int>(std::nearbyint(std::clamp(x, -kLimit, kLimit)));
}

void line(PageCanvas& c, int x1, int y1, int x2, int y2) {
    c.MoveTo(x1, y1);
    c.LineTo(x2, y2);
}

// The vertical scale of a graph: the y of a value.
struct Scale {
    GraphGeometry g;
    ValueRange r;
    double sy = 0;
    Scale(const GraphGeometry& geometry, const ValueRange& range)
        : g(geometry), r(range), sy((geometry.h - 80) / (range.high - range.low)) {}
    int y(double v) const { return g.y0 + nearest((r.high - v) * sy); }
};

std::string hourLabel(int hh) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:00", hh);
    return buf;
}

// Frame, axes, time ticks, hour marks and labels, day lines and dates,
// value ticks, grid lines and value labels, for a page of `samples`
// minutes beginning on the day `dateFrom`.
void drawAxes(PageCanvas& c, const GraphGeometry& g, const ValueRange& r, std::int64_t samples, double dateFrom) {
    c.Pen.Color = kAxisColor;
    c.Pen.Style = PenStyle::Solid;
    c.Pen.Width = 1;
    // An empty page counts as one minute, so sx below never divides by zero.
    const std::int64_t n = samples > 0 ? samples : 1;
    const double range = r.high - r.low;
    // A zero-wide range gets only a horizontal line through the middle, with no frame, ticks or
    // labels.
    if (range == 0) {
        line(c, g.x0 - 20, g.y0 + g.h / 2, g.x0 + g.w, g.y0 + g.h / 2);
        return;
    }
    const int yA = g.axisY();
    // The frame reaches 250 units left of the plot, where the value labels stand.
    c.Rectangle(g.x0 - 250, g.y0, g.x0 + g.w + 10, g.y0 + g.h + 50);
    line(c, g.x0, g.y0, g.x0, g.y0 + g.h - 60);
    line(c, g.x0, yA, g.x0 + g.w, yA);

    const double sx = static_cast<double>(g.w) / static_cast<double>(n);
    // There is a tick every 30 minutes from k = 1, so none falls on the left edge. For 14 days, sx
    // = 5980 / 20160 ≈ 0.297, giving 672 ticks about 8.9 units apart.
    for (std::int64_t k = 1; k <= n / 30; ++k) {
        const int x = g.x0 + nearest(sx * 30.0 * static_cast<double>(k));
        line(c, x, yA, x, yA + 20);
    }

    c.Font.Style = {};
    // Hour labels are shifted left by half a label's width so they are centred on their hour.
    const int half = c.TextWidth("22:00") / 2;
    // A one-day page labels every second hour and draws a vertical grid line at each label. Longer
    // pages label every 12 hours and print a date under each midnight.
    const bool oneDay = n <= kMinutesPerDay;
    double day = dateFrom;
    for (std::int64_t m = 0; m < n / 60; ++m) {
        const int hh = static_cast<int>(m % 24);
        const int xm = g.x0 + nearest(sx * 60.0 * static_cast<double>(m)) - half;
        // Day lines run up from the axis at every midnight except the left edge.
        if (m > 0 && hh == 0) line(c, xm + half, yA, xm + half, g.y0);
        const bool labelled = oneDay ? m % 2 == 0 : m % 12 == 0;
        if (!labelled) continue;
        c.TextOut(xm, yA + 40, hourLabel(hh));
        if (!oneDay && m % 24 == 0) {
            // The date sits right of the midnight label by half the page's hour count; for 14 days
            // that is 336 / 2 = 168 units.
            c.TextOut(xm + static_cast<int>(n / 60) / 2, yA + 140, shortDateText(day).substr(0, 5));
            // The day advances once per midnight label, so the dates count on from dateFrom.
            day += 1;
        }
        line(c, xm + half, yA, xm + half, yA + 55);
        if (oneDay) line(c, xm + half, yA, xm + half, g.y0);
    }

    const Scale s(g, r);
    const double t = range / 5;
    double step, top;
    // The label step is a fifth of the range: 0.1 or 0.3 with the top rounded to a tenth below 1,
    // otherwise whole numbers. For example, a range of 12 gives t = 2.4, so the step is 2 and the
    // top is nearest(r.high).
    if (t < 1) {
        step = t <= 0.3 ? 0.1 : 0.3;
        top = nearest(r.high * 10) / 10.0;
    } else {
        step = nearest(t);
        top = nearest(r.high);
    }
    double v = top;
    // Small ticks are drawn one unit apart from the top down, until they come within 160 units of
    // the plot's bottom; any at or above y0 are skipped.
    do {
        if (s.y(v) > g.y0) line(c, g.x0 - 20, s.y(v), g.x0, s.y(v));
        v -= 1;
    } while (s.y(v) < g.y0 + g.h - 160);

    const int labelHalfHeight = c.TextHeight("0") / 2;
    v = top;
    // Grid lines and labels are drawn every step down to r.low. Each label is right-aligned 20
    // units left of the axis and vertically centred on its line.
    do {
        const int y = s.y(v);
        if (y > g.y0) {
            line(c, g.x0 - 20, y, g.x0 + g.w, y);
            const std::string label = scaleText(v);
            c.TextOut(g.x0 - 20 - c.TextWidth(label), y - labelHalfHeight, label);
        }
        v -= step;
    } while (v >= r.low);
}

// Band lines (dotted green, high band first) and the curve.
void drawCurve(PageCanvas& c, const GraphGeometry& g, const ValueRange& r, const GraphCurve& curve,
               bool thresholdMode, ColorRef colour) {
    // A zero-wide range would make the scale infinite, so nothing is drawn.
    if (r.high == r.low) return;
    const Scale s(g, r);
    const int w = static_cast<int>(curve.present.size());

    c.Pen.Color = kBandColor;
    c.Pen.Style = PenStyle::Dot;
    c.Pen.Width = kCurveWidth;
    // Each point draws a one-unit dotted segment. Absent points and implausible band values leave
    // a gap in the band line.
    for (const std::vector<double>* band : {&curve.high, &curve.low}) {
        for (int i = 0; i < w; ++i) {
            const double v = (*band)[static_cast<std::size_t>(i)];
            if (!curve.present[static_cast<std::size_t>(i)] || !plausibleBand(v, thresholdMode)) continue;
            const int y = s.y(v);
            // The segment end is kept inside the plot's right edge.
            line(c, g.x0 + i, y, std::min(g.x0 + i + 1, g.x0 + g.w), y);
        }
    }

    c.Pen.Color = colour;
    c.Pen.Style = PenStyle::Solid;
    c.Pen.Width = kCurveWidth;
    auto present = [&](int i) { return i >= 0 && i < w && curve.present[static_cast<std::size_t>(i)]; };
    if (w > 0) c.MoveTo(g.x0, s.y(curve.value[0]));
    for (int i = 0; i < w; ++i) {
        const int x = std::min(g.x0 + i + 1, g.x0 + g.w);
        const int y = s.y(curve.value[static_cast<std::size_t>(i)]);
        // The first point's predecessor is the start at the left edge.
        if (present(std::max(i - 1, 0)) && present(i) && present(i + 1)) c.LineTo(x, y);
        else c.MoveTo(x, y);
    }
    // Drawing that sets no width of its own continues with width 1.
    c.Pen.Width = 1;
}

void drawGraph(PageCanvas& c, const GraphPage& page, Quantity q, const std::string& caption) {
    // The temperature graph takes the full height when humidity is not shown.
    const GraphGeometry g = graphGeometry(q, page.options.humidityShown);
    const ValueRange r = graphValueRange(page.samples, q);
    drawAxes(c, g, r, static_cast<std::int64_t>(page.samples.size()), page.days.dateFrom);
    // The curve is resampled onto g.w points, one per canvas unit of the plot's width.
    drawCurve(c, g, r, resampleCurve(page.samples, q, g.w), page.samples.thresholdMode,
              q == Quantity::Temperature ? kTemperatureColor : kHumidityColor);
    c.TextOut(kCaptionX, g.y0, caption);
}

void drawHeader(PageCanvas& c, const GraphPage& page, const GraphTexts& t) {
    const GraphOptions& o = page.options;
    c.Font.Charset = pdf::kRussianCharset;
    // The header switches to the Russian charset for the logger card's texts.
    labelAbove(c, kSmall, 200, 500, t.locationLabel, o.location);
    labelAbove(c, kSmall, 2500, 500, t.companyLabel, o.company);
    labelAbove(c, kSmall, 5000, 500, t.personLabel, o.person);
    labelAbove(c, kSmall, 5000, 1000, t.signatureLabel, t.signatureLine);

    labelInline(c, kSmall, kInlineX, kInlineY, t.sensorLabel, o.sensor == Sensor::External ? t.externalSensor : t.internalSensor);
    labelInline(c, kSmall, kInlineX, kInlineY + kInlineStep, t.serialLabel, page.serialNumber);
    // A recheck date of 0 or below prints empty.
    labelInline(c, kSmall, kInlineX, kInlineY + 2 * kInlineStep, t.reCheckLabel, o.reCheckDate > 0 ? shortDateText(o.reCheckDate) : "");

    setReportFont(c, kLarge, true);
    // dateTo is exclusive, so the title's last day is dateTo - 1.
    const std::string title =
        t.title + shortDateText(page.days.dateFrom) + t.titleSeparator + shortDateText(page.days.dateTo - 1);
    c.TextOut(kTitleCentre - c.TextWidth(title) / 2, kTitleY, title);
}

}  // namespace

GraphGeometry graphGeometry(Quantity q, bool humidityShown) {
    GraphGeometry g;
    // With humidity shown, the two graphs span 1500–2920 and 3100–4520; temperature alone spans
    // 1500–4420.
    if (q == Quantity::Humidity) g.y0 = 3100;
    else if (!humidityShown) g.h = 2920;
    return g;
}

std::string scaleText(double v) {
    const double a = std::fabs(v);
    // From 999.5 up, a value would round to four whole digits, so it is printed in exponent form
    // instead, e.g. 1234 gives "1,23E+03".
    if (a >= 999.5) {
        // More whole digits than three: three significant digits with an
        // exponent.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2E", v);
        std::string s = buf;
        for (char& ch : s)
            if (ch == '.') ch = kDecimalSeparator;
        return s;
    }
    // From 99.95 up, one decimal would round to four digits ("100,0"), so the decimal is dropped
    // and the value prints as "100".
    return formatFixed(v, a >= 99.95 ? 0 : 1);
}

void drawGraphPage(pdf::PageCanvas& canvas, const GraphPage& page, const GraphTexts& texts) {
    canvas.Font.Name = "Arial";
    canvas.Font.Charset = pdf::kDefaultCharset;
    setReportFont(canvas, kSmall);
    drawGraph(canvas, page, Quantity::Temperature, texts.temperatureCaption);
    if (page.options.humidityShown) drawGraph(canvas, page, Quantity::Humidity, texts.humidityCaption);
    // The header is drawn last because it changes the charset and the font size, which the graphs'
    // labels must not take.
    drawHeader(canvas, page, texts);
}

}  // namespace th::reports
