// The detailed table of one day: the lines, gaps and limits, the marking of
// values outside their band or limits, where the walk starts and ends, and
// damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "common/error.h"
#include "common/fileio.h"
#include "common/timebase.h"
#include "reportfixture.h"
#include "reports/daytable.h"
#include "service/daytable_texts.h"

using namespace th;
using namespace th::reports;
using namespace rtest;

namespace {

// A record with the four values as stored (external humidity, external
// temperature, internal humidity, internal temperature).
THDFileRecord rec(std::uint32_t minute, std::array<int, 4> d, std::uint16_t range = 0x6464,
                  std::uint8_t flags = db::kFlagControl) {
    THDFileRecord r;
    r.minute = minute;
    r.range = range;
    for (std::size_t k = 0; k < 4; ++k) r.data[k] = static_cast<std::int16_t>(d[k]);
    r.flags = flags;
    return r;
}

// A measurement well after the day, so that the file does not end in it.
constexpr std::uint32_t kLater = kSep1 + 2 * kMinutesPerDay;

std::vector<DayLine> tableOf(const std::string& path, double day, bool excel = false) {
    return dayTableLines(ReportFile::open(path), day, svc::dayTableTexts(), excel);
}

std::vector<std::string> textsOf(const std::vector<DayLine>& lines) {
    std::vector<std::string> t;
    for (const auto& l : lines) t.push_back(l.text);
    return t;
}

std::vector<DayLine> dataLines(const std::vector<DayLine>& lines) {
    std::vector<DayLine> d;
    for (const auto& l : lines)
        if (l.kind == DayLineKind::Data) d.push_back(l);
    return d;
}

std::vector<std::uint8_t> bytesAt(const std::string& path, std::uint64_t offset, std::size_t n) {
    std::vector<std::uint8_t> b(n);
    b.resize(PosixFile(path, PosixFile::Mode::Read).readAt(offset, b));
    return b;
}

}  // namespace

TEST(DayTable, LinesShowValuesBandsControlGapsAndTheEnd) {
    TempDir dir;
    const std::string path = DbBuilder()
                                 .put(rec(kSep1 + 600, {456, 235, 455, 234}))
                                 .put(rec(kSep1 + 601, {0, -5, 5, -15}, 0x0000, 0))
                                 .write(dir.file("a.THD"));
    const std::vector<std::string> expected = {
        "С 01.09.2019 00:00   по 01.09.2019 09:59   данные отсутствуют",
        " ",
        "01.09.2019 10:00      45.6 (40-60)    23.5 (15-25)    45.5 (40-60)    23.4 (15-25)     Да",
        "01.09.2019 10:01        0.0 ( 0-0 )    -.5 ( 0-0 )    .5 ( 0-0 )    -1.5 ( 0-0 )     Нет",
        "EOF",
    };
    const auto lines = tableOf(path, kSep1Day);
    EXPECT_EQ(textsOf(lines), expected);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].kind, DayLineKind::Gap);
    EXPECT_EQ(lines[1].kind, DayLineKind::Blank);
    EXPECT_EQ(lines[2].kind, DayLineKind::Data);
    EXPECT_EQ(lines[2].minute, kSep1 + 600);
    EXPECT_EQ(lines[4].kind, DayLineKind::EndOfFile);

    // The form for Excel keeps the tab after the date.
    const auto excel = tableOf(path, kSep1Day + 0.75, true);
    EXPECT_EQ(excel[2].text,
              "01.09.2019 10:00  \t    45.6 (40-60)    23.5 (15-25)    45.5 (40-60)    23.4 (15-25)     Да");
}

TEST(DayTable, DataLinesStartWithTheDateTimeCellOfTheirMinute) {
    TempDir dir;
    // 2015-01-01 00:01 and 23:59, 2016-02-29 13:07, 2019-12-31 23:59, 2100-03-01 09:30.
    for (std::uint32_t m : {1u, 1439u, 611347u, 2629439u, 44791770u}) {
        SCOPED_TRACE(m);
        const std::string path = DbBuilder(0, 0).put(measurement(m, 200, 500)).write(dir.file("c.THD"));
        const auto lines = dataLines(tableOf(path, min2date(m)));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text.substr(0, 18), dateTimeCell(min2date(m)));
    }
}

TEST(DayTable, GapLinesStandWhereMinutesAreMissing) {
    TempDir dir;
    struct Case {
        const char* name;
        DbBuilder file;
        std::vector<std::string> expected;  // "" for any data line
    };
    std::vector<Case> cases;
    // Data on the days around, none in the day: no line at all.
    cases.push_back({"day without data",
                     DbBuilder().fill(kSep1 - 10, kSep1, 200, 500).put(measurement(kLater, 200, 500)),
                     {}});
    // A measurement after an empty start: the gap line opens the table,
    // with no blank line before it.
    cases.push_back({"leading gap",
                     DbBuilder().fill(kSep1 - 10, kSep1, 200, 500).put(measurement(kSep1 + 1000, 200, 500))
                         .put(measurement(kLater, 200, 500)),
                     {"С 01.09.2019 00:00   по 01.09.2019 16:39   данные отсутствуют", " ", ""}});
    // Produced at 05:00: the gap starts at the production minute.
    cases.push_back({"leading gap from the production minute",
                     DbBuilder(0, kSep1 + 300).fill(kSep1 + 310, kSep1 + 312, 200, 500)
                         .put(measurement(kLater, 200, 500)),
                     {"С 01.09.2019 05:00   по 01.09.2019 05:09   данные отсутствуют", " ", "", ""}});
    // A gap inside the day has a blank line on both sides; the gap that
    // runs to the end of the day has no line.
    cases.push_back({"gap inside the day",
                     DbBuilder().fill(kSep1, kSep1 + 2, 200, 500).fill(kSep1 + 20, kSep1 + 21, 200, 500)
                         .put(measurement(kLater, 200, 500)),
                     {"", "", " ", "С 01.09.2019 00:01   по 01.09.2019 00:19   данные отсутствуют", " ", ""}});
    // Regression: after a leading gap the walk counted one minute ahead of the
    // slot it read and ended before the slot of 23:59.
    cases.push_back({"only the last minute",
                     DbBuilder().put(measurement(kSep1 + 1439, 200, 500)).put(measurement(kLater, 200, 500)),
                     {"С 01.09.2019 00:00   по 01.09.2019 23:58   данные отсутствуют", " ", ""}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = tableOf(c.file.write(dir.file("g.THD")), kSep1Day);
        ASSERT_EQ(lines.size(), c.expected.size()) << ::testing::PrintToString(textsOf(lines));
        for (std::size_t k = 0; k < lines.size(); ++k) {
            if (c.expected[k].empty()) EXPECT_EQ(lines[k].kind, DayLineKind::Data) << k;
            else EXPECT_EQ(lines[k].text, c.expected[k]) << k;
        }
    }
}

TEST(DayTable, LimitsLinesSwitchToTheLimitsOfThresholdRecords) {
    TempDir dir;
    const std::string path = DbBuilder()
                                 .put(rec(kSep1, {456, 235, 455, 234}))
                                 .putAtSlot(kSep1 + 1, threshold(db::kFlagTemperatureLimits | 1, 10, 20))
                                 .putAtSlot(kSep1 + 2, threshold(db::kFlagHumidityLimits, 30, 50))
                                 .putAtSlot(kSep1 + 3, rec(kSep1 + 1, {456, 235, 455, 199}))
                                 .put(measurement(kLater, 200, 500))
                                 .write(dir.file("l.THD"));
    const auto lines = tableOf(path, kSep1Day);
    const std::vector<std::string> expected = {
        "01.09.2019 00:00      45.6 (40-60)    23.5 (15-25)    45.5 (40-60)    23.4 (15-25)     Да",
        "пороги t в °C для  внешнего датчика:  0  ÷  0  для внутреннего: 10 ÷ 20",
        "пороги Rh в % для внешнего датчика:  0  ÷  0  для внутреннего: 30 ÷ 50",
        "01.09.2019 00:01      45.6 ( 0-0 )    23.5 ( 0-0 )    45.5 (30-50)    19.9 (10-20)     Да",
    };
    EXPECT_EQ(textsOf(lines), expected);
    EXPECT_FALSE(lines[0].outOfRange);
    EXPECT_EQ(lines[1].kind, DayLineKind::TemperatureLimits);
    EXPECT_EQ(lines[2].kind, DayLineKind::HumidityLimits);
    // Limits not set (-110) stand for 0 … 0 in the band text; against them the
    // external values lie outside.
    EXPECT_TRUE(lines[3].outOfRange);
}

TEST(DayTable, Version1TakesTheLimitsWrittenOnThePreviousDay) {
    TempDir dir;
    const std::uint64_t before = slotOfMinute(kSep1 - 120, 1);
    const std::string path = DbBuilder(1)
                                 .put(rec(kSep1 - 121, {0, 0, 455, 215}, 0x0064))
                                 .putAtSlot(before, threshold(db::kFlagTemperatureLimits | 1, 10, 20))
                                 .putAtSlot(before + 1, threshold(db::kFlagHumidityLimits, 30, 50))
                                 .put(rec(kSep1 + 60, {0, 0, 455, 215}, 0x0064))
                                 .put(measurement(kLater, 200, 500))
                                 .write(dir.file("v1.THD"));
    const auto lines = tableOf(path, kSep1Day);
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(textsOf(lines));
    EXPECT_EQ(lines[0].text, "С 01.09.2019 00:00   по 01.09.2019 00:59   данные отсутствуют");
    EXPECT_EQ(lines[2].text,
              "01.09.2019 01:00        0.0 ( 0-0 )      0.0 ( 0-0 )    45.5 (30-50)    21.5 (10-20)     Да");
    EXPECT_TRUE(lines[2].outOfRange);  // 21.5 above 20
}

TEST(DayTable, ValuesOutsideTheirBandAreMarked) {
    TempDir dir;
    struct Case {
        const char* name;
        std::array<int, 4> values;
        std::uint16_t range;
        bool marked;
    };
    // Bands of 0x64: humidity 40-60, temperature 15-25.
    const Case cases[] = {
        {"inside", {456, 235, 455, 234}, 0x6464, false},
        {"at both bounds", {600, 150, 400, 250}, 0x6464, false},
        {"internal temperature above", {456, 235, 455, 251}, 0x6464, true},
        {"internal humidity below", {456, 235, 399, 234}, 0x6464, true},
        {"external temperature below", {456, 149, 455, 234}, 0x6464, true},
        {"0 is never marked", {0, 0, 0, 0}, 0x6464, false},
        {"range byte 0 is never marked", {999, -400, 999, 900}, 0x0000, false},
        {"external byte 0, internal inside", {999, 900, 455, 234}, 0x0064, false},
        {"humidity nibble 0: any humidity is marked", {0, 235, 1, 234}, 0x6404, true},
        {"humidity nibble 0: negative humidity too", {0, 235, -3, 234}, 0x6404, true},
        {"humidity nibble 0: humidity 0 is not", {0, 235, 0, 234}, 0x6404, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = DbBuilder()
                                     .put(rec(kSep1, c.values, c.range))
                                     .put(measurement(kLater, 200, 500))
                                     .write(dir.file("m.THD"));
        const auto lines = tableOf(path, kSep1Day);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].outOfRange, c.marked) << lines[0].text;
    }
    // A value of 0 shows as "  0.0" after the four blanks.
    const auto zero = tableOf(DbBuilder().put(rec(kSep1, {0, 0, 0, 0})).write(dir.file("z.THD")), kSep1Day);
    EXPECT_EQ(zero[0].text,
              "01.09.2019 00:00        0.0 (40-60)      0.0 (15-25)      0.0 (40-60)      0.0 (15-25)     Да");
}

TEST(DayTable, ADateBeforeProductionShowsTheFirstLineOfTheProductionDay) {
    TempDir dir;
    const std::string path = DbBuilder(0, kProduction)
                                 .fill(kProduction, kProduction + 5, 200, 500)
                                 .put(measurement(kLater, 200, 500))
                                 .write(dir.file("p.THD"));
    // 2019-08-13, 2014-12-31 (before the time base) and 0001-01-01.
    for (double day : {kSep1Day - 19, 42004.0, -693593.0}) {
        SCOPED_TRACE(day);
        const auto lines = tableOf(path, day);
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(textsOf(lines));
        EXPECT_EQ(lines[0].minute, kProduction);
        EXPECT_EQ(lines[0].text.substr(0, 16), "23.08.2019 00:00");
    }
}

TEST(DayTable, TheFileEndingInTheDayEndsTheTableWithEOF) {
    TempDir dir;
    struct Case {
        const char* name;
        std::uint64_t size;  // of the file cut
        std::size_t dataLines;
    };
    const std::uint64_t minute50 = db::recordOffset(kSep1 + 50, 0);
    const Case cases[] = {
        {"cut after a whole slot", minute50, 50},
        {"cut inside a slot", minute50 + 7, 50},
        {"header only", 512, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = DbBuilder().fill(kSep1, kSep1 + 100, 200, 500).write(dir.file("t.THD"));
        std::filesystem::resize_file(path, c.size);
        const auto lines = tableOf(path, kSep1Day);
        ASSERT_EQ(lines.size(), c.dataLines + 1);
        EXPECT_EQ(dataLines(lines).size(), c.dataLines);
        EXPECT_EQ(lines.back().text, "EOF");
    }
}

// Regression: a version 1 run of consecutive minutes is stored one slot after
// the other over the hour slots, so a run begun on an earlier day holds the
// day's first minutes before their own positions; the walk started at the
// position of 00:00 and lost the first hours of the day.
TEST(DayTable, Version1RunStoredBeforeItsPositionsShowsTheWholeDay) {
    TempDir dir;
    const std::uint32_t first = kSep1 - 2 * kMinutesPerDay;
    const std::uint64_t base = slotOfMinute(first, 1);
    DbBuilder b(1);
    for (std::uint32_t m = first; m < kSep1 + kMinutesPerDay + 10; ++m)
        b.putAtSlot(base + (m - first), measurement(m, 200, 500));
    const auto lines = tableOf(b.write(dir.file("run.THD")), kSep1Day);
    ASSERT_EQ(lines.size(), kMinutesPerDay);
    EXPECT_EQ(dataLines(lines).size(), kMinutesPerDay);
    EXPECT_EQ(lines.front().minute, kSep1);
    EXPECT_EQ(lines.back().minute, kSep1 + kMinutesPerDay - 1);
}

// Regression: between a version 1 run stored before its positions and the
// next run, which starts at its own position, lie empty slots without a
// missing minute; they gave the gap line "С 00:59 по 00:59".
TEST(DayTable, EmptySlotsWithoutAMissingMinuteGiveNoGapLine) {
    TempDir dir;
    const std::uint32_t first = kSep1 - 600;
    DbBuilder b(1);
    for (std::uint32_t m = first; m < kSep1 + 60; ++m)
        b.putAtSlot(slotOfMinute(first, 1) + (m - first), measurement(m, 200, 500));
    for (std::uint32_t m = kSep1 + 60; m <= kSep1 + 200; ++m)
        b.putAtSlot(slotOfMinute(kSep1 + 60, 1) + (m - kSep1 - 60), measurement(m, 200, 500));
    b.put(measurement(kLater, 200, 500));
    const auto lines = tableOf(b.write(dir.file("two.THD")), kSep1Day);
    EXPECT_EQ(lines.size(), 201u);
    EXPECT_EQ(dataLines(lines).size(), 201u);
}

TEST(DayTable, TheSinkStopsTheBuildAfterALine) {
    TempDir dir;
    const std::string path = DbBuilder().fill(kSep1, kSep1 + 100, 200, 500).write(dir.file("s.THD"));
    const ReportFile f = ReportFile::open(path);
    std::vector<DayLine> got;
    const DayTableEnd end = buildDayTable(f, kSep1Day, svc::dayTableTexts(), false, [&](const DayLine& l) {
        got.push_back(l);
        return got.size() < 3;
    });
    EXPECT_EQ(end, DayTableEnd::Stopped);
    EXPECT_EQ(got.size(), 3u);
}

TEST(DayTable, DamagedSlotsAndImpossibleDatesNeitherCrashNorWrite) {
    TempDir dir;
    for (std::uint8_t version : {0, 1}) {
        SCOPED_TRACE(int(version));
        // Random bytes over the day and the days around it.
        std::mt19937 rnd(version + 7);
        DbBuilder b(version);
        const std::uint64_t s0 = slotOfMinute(kSep1 - kMinutesPerDay, version);
        for (std::uint64_t s = s0; s < s0 + 4 * kMinutesPerDay; ++s) {
            std::array<std::uint8_t, 16> raw;
            for (auto& x : raw) x = static_cast<std::uint8_t>(rnd());
            if (rnd() % 3 == 0) raw[0] = raw[1] = raw[2] = raw[3] = 0;
            b.putAtSlot(s, THDFileRecord::decode(raw));
        }
        const std::string path = b.write(dir.file("d.THD"));
        const std::uint64_t from = db::recordOffset(kSep1 - 3 * kMinutesPerDay, 0);
        const std::size_t n = static_cast<std::size_t>(std::filesystem::file_size(path) - from);
        const auto header = bytesAt(path, 0, 512);
        const auto before = bytesAt(path, from, n);
        for (double day = kSep1Day - 2; day <= kSep1Day + 3; ++day) EXPECT_NO_THROW(tableOf(path, day));
        EXPECT_EQ(bytesAt(path, from, n), before);
        EXPECT_EQ(bytesAt(path, 0, 512), header);
    }
    const std::string path = DbBuilder().write(dir.file("e.THD"));
    for (double day : {std::nan(""), 1e300, 2958466.0, -693594.0}) {
        try {
            tableOf(path, day);
            ADD_FAILURE() << day;
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), ErrorCode::Range);
            EXPECT_EQ(e.key(), "report.date-range");
        }
    }
}
