/*
 * Checks the time base. Dates are fractional day counts with 30.12.1899 as day 0, and minute
 * numbers count from 01.01.2015 00:00. Both convert to day.month.year texts. str2time and
 * strToDate parse such texts, and encodeDate rejects dates that do not exist. Each failure is a
 * Convert Error whose key and value name the fault.
 */
#include <gtest/gtest.h>

#include "common/error.h"
#include "common/timebase.h"

using namespace th;

TEST(TimeBase, MinuteNumbersAndDateValues) {
    // 2015-01-01 14:30 lies in day 0: its 00:00 is minute 0.
    EXPECT_EQ(date2min(42005.0 + 14.5 / 24.0), 0u);
    // 1 September 2019 is day 43709, which is 1704 days after 42005, so its minute number is 1704
    // * 1440.
    EXPECT_EQ(date2min(encodeDate(2019, 9, 1)), 1704u * 1440u);
    EXPECT_DOUBLE_EQ(min2date(1440), 42006.0);
    // Minute 90 is an hour and a half, and 1.5 / 24 = 0.0625 of a day.
    EXPECT_DOUBLE_EQ(min2date(90), 42005.0625);
    EXPECT_DOUBLE_EQ(encodeDate(2015, 1, 1), 42005.0);
    EXPECT_DOUBLE_EQ(encodeDate(1899, 12, 30), 0.0);
    // A day fraction, even 0.999, stays within the same calendar day.
    EXPECT_EQ(decodeDate(43708.999), (CivilDate{2019, 8, 31}));
}

TEST(TimeBase, TextsUseTheRussianFormats) {
    struct Case {
        std::uint32_t minute;
        const char* text;
        const char* cell;
    };
    const Case cases[] = {
        {0, "01.01.2015 0:00:00", "01.01.2015 00:00  "},
        {1704u * 1440u + 600u, "01.09.2019 10:00:00", "01.09.2019 10:00  "},
        {485, "01.01.2015 8:05:00", "01.01.2015 08:05  "},
        {1439, "01.01.2015 23:59:00", "01.01.2015 23:59  "},
    };
    // min2str prints the hour without a leading zero and adds seconds. dateTimeCell pads the hour
    // to two digits and ends with two spaces, 16 + 2 = 18 characters. Minute 485 is 8 h 5 min.
    for (const auto& c : cases) {
        EXPECT_EQ(min2str(c.minute), c.text);
        EXPECT_EQ(dateTimeCell(min2date(c.minute)), c.cell);
        EXPECT_EQ(dateTimeCell(min2date(c.minute)).size(), 18u);
    }
}

TEST(TimeBase, Str2TimeReadsDayMonthYearSeparatedByAnythingBelowZero) {
    struct Case {
        const char* text;
        int y, m, d;
    };
    const Case cases[] = {
        {"23.08.2019", 2019, 8, 23},
        {"23/08/2019", 2019, 8, 23},
        {"1 2 2020", 2020, 2, 1},
        {"23.08.2019 10:00", 2019, 8, 23},  // fields after the third are ignored
        {"29.02.2020", 2020, 2, 29},
    };
    // Slash and space separate the fields as well as a dot, and a fourth field such as a time is
    // ignored.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(str2time(c.text), encodeDate(c.y, c.m, c.d)) << c.text;

    // Each fault names the offending field or the whole text.
    struct Bad {
        const char* text;
        const char* key;
        const char* value;
    };
    const Bad bads[] = {
        {"", "time.bad-integer", ""},
        {"23..2019", "time.bad-integer", ""},
        {"aa.08.2019", "time.bad-integer", "aa"},
        {"23.08", "time.bad-integer", ""},
        {"31.02.2019", "time.bad-date-argument", "31.02.2019"},
        {"23.13.2019", "time.bad-date-argument", "23.13.2019"},
    };
    // A missing or non-numeric field gives bad-integer with that field's text, empty when the
    // field is missing. A date that parses but does not exist gives bad-date-argument with the
    // whole text.
    for (const auto& b : bads) {
        try {
            (void)str2time(b.text);
            ADD_FAILURE() << b.text;
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), ErrorCode::Convert) << b.text;
            EXPECT_EQ(e.key(), b.key) << b.text;
            EXPECT_EQ(e.value(), b.value) << b.text;
        }
    }
}

TEST(TimeBase, ImpossibleDatesAreConvertErrorsNamingTheDate) {
    struct Bad {
        const char* text;
        const char* value;
    };
    // strToDate takes only digits and separators, and names the whole text.
    for (const Bad& b : {Bad{"31.02.2019", "31.02.2019"}, Bad{"1.1.2019 x", "1.1.2019 x"}, Bad{"", ""}}) {
        try {
            (void)strToDate(b.text);
            ADD_FAILURE() << b.text;
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), ErrorCode::Convert) << b.text;
            EXPECT_EQ(e.key(), "time.bad-date-text") << b.text;
            EXPECT_EQ(e.value(), b.value) << b.text;
        }
    }
    try {
        (void)encodeDate(2019, 2, 29);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::Convert);
        EXPECT_EQ(e.key(), "time.bad-date");
        // The value is the date as day.month.year without leading zeros, since 29 February does
        // not exist in 2019.
        EXPECT_EQ(e.value(), "29.2.2019");
    }
}
