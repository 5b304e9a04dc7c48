#pragma once
// The detailed table of one day: every stored minute of the day as one text
// line (date and time, the four measured values with the band or limits
// that apply to each, the control flag), with lines of their own for gaps
// in the data and for changes of the threshold limits.
//
// The lines are produced one at a time and handed to a sink, so that the
// window can show them as they come, keep itself alive between them and
// stop the build; thtool prints them.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/reportfile.h"

namespace th::reports {

// The fixed texts of the lines (the service layer holds their values).
struct DayTableTexts {
    std::string controlOn;          // after the values when the control flag is set
    std::string controlOff;
    std::string temperatureLimits;  // opens the temperature limits line
    std::string humidityLimits;     // opens the humidity limits line
    std::string limitsTo;           // between a low and a high limit
    std::string limitsInternal;     // between the external and the internal limits
    std::string gapFrom;            // gapFrom + first + gapTo + last + gapMissing
    std::string gapTo;
    std::string gapMissing;
};

// The line that ends the table where the file ends before the day does.
inline constexpr std::string_view kEndOfFileLine = "EOF";
// The line of one blank around a gap line.
inline constexpr std::string_view kBlankLine = " ";

enum class DayLineKind : std::uint8_t {
    Blank,              // " " before and after a gap line
    Gap,                // minutes without data
    TemperatureLimits,  // a temperature threshold record
    HumidityLimits,     // a humidity threshold record
    Data,               // a measurement
    EndOfFile,          // "EOF"
};

struct DayLine {
    DayLineKind kind = DayLineKind::Blank;
    std::string text;
    // A data line with a value outside its band or limits.
    bool outOfRange = false;
    // A data line's stored minute.
    std::uint32_t minute = 0;
};

enum class DayTableEnd : std::uint8_t {
    Complete,   // the walk reached the end of the day
    EndOfFile,  // the file ended first ("EOF" was the last line)
    Stopped,    // the sink asked to stop
};

// Called with every line in order; returns false to stop the build after
// this line.
using DayLineSink = std::function<bool(const DayLine&)>;

// Builds the table of the day of the date value `day` (time of day
// dropped) from the file. The walk starts at 00:00 of the day, or at the
// production minute when that is later, and ends at the last minute of the
// day; a measurement stored for a later minute ends it after its line.
// In version 1 files the walk starts where the day's first minute is
// stored (a run of consecutive minutes is stored one after the other over
// the hour slots, so it may lie before its own position), and the limits
// written during the day's worth of slots before it apply. Without `excelFormat` the tab after the date is removed (the window's
// form); with it the line keeps it. Error(Range, "report.date-range") for a
// date outside the years 1 to 9999; read failures as the file gives them.
DayTableEnd buildDayTable(const ReportFile& file, double day, const DayTableTexts& texts, bool excelFormat,
                          const DayLineSink& sink);

// Error(Range, "report.date-range") unless `day` is a date of the years 1 to
// 9999 (buildDayTable checks it first).
void checkTableDay(double day);

// All lines of a day at once.
std::vector<DayLine> dayTableLines(const ReportFile& file, double day, const DayTableTexts& texts,
                                   bool excelFormat);

}  // namespace th::reports
