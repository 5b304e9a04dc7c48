/*
 * Converts between calendar dates, date values (days since 1899-12-30 with the time as fraction)
 * and minute numbers, and writes and reads the fixed date and time texts. Calendar conversions
 * count days from 1970-01-01 in 400-year eras of 146097 days and shift by kEpochOffset to date
 * values. Minute numbers go through date values, and every text is built from decodeDate and
 * decodeTime.
 */
#include "common/timebase.h"

#include <cmath>
#include <ctime>
#include <vector>

#include "common/error.h"

namespace th {
namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day falls at the end of the counted year.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of a March-based year: March 1 gives 0; January 1 gives (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

CivilDate civilFromDays(long long z) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// 1899-12-30 counted from 1970-01-01.
constexpr long long kEpochOffset = -25569;

// Milliseconds of the day, rounded the way a date value is shown.
long long msOfDay(double d) {
    // The time of day is the fraction's size, also for negative values.
    double frac = std::fabs(d - std::trunc(d));
    long long ms = std::llround(frac * 86400000.0);
    // A fraction that rounds up to a whole day is held at 23:59:59.999.
    if (ms >= 86400000) ms = 86400000 - 1;
    return ms;
}

std::string two(int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

}  // namespace

int daysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    // Divisible by 4 but not 100, or by 400: 2000 is a leap year, 1900 is not.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool isValidDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= daysInMonth(year, month);
}

bool tryEncodeDate(int year, int month, int day, double& out) {
    if (!isValidDate(year, month, day)) return false;
    // Subtracting the negative offset adds 25569: 2015-01-01 is 16436 days after 1970-01-01,
    // giving 42005.
    out = static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month),
                                            static_cast<unsigned>(day)) -
                              kEpochOffset);
    return true;
}

double encodeDate(int year, int month, int day) {
    double d;
    if (!tryEncodeDate(year, month, day, d))
        throw Error(ErrorCode::Convert, "time.bad-date")
            .withValue(std::to_string(day) + "." + std::to_string(month) + "." + std::to_string(year));
    return d;
}

double encodeTime(int hour, int minute, int second, int msec) {
    return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / 86400000.0;
}

CivilDate decodeDate(double d) {
    // A time of day that rounds up to midnight belongs to the next day.
    long long days = static_cast<long long>(std::floor(d));
    // 42005.9999999999 rounds to a full day of milliseconds, so it decodes as 2015-01-02.
    if (d >= 0 && std::llround((d - std::floor(d)) * 86400000.0) >= 86400000) ++days;
    // A negative value takes its day by truncation toward zero.
    if (d < 0) days = static_cast<long long>(std::trunc(d));
    return civilFromDays(days + kEpochOffset);
}

TimeOfDay decodeTime(double d) {
    long long ms = msOfDay(d);
    TimeOfDay t;
    t.hour = static_cast<int>(ms / 3600000);
    t.minute = static_cast<int>(ms / 60000 % 60);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.msec = static_cast<int>(ms % 1000);
    return t;
}

double today() { return std::trunc(now()); }

double now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return encodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) +
           encodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::uint32_t date2min(double d) {
    // Example: 42006.5 gives day 1, so minute 1440; the time of day is dropped.
    long long days = static_cast<long long>(std::trunc(d)) - 42005;
    return static_cast<std::uint32_t>(days * 1440);
}

double min2date(std::uint32_t min) {
    return static_cast<double>(min) / 1440.0 + kDate2015;
}

std::string shortDateText(double d) {
    CivilDate c = decodeDate(d);
    std::string y = std::to_string(c.year);
    while (y.size() < 4) y = "0" + y;
    return two(c.day) + "." + two(c.month) + "." + y;
}

std::string longTimeText(double d) {
    TimeOfDay t = decodeTime(d);
    return std::to_string(t.hour) + ":" + two(t.minute) + ":" + two(t.second);
}

std::string dateTimeText(double d) { return shortDateText(d) + " " + longTimeText(d); }

std::string min2str(std::uint32_t c) { return dateTimeText(min2date(c)); }

double str2time(std::string_view s) {
    std::vector<std::string> fields(1);
    for (char ch : s) {
        // Any character below '0' starts a new field; after eight fields the rest of the text is
        // ignored, and only the first three are read.
        if (static_cast<unsigned char>(ch) < '0') {
            if (fields.size() >= 8) break;
            fields.emplace_back();
        } else {
            fields.back() += ch;
        }
    }
    int v[3];
    for (int i = 0; i < 3; ++i) {
        const std::string f = i < static_cast<int>(fields.size()) ? fields[static_cast<size_t>(i)] : std::string();
        // At most nine digits keep the number within int.
        if (f.empty() || f.size() > 9)
            throw Error(ErrorCode::Convert, "time.bad-integer").withValue(f);
        int x = 0;
        for (char ch : f) {
            if (ch < '0' || ch > '9')
                throw Error(ErrorCode::Convert, "time.bad-integer").withValue(f);
            x = x * 10 + (ch - '0');
        }
        v[i] = x;
    }
    double d;
    // Fields are day, month, year: "05.03.2021" gives 5 March 2021.
    if (!tryEncodeDate(v[2], v[1], v[0], d))
        throw Error(ErrorCode::Convert, "time.bad-date-argument").withValue(std::string(s));
    return d;
}

double strToDate(std::string_view s) {
    // Only digits and separators of a short date are accepted.
    for (char ch : s)
        if (!(ch >= '0' && ch <= '9') && ch != '.' && ch != '/' && ch != '-' && ch != ' ')
            throw Error(ErrorCode::Convert, "time.bad-date-text").withValue(std::string(s));
    try {
        return str2time(s);
    } catch (const Error&) {
        throw Error(ErrorCode::Convert, "time.bad-date-text").withValue(std::string(s));
    }
}

std::string dateTimeCell(double d) {
    std::string t = longTimeText(d);
    // "9:05:00" becomes "09:05:00", and its first five characters give "09:05"; 10 + 1 + 5 = 16
    // characters, padded with two blanks.
    if (t.size() < 8) t = "0" + t;
    std::string r = shortDateText(d) + " " + t.substr(0, 5);
    if (r.size() < 18) r.append(18 - r.size(), ' ');
    return r;
}

}  // namespace th
