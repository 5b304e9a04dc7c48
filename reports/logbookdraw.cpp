// The logbook page on the PDF canvas: header block, table, page number.
// Coordinates are canvas units (1/600 inch, y downwards) of an A4 portrait
// page.
#include <algorithm>
#include <cmath>

#include "common/textformat.h"
#include "common/timebase.h"
#include "pdf/pdfdocument.h"
#include "reports/pageparts.h"
#include "reports/logbook.h"
#include "sdmap/valuetext.h"

namespace th::reports {

namespace {

using pdf::ColorRef;
using pdf::PageCanvas;

constexpr int kSmall = 57;  // 76 units high
constexpr int kLarge = 77;  // 103 units high

// Header block.
constexpr int kLeft = 600;
constexpr int kRightBlock = 2600;
constexpr int kPageCentre = 2479;
constexpr int kTitleY = 1400;
constexpr int kRangeY = 1560;
constexpr int kInlineY = 950;
constexpr int kInlineStep = 100;
constexpr int kPageNumberLabelX = 4250;
constexpr int kPageNumberX = 4500;
constexpr int kPageNumberY = 6700;

// Table.
constexpr int kTableTop = 1800;   // top of the "readings" band
constexpr int kHeaderTop = 1950;  // top of the header row
constexpr int kRowHeight = 150;   // one half-day
// A day is two half-day rows, so its height is twice kRowHeight.
constexpr int kDayHeight = 300;
constexpr int kItemInset = 20;    // text top below its row's top
constexpr int kReadingsY = 1820;
// The padding goes on both sides of every column. The extended logbook adds the norm and result
// columns, so it uses the narrow padding.
constexpr int kMarginExtended = 20;
constexpr int kMarginPlain = 200;

std::string dayText(double d) { return shortDateText(d); }

struct Item {
    std::string text;
    ColorRef color = 0;
};

// One column: the items from top + 20 down, 150 apart, their left edge at
// x + margin; returns the column's right edge, where its line is drawn.
int drawColumn(PageCanvas& c, int x, int top, int margin, const std::vector<Item>& items, bool draw) {
    int widest = 0;
    for (const Item& it : items) widest = std::max(widest, c.TextWidth(it.text));
    if (draw) {
        int y = top + kItemInset;
        for (const Item& it : items) {
            // Each item sets its own colour. The colour is reset to black afterwards so text drawn
            // later is not coloured.
            c.Font.Color = it.color;
            c.TextOut(x + margin, y, it.text);
            y += kRowHeight;
        }
        c.Font.Color = 0;
    }
    const int right = x + margin + widest + margin;
    c.MoveTo(right, top);
    // The line runs one row per item. A header plus 2n rows from kHeaderTop ends at the same
    // bottom as a column that starts at kTableTop with one extra blank item.
    c.LineTo(right, top + kRowHeight * static_cast<int>(items.size()));
    return right;
}

void centred(PageCanvas& c, int centreX, int y, const std::string& text) {
    c.TextOut(centreX - c.TextWidth(text) / 2, y, text);
}

void drawHeader(PageCanvas& c, const LogbookPage& page, const LogbookTexts& t) {
    const LogbookOptions& o = page.options;
    labelAbove(c, kSmall, kLeft, 400, t.locationLabel, o.location);
    labelAbove(c, kSmall, kRightBlock, 400, t.companyLabel, o.company);
    labelAbove(c, kSmall, kRightBlock, 650, t.personLabel, o.person);
    labelAbove(c, kSmall, kRightBlock, 900, t.signatureLabel, t.signatureLine);

    labelInline(c, kSmall, kLeft, kInlineY, t.sensorLabel, o.sensor == Sensor::External ? t.externalSensor : t.internalSensor);
    labelInline(c, kSmall, kLeft, kInlineY + kInlineStep, t.serialLabel, page.serialNumber);
    // A reCheckDate of 0 or below leaves the value empty.
    labelInline(c, kSmall, kLeft, kInlineY + 2 * kInlineStep, t.reCheckLabel, o.reCheckDate > 0 ? dayText(o.reCheckDate) : "");

    // The title uses the large size. The font goes back to the small size for the range line.
    setReportFont(c, kLarge, true);
    centred(c, kPageCentre, kTitleY, t.title);
    setReportFont(c, kSmall);
    centred(c, kPageCentre, kRangeY,
            t.rangeFrom + dayText(page.range.firstDay) + t.rangeTo + dayText(page.range.lastDay));
}

// The dates are written first because the date column's width comes from the widest date. Each
// value column then starts at the previous column's right edge, and the grid lines are drawn last
// once the table's right edge x is known.
void drawTable(PageCanvas& c, const LogbookPage& page, const LogbookTexts& t) {
    const int n = page.range.days();
    const bool extended = page.options.extended;
    const int m = extended ? kMarginExtended : kMarginPlain;
    const int bottom = kHeaderTop + kRowHeight + kDayHeight * n;
    setReportFont(c, kSmall);

    // Dates, in the middle line of their day.
    int widestDate = 0;
    for (int d = 0; d < n; ++d) {
        const std::string s = dayText(page.range.firstDay + d);
        // The date's top sits on the line between its two half-day rows. With no inset, day 0 is
        // drawn at y 2250, the boundary between rows 2100-2250 and 2250-2400.
        c.TextOut(kLeft + m, kHeaderTop + kRowHeight + kRowHeight + kDayHeight * d, s);
        widestDate = std::max(widestDate, c.TextWidth(s));
    }
    const int w = widestDate + 2 * m;
    c.MoveTo(kLeft, kTableTop);
    c.LineTo(kLeft, bottom);
    c.MoveTo(kLeft + w, kTableTop);
    c.LineTo(kLeft + w, bottom);
    c.TextOut(kLeft + w / 2 - c.TextWidth(t.date) / 2, kHeaderTop, t.date);

    const std::vector<LogbookRow> rows = logbookRows(page, t);
    // Items are the header, then one cell per row. A banded column gets a blank item first, so it
    // begins at kTableTop and also covers the band where the readings title sits.
    auto column = [&](const std::string& header, auto cell, bool banded = false) {
        std::vector<Item> items;
        items.reserve(rows.size() + 2);
        if (banded) items.push_back({t.blank});
        items.push_back({header});
        for (const LogbookRow& r : rows) items.push_back(cell(r));
        return items;
    };
    const int left = kLeft + w;
    int x = left;
    const bool hum = page.options.humidityShown;
    x = drawColumn(c, x, kHeaderTop, m, column(t.time, [](const LogbookRow& r) { return Item{r.time}; }), true);
    x = drawColumn(c, x, kHeaderTop, m,
                   column(t.temperature, [](const LogbookRow& r) { return Item{r.temperature}; }), true);
    if (extended) {
        x = drawColumn(c, x, kHeaderTop, m,
                       column(t.temperatureNorm, [](const LogbookRow& r) { return Item{r.temperatureNorm}; }), true);
        x = drawColumn(c, x, kHeaderTop, m, column(t.result, [](const LogbookRow& r) {
                           return Item{r.temperatureResult, judgementColor(r.temperatureResultJudgement)};
                       }), true);
    }
    // When humidity is not shown, its columns are only measured and outlined, so the table keeps
    // the same layout with empty cells.
    x = drawColumn(c, x, kHeaderTop, m, column(t.humidity, [](const LogbookRow& r) { return Item{r.humidity}; }),
                   hum);
    if (extended) {
        x = drawColumn(c, x, kHeaderTop, m,
                       column(t.humidityNorm, [](const LogbookRow& r) { return Item{r.humidityNorm}; }), hum);
        x = drawColumn(c, x, kHeaderTop, m, column(t.result, [](const LogbookRow& r) {
                           return Item{r.humidityResult, judgementColor(r.humidityResultJudgement)};
                       }), hum);
    }
    x = drawColumn(c, x, kTableTop, m,
                   column(extended ? t.rangesChanged : t.note, [](const LogbookRow& r) { return Item{r.changed}; },
                          true),
                   true);

    // The readings title is centred between the date column's right edge and the last column's
    // right edge.
    centred(c, left + (x - left) / 2, kReadingsY, t.readings);

    // These lines lie at kHeaderTop plus whole days: the top of the header row, then the middle of
    // each day. They start right of the date column, so the dates centred on those middles are not
    // crossed.
    for (int k = 0; k <= n; ++k) {
        c.MoveTo(left, kHeaderTop + kDayHeight * k);
        c.LineTo(x, kHeaderTop + kDayHeight * k);
    }
    // These full-width lines lie at kTableTop plus whole days: the table top, the line under the
    // header row, and the end of each day. The last one, at 2100 + 300n, is the table's bottom.
    for (int k = 0; k <= n + 1; ++k) {
        c.MoveTo(kLeft, kTableTop + kDayHeight * k);
        c.LineTo(x, kTableTop + kDayHeight * k);
    }
}

void drawPageNumber(PageCanvas& c, const LogbookPage& page, const LogbookTexts& t) {
    setReportFont(c, kSmall, true);
    c.TextOut(kPageNumberLabelX, kPageNumberY, t.pageLabel);
    setReportFont(c, kSmall, false, true);
    // Page number 0 prints ten spaces, leaving room to fill the number in by hand.
    c.TextOut(kPageNumberX, kPageNumberY, page.pageNumber == 0 ? std::string(10, ' ') : std::to_string(page.pageNumber));
}

// None gives the blank text, so the result cell stays empty.
const std::string& judgementText(Judgement j, const LogbookTexts& t) {
    switch (j) {
    case Judgement::Normal: return t.normal;
    case Judgement::NormalMean: return t.normalMean;
    case Judgement::Alarm: return t.alarm;
    case Judgement::None: break;
    }
    return t.blank;
}

// The norm cell is blank when the half-day has no measurement or no judgement. In threshold mode
// it shows the stored limits. Otherwise it shows the band of the last range mask as "low-high",
// for example "2-8" for a band of 2 to 8.
std::string normText(const PeriodEntry& e, Quantity q, const LogbookTexts& t) {
    const bool temperature = q == Quantity::Temperature;
    const Judgement j = temperature ? e.temperatureJudgement : e.humidityJudgement;
    if (!e.present || j == Judgement::None) return t.blank;
    if (e.thresholdMode) {
        const LimitPair l = temperature ? e.temperatureLimits : e.humidityLimits;
        return thresholdPairText(l.low, l.high);
    }
    const unsigned nibble = temperature ? e.temperatureNibble : e.humidityNibble;
    // A mask of 0 gives an empty string rather than the blank text.
    if (nibble == 0) return {};
    const LimitPair b = bandOf(q, nibble);
    return std::to_string(b.low) + "-" + std::to_string(b.high);
}

}  // namespace

// Only the two out-of-band judgements are coloured; Normal and None stay black (0).
std::uint32_t judgementColor(Judgement j) {
    switch (j) {
    case Judgement::NormalMean: return kNormalMeanColor;
    case Judgement::Alarm: return kAlarmColor;
    case Judgement::Normal:
    case Judgement::None: break;
    }
    return 0;
}

std::string meanText(double v) {
    // Four significant digits: from 1000 on the tenths are rounded away.
    if (std::fabs(v) >= 1000) v = std::round(v);
    return formatFixed(v, 1);
}

std::vector<LogbookRow> logbookRows(const LogbookPage& page, const LogbookTexts& t) {
    std::vector<LogbookRow> rows;
    rows.reserve(page.periods.size());
    for (std::size_t i = 0; i < page.periods.size(); ++i) {
        const PeriodEntry& e = page.periods[i];
        LogbookRow r;
        // Periods come two per day with the morning half first, so even indices are morning rows.
        r.time = i % 2 == 0 ? t.morning : t.evening;
        // A mean of exactly 0 prints as blank, just like a half-day with no measurement.
        r.temperature = e.present && e.meanTemperature != 0 ? meanText(e.meanTemperature) : t.blank;
        r.humidity = e.present && e.meanHumidity != 0 ? meanText(e.meanHumidity) : t.blank;
        r.temperatureNorm = normText(e, Quantity::Temperature, t);
        r.humidityNorm = normText(e, Quantity::Humidity, t);
        // If either band or limit changed during the half-day, both result cells fall back to
        // None, so neither judgement is printed.
        const bool changed = e.temperatureChanged || e.humidityChanged;
        r.temperatureResultJudgement = e.present && !changed ? e.temperatureJudgement : Judgement::None;
        r.humidityResultJudgement = e.present && !changed ? e.humidityJudgement : Judgement::None;
        r.temperatureResult = judgementText(r.temperatureResultJudgement, t);
        r.humidityResult = judgementText(r.humidityResultJudgement, t);
        // The changed mark is printed only in the extended logbook; the plain logbook's note
        // column stays blank.
        r.changed = page.options.extended && e.present && changed ? t.changedMark : t.blank;
        rows.push_back(std::move(r));
    }
    return rows;
}

void drawLogbookPage(pdf::PageCanvas& canvas, const LogbookPage& page, const LogbookTexts& texts) {
    // The font family and charset are set once here; the header, table and page-number steps after
    // it only change the size and colour.
    canvas.Font.Name = "Arial";
    canvas.Font.Charset = pdf::kDefaultCharset;
    drawHeader(canvas, page, texts);
    drawTable(canvas, page, texts);
    drawPageNumber(canvas, page, texts);
}

}  // namespace th::reports
