#pragma once
// Graphs of temperature and humidity: the minute course of one sensor of a
// logger over up to 14 days on one A4 landscape page, with the band or the
// limits in force at each moment, and below it the humidity graph when it
// is shown.
//
// The service layer cuts the user's range into pages (graphPages), builds
// each page's samples from the database file (buildGraphPage), draws the
// page on a page canvas (drawGraphPage) and saves, names and shows it.
//
// Samples stay aligned with minutes: a measurement goes to the sample of
// its stored minute, wherever its slot lies (threshold records shift the
// following records of a block by one slot, and in the hour-slot layout a
// run of minutes slides two slots back at every hour). Empty slots and
// threshold records take no sample; a minute without a measurement is an
// absent sample, so a gap shows where it happened on the time axis.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "reports/pageparts.h"
#include "reports/reportfile.h"

namespace th::pdf {
class PageCanvas;
}

namespace th::reports {

inline constexpr int kGraphPageDays = 14;
// A range of more days asks before it is cut to this many.
inline constexpr int kGraphRangeDays = 70;
// Drawn points per curve: the plot's width in canvas units.
inline constexpr int kGraphPoints = 5980;

// Whole days from dateFrom (00:00) to dateTo (00:00, exclusive), as date
// values.
struct GraphDays {
    double dateFrom = 0;
    double dateTo = 0;
    int days() const { return static_cast<int>(dateTo - dateFrom); }
    friend bool operator==(const GraphDays&, const GraphDays&) = default;
};

// The days of dateFrom and dateTo (times of day dropped).
// Error(Range, "report.date-range") for a date that is not a finite date of
// the years 1 to 9999.
GraphDays graphDays(double dateFrom, double dateTo);

// Cuts [dateFrom, dateTo) into pages of at most 14 days that follow each
// other without overlap (20 days: 14 + 6). An empty range gives no page.
std::vector<GraphDays> graphPages(const GraphDays& range);

// A page of more than 14 days keeps its last 14; true when it was cut.
bool limitGraphPage(GraphDays& page);

// What the page shows besides the data: the logger card's texts and next
// verification date, and which sensor and graphs.
struct GraphOptions {
    Sensor sensor = Sensor::Internal;
    bool humidityShown = true;  // the humidity graph below the temperature graph
    std::string location;
    std::string company;
    std::string person;
    double reCheckDate = 0;     // 0: unknown, printed empty
};

// One sample per minute of a page. Values in °C and %; bands in whole
// degrees and percent (0 where none is known).
struct GraphSamples {
    std::int64_t firstMinute = 0;     // minute number of sample 0
    std::vector<std::uint8_t> present;  // 1: the minute has a measurement
    std::vector<double> temperature, humidity;
    std::vector<double> temperatureLow, temperatureHigh;
    std::vector<double> humidityLow, humidityHigh;
    // The page's bands are threshold limits (a humidity threshold record
    // was met), not the bands of the range masks.
    bool thresholdMode = false;

    std::size_t size() const { return present.size(); }
    void resize(std::size_t n);
    const std::vector<double>& values(Quantity q) const { return q == Quantity::Temperature ? temperature : humidity; }
    const std::vector<double>& low(Quantity q) const {
        return q == Quantity::Temperature ? temperatureLow : humidityLow;
    }
    const std::vector<double>& high(Quantity q) const {
        return q == Quantity::Temperature ? temperatureHigh : humidityHigh;
    }
};

struct GraphPage {
    GraphDays days;  // as printed; starts on the production day when the request began earlier
    GraphOptions options;
    std::string serialNumber;  // header line 1 of the database file
    GraphSamples samples;
};

// Builds the samples of a page of 1 to 14 days from the database file.
// Measurements before the production minute are not looked at; a page that
// begins before the production day and reaches into it begins on that day.
// The limits in force at the page's start come from the threshold records
// of the day of slots before the page's first record. Error(Invalid,
// "report.graph-length") for a page of no day or of more than 14 days.
GraphPage buildGraphPage(const ReportFile& file, const GraphDays& days, const GraphOptions& options);

// ---------------------------------------------------------------- scales

// The vertical range of a graph: the present samples' values and both
// bands, ignoring values of -60 or below, 101 or above and -110; at least
// 2 wide, then widened by a tenth of its width (at least 1) on each side.
// A page without a present sample gives -2 ... 2.
struct ValueRange {
    double low = 0;
    double high = 0;
    friend bool operator==(const ValueRange&, const ValueRange&) = default;
};
ValueRange graphValueRange(const GraphSamples& s, Quantity q);

// The samples of one quantity resampled onto `points` drawn points: point
// i covers the samples [i·n/points, (i+1)·n/points), each sample weighted
// by the part of the interval it covers; a point is present when every
// sample it covers is present.
struct GraphCurve {
    std::vector<std::uint8_t> present;
    std::vector<double> value, low, high;
};
GraphCurve resampleCurve(const GraphSamples& s, Quantity q, int points = kGraphPoints);

// Resamples one series (one pass) onto `points` values.
void resampleSeries(std::span<const double> in, std::span<double> out);

// Whether a drawn point's band value is drawn: threshold limits between -51
// and 81 (both excluded) and not 0; a range band that rounds to one of the
// band boundaries 2, 8, 15, 25, 30, 40, 50, 60, 75 (a band that changes
// inside the point averages to none of them).
bool plausibleBand(double v, bool thresholdMode);

// ---------------------------------------------------------------- drawing

// Geometry of a graph in canvas units (1/600 inch, y downwards) of the A4
// landscape page (7017 × 4958).
struct GraphGeometry {
    int x0 = 800;    // left edge of the plot
    int y0 = 1500;   // top
    int w = kGraphPoints;
    int h = 1420;
    int axisY() const { return y0 + h - 80; }  // the time axis
};
GraphGeometry graphGeometry(Quantity q, bool humidityShown);

// The fixed texts of the page (the service layer holds their values).
struct GraphTexts : PageHeaderTexts {
    std::string title;           // title + first day + separator + last day
    std::string titleSeparator;
    std::string temperatureCaption;
    std::string humidityCaption;
};

// A value of the vertical scale: one decimal with the decimal comma, at
// most three significant digits ("22,0", "-2,0", "100").
std::string scaleText(double v);

// Draws the page: the temperature graph (axes, grid, band lines, curve,
// caption), the humidity graph when shown, the header block and the title.
// The caller has made the page landscape.
void drawGraphPage(pdf::PageCanvas& canvas, const GraphPage& page, const GraphTexts& texts);

}  // namespace th::reports
