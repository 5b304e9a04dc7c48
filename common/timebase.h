#pragma once
// The time base of the whole system.
//  - minute number: unsigned 32-bit count of minutes since 2015-01-01 00:00;
//  - date value: days since 1899-12-30 with the time of day as fraction
//    (2015-01-01 is 42005.0).
// Texts use the fixed Russian formats: short date DD.MM.YYYY, long time
// H:mm:ss.
#include <cstdint>
#include <string>
#include <string_view>

namespace th {

inline constexpr std::uint32_t kMinutesPerDay = 1440;
inline constexpr double kDate2015 = 42005.0;

struct CivilDate {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

struct TimeOfDay {
    int hour = 0, minute = 0, second = 0, msec = 0;
};

bool isValidDate(int year, int month, int day);
int daysInMonth(int year, int month);

// Date value of 00:00 of the given day; throws Error(Convert, key
// "time.bad-date", value "D.M.Y") for an impossible date.
double encodeDate(int year, int month, int day);
// Like encodeDate but returns false instead of throwing.
bool tryEncodeDate(int year, int month, int day, double& out);
double encodeTime(int hour, int minute, int second, int msec = 0);
CivilDate decodeDate(double d);
TimeOfDay decodeTime(double d);

// Today's date value (local clock, no time of day) and now (with time).
double today();
double now();

// (trunc(d) - 42005) * 1440: the minute number of 00:00 of d's day.
std::uint32_t date2min(double d);
// min / 1440 + 42005.
double min2date(std::uint32_t min);
// Short date and long time of min2date(c): "01.09.2019 10:00:00".
std::string min2str(std::uint32_t c);

// "DD.MM.YYYY".
std::string shortDateText(double d);
// "H:mm:ss" (hour without leading zero).
std::string longTimeText(double d);
// Short date + " " + long time.
std::string dateTimeText(double d);

// Day, month and year separated by any characters below '0'; throws
// Error(Convert): key "time.bad-integer" with the field as value for an
// empty or non-numeric field, "time.bad-date-argument" with the whole text
// for an impossible date.
double str2time(std::string_view s);
// A short date text "DD.MM.YYYY" read back; any fault is Error(Convert,
// key "time.bad-date-text") with the whole text as value.
double strToDate(std::string_view s);

// Date, a blank and hh:mm, padded with blanks to 18 characters.
std::string dateTimeCell(double d);

}  // namespace th
