#pragma once
// The registration logbook: for every day of a range two rows, "8:00" for
// the half-day 00:00-11:59 and "20:00" for 12:00-23:59, with the mean
// temperature and humidity of the selected sensor over that half-day and,
// in the extended logbook, the band or limits in force and a judgement of
// each mean. A page covers at most 15 days.
//
// The service layer cuts the user's range into pages (logbookPages), builds
// the model of each page from the database file (buildMeansTable), draws it
// on a page canvas (drawLogbookPage) and saves, names and shows the file.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reports/pageparts.h"
#include "reports/reportfile.h"

namespace th::pdf {
class PageCanvas;
}

namespace th::reports {

inline constexpr int kLogbookPageDays = 15;

// Whole days, first to last inclusive, as date values of 00:00.
struct DayRange {
    double firstDay = 0;
    double lastDay = 0;
    int days() const { return static_cast<int>(lastDay - firstDay) + 1; }
    friend bool operator==(const DayRange&, const DayRange&) = default;
};

// The range from the day of `first` to the day of `last` (times of day
// dropped). Error(Range, "report.date-range") with the offending date for a
// date that is not a finite date of the years 1 to 9999.
DayRange dayRange(double first, double last);

// Cuts a range into pages of at most 15 days; consecutive pages do not
// repeat their boundary day (16 days: 15 + 1; 70 days: 4 × 15 + 10). A last
// day before the first gives no page.
std::vector<DayRange> logbookPages(const DayRange& range);

// A page of more than 15 days keeps its last 15 days; returns true when it
// was cut (the service then warns that at most 14 days can be printed).
bool limitToOnePage(DayRange& range);

enum class Judgement : std::uint8_t {
    None = 0,         // no control flag, or no valid band or limits
    Normal = 1,       // every reading inside the band
    NormalMean = 2,   // a reading outside, the mean inside (dark red)
    Alarm = 3,        // the mean outside (red)
};

// One half-day of a page.
struct PeriodEntry {
    bool present = false;       // at least one measurement counted
    std::uint32_t count = 0;    // measurements counted
    double meanTemperature = 0; // °C
    double meanHumidity = 0;    // %
    Judgement temperatureJudgement = Judgement::None;
    Judgement humidityJudgement = Judgement::None;
    // Range masks of the last measurement of the period (0 in threshold
    // mode when the limits of the quantity are not set).
    std::uint8_t temperatureNibble = 0;
    std::uint8_t humidityNibble = 0;
    // The band or the limits changed during the period.
    bool temperatureChanged = false;
    bool humidityChanged = false;
    // Limits in force at the end of the period (whole units), whether they
    // came from threshold records, and whether any record of the period
    // carried the control flag.
    LimitPair temperatureLimits;
    LimitPair humidityLimits;
    bool thresholdMode = false;
    bool control = false;
};

// What the page prints besides the table; the location, organisation and
// responsible person are the texts of the logger card's fields.
struct LogbookOptions {
    Sensor sensor = Sensor::Internal;
    bool extended = false;       // the extended logbook: bands and judgements
    bool humidityShown = true;   // humidity columns filled in
    std::string location;
    std::string company;
    std::string person;
    double reCheckDate = 0;      // next verification; 0 = unknown (printed empty)
};

// The model of one page: everything the drawing prints.
struct LogbookPage {
    DayRange range;
    LogbookOptions options;
    std::string serialNumber;  // header line 1 of the database file
    int pageNumber = 0;        // 0 prints blanks
    // Two entries per day, the "8:00" half-day first.
    std::vector<PeriodEntry> periods;
};

// Builds the page of `range` (at most 15 days; use limitToOnePage first)
// from the database file. A half-day counts the measurement records whose
// stored minute lies in it and not before the production minute, wherever
// their slot lies near their nominal one; every minute counts once. Pages
// beyond the data give empty periods. Error(Invalid, "report.page-length")
// for a range of more than 15 days or none.
LogbookPage buildMeansTable(const ReportFile& file, const DayRange& range, const LogbookOptions& options,
                            int pageNumber = 0);

// Every page of a range: cut by logbookPages, built by buildMeansTable and
// handed to `perPage` in order. Page numbers start at `firstPageNumber` and
// grow by one per page unless it is 0. Returns the number the next page
// would get.
int buildLongMeansTable(const ReportFile& file, const DayRange& range, const LogbookOptions& options,
                        int firstPageNumber, const std::function<void(const LogbookPage&)>& perPage);

// ---------------------------------------------------------------- drawing

// The fixed texts of the page (the service layer holds their values).
struct LogbookTexts : PageHeaderTexts {
    std::string title;
    std::string rangeFrom;       // rangeFrom + first day + rangeTo + last day
    std::string rangeTo;
    std::string pageLabel;       // before the page number
    // Table.
    std::string date;
    std::string time;
    std::string temperature;
    std::string temperatureNorm;
    std::string result;
    std::string humidity;
    std::string humidityNorm;
    std::string rangesChanged;
    std::string note;
    std::string readings;        // over the value columns
    std::string morning;         // row of 00:00-11:59
    std::string evening;         // row of 12:00-23:59
    std::string normal;
    std::string normalMean;
    std::string alarm;
    std::string changedMark;     // in "ranges changed" when a band changed
    std::string blank;           // an empty cell
};

// Colours of the judgement texts (0x00BBGGRR); blank cells and the plain
// judgement are black.
inline constexpr std::uint32_t kNormalMeanColor = 0x000080;  // dark red (128, 0, 0)
inline constexpr std::uint32_t kAlarmColor = 0x0000FF;       // red (255, 0, 0)
std::uint32_t judgementColor(Judgement j);

// The cells of one table row, as the page prints them.
struct LogbookRow {
    std::string time;
    std::string temperature;
    std::string temperatureNorm;    // extended only
    std::string temperatureResult;  // extended only
    Judgement temperatureResultJudgement = Judgement::None;  // colour of the result cell
    std::string humidity;
    std::string humidityNorm;
    std::string humidityResult;
    Judgement humidityResultJudgement = Judgement::None;
    std::string changed;            // "ranges changed" (extended) or the note (plain)
};
std::vector<LogbookRow> logbookRows(const LogbookPage& page, const LogbookTexts& texts);

// A mean as the table prints it: one decimal, decimal comma, at most four
// significant digits.
std::string meanText(double v);

// Draws the page: header block, table, page number. Fonts are Arial, sizes
// 57 and 77 of the canvas; the canvas's pen is left as the caller set it
// (black, solid, width 1 on a new page).
void drawLogbookPage(pdf::PageCanvas& canvas, const LogbookPage& page, const LogbookTexts& texts);

}  // namespace th::reports
