// The logbook's half-day means, bands, judgements and page cutting, checked
// on the page model.
#include <gtest/gtest.h>

#include <cmath>

#include "common/error.h"
#include "common/timebase.h"
#include "reportfixture.h"
#include "reports/logbook.h"

using namespace th;
using namespace th::reports;
using namespace rtest;

namespace {

// Half a day in minutes. Each logbook period is one half-day, so a page of N days has 2 * N
// periods, and minute m falls in period (m - dayStart) / 720.
constexpr std::uint32_t kHalf = 720;
constexpr std::uint32_t kDay = 1440;

// Opens the database and builds a single page for the given days. The range must fit one page,
// because buildMeansTable refuses longer ones.
LogbookPage pageOf(const std::string& path, double first, double last, const LogbookOptions& o = {}) {
    const ReportFile file = ReportFile::open(path);
    return buildMeansTable(file, dayRange(first, last), o);
}

// The judgement tests build their pages with these options: extended on, with the chosen sensor.
LogbookOptions extended(Sensor s = Sensor::Internal) {
    LogbookOptions o;
    o.extended = true;
    o.sensor = s;
    return o;
}

// Sums of a half-day as the simulated logger measured them.
struct Expected {
    // Sums in tenths, as the simulator produces them, with the number of minutes that went into
    // them.
    std::int64_t t = 0, rh = 0;
    std::uint32_t count = 0;
};

// Recomputes the page's periods from the simulation options alone, without reading the transferred
// file. Every simulated minute outside a PowerOff window and inside the page's days adds its
// chosen sensor's values to its half-day. With dayStart = kSep1, minute kSep1 + 730 lands in e[1],
// the evening of the first day.
std::vector<Expected> expectedPeriods(const sdmap::SimOptions& o, std::uint32_t dayStart, int days, Sensor s) {
    std::vector<Expected> e(static_cast<std::size_t>(2 * days));
    for (std::uint32_t t = 0; t < o.minutes; ++t) {
        bool off = false;
        for (const auto& ev : o.events)
            if (ev.kind == sdmap::SimEvent::Kind::PowerOff && t >= ev.at && t < ev.at + ev.duration) off = true;
        const std::uint32_t m = o.firstMinute + t;
        // Minutes before the page, or on or after the end of its last day, belong to no period.
        if (off || m < dayStart || m >= dayStart + static_cast<std::uint32_t>(days) * kDay) continue;
        const sdmap::Measurement v = sdmap::simulatedValues(o, m);
        Expected& p = e[(m - dayStart) / kHalf];
        p.t += s == Sensor::Internal ? v.tInt : v.tExt;
        p.rh += s == Sensor::Internal ? v.rhInt : v.rhExt;
        ++p.count;
    }
    return e;
}

}  // namespace

// ---------------------------------------------------------------- means

TEST(LogbookMeans, HalfDayRowsOfTransferredFilesHoldTheMeansOfTheirMinutes) {
    using K = sdmap::SimEvent::Kind;
    // Each case transfers a simulated file with its own record version and block size, then checks
    // one page against expectedPeriods.
    struct Case {
        const char* name;
        std::uint8_t version;
        std::uint32_t blockSectors;
        std::uint32_t start;    // first simulated minute, from Sep 1 00:00
        std::uint32_t minutes;
        std::vector<sdmap::SimEvent> events;
        int pageFirst, pageDays;  // from Sep 1
        Sensor sensor;
    };
    // In the first case data starts at minute 570 (09:30) and lasts 3 days and 360 minutes, ending
    // at Sep 4 15:30. The page's fifth day, Sep 5, therefore has no present period.
    const Case cases[] = {
        // Starts at 09:30, ends on Sep 4 at 15:30: partial "8:00" and "20:00" rows.
        {"version 0, data ending mid-afternoon", 0, 64, 570, 3 * kDay + 360, {}, 0, 5, Sensor::Internal},
        // Threshold records shift the rest of each run by one slot each.
        {"version 0, runs shifted by threshold records", 0, 400, 570, 4 * kDay,
         {event(K::TemperatureLimits, 100), event(K::HumidityLimits, 101), event(K::TemperatureLimits, 2000),
          event(K::TemperatureLimits, 4 * kDay - 30)},
         1, 3, Sensor::Internal},
        {"version 1, blocks of about four days", 1, 64, 0, 6 * kDay, {}, 0, 6, Sensor::External},
        // One block of 24 days: by day 18 its records lie over 800 slots
        // before their nominal place.
        {"version 1, one long run drifting back over the hour slots", 1, 450, 0, 24 * kDay, {}, 18, 5,
         Sensor::Internal},
        {"version 1, across a gap of three days and five hours", 1, 64, 600, 9 * kDay,
         {event(K::PowerOff, 2 * kDay, 3 * kDay + 300)}, 0, 10, Sensor::Internal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        sdmap::SimOptions o;
        o.version = c.version;
        o.blockSectors = c.blockSectors;
        o.firstMinute = kSep1 + c.start;
        o.minutes = c.minutes;
        o.events = c.events;
        // Both sensors and the control flag are simulated, so either sensor can be chosen for the
        // page.
        o.externalSensor = true;
        o.control = true;
        const std::string path = transferSimulated(dir.path(), o);

        const double first = kSep1Day + c.pageFirst;
        LogbookOptions opt;
        opt.sensor = c.sensor;
        // The page's last day is first + pageDays - 1, inclusive.
        const LogbookPage page = pageOf(path, first, first + c.pageDays - 1, opt);
        const auto expected = expectedPeriods(o, kSep1 + static_cast<std::uint32_t>(c.pageFirst) * kDay,
                                              c.pageDays, c.sensor);
        ASSERT_EQ(page.periods.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("period " + std::to_string(i));
            const PeriodEntry& e = page.periods[i];
            // A period is present exactly when at least one minute fell in it; the means of an
            // absent period are not checked.
            ASSERT_EQ(e.present, expected[i].count > 0);
            ASSERT_EQ(e.count, expected[i].count);
            if (!e.present) continue;
            // A mean divides the tenths sum by 10 and by the count; for example, 10 minutes
            // summing to 2150 give 21.5.
            EXPECT_DOUBLE_EQ(e.meanTemperature, static_cast<double>(expected[i].t) / 10.0 / expected[i].count);
            EXPECT_DOUBLE_EQ(e.meanHumidity, static_cast<double>(expected[i].rh) / 10.0 / expected[i].count);
        }
    }
}

TEST(LogbookMeans, EmptyPeriodsAndZeroMeansPrintBlankCells) {
    // Two half-days hold data, each with one of its two means at 0.0, and the other four half-days
    // hold nothing.
    TempDir dir;
    // Sep 1 morning 20.0 °C / 0.0 %; Sep 2 evening 0.0 °C / 45.0 %; nothing else.
    const std::string path = DbBuilder()
                                 .fill(kSep1, kSep1 + kHalf, 200, 0)
                                 .fill(kSep1 + kDay + kHalf, kSep1 + 2 * kDay, 0, 450)
                                 .write(dir.file("a.THD"));
    const LogbookPage page = pageOf(path, kSep1Day, kSep1Day + 2);
    // Rows alternate 8:00 and 20:00, two per day, so three days give six rows.
    const auto rows = logbookRows(page, texts());
    // A 0.0 mean prints the same blank cell as an absent period: row 0 blanks its humidity and row
    // 3 its temperature.
    const std::vector<std::pair<std::string, std::string>> cells = {
        {"20,0", " "}, {" ", " "}, {" ", " "}, {" ", "45,0"}, {" ", " "}, {" ", " "}};
    ASSERT_EQ(rows.size(), cells.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].time, i % 2 ? "20:00" : "8:00");
        EXPECT_EQ(rows[i].temperature, cells[i].first);
        EXPECT_EQ(rows[i].humidity, cells[i].second);
    }
    // A blank cell does not make its period absent. The morning with data is present; the empty
    // evening is not.
    EXPECT_TRUE(page.periods[0].present);
    EXPECT_FALSE(page.periods[1].present);
}

TEST(LogbookMeans, MeanTexts) {
    // Means print with one decimal and a comma. -0.04 rounds to 0,0 without a minus sign, and
    // rounding follows the double's stored value, so 23.45 gives 23,4 and 23.46 gives 23,5.
    const std::pair<double, const char*> cases[] = {
        {23.45, "23,4"}, {23.46, "23,5"}, {-5.04, "-5,0"}, {-0.04, "0,0"}, {102.3, "102,3"}, {-102.4, "-102,4"},
        {3276.7, "3277,0"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(meanText(v), text) << v;
}

TEST(LogbookMeans, ExternalSensorTakesTheExternalValuesAndRangeByte) {
    TempDir dir;
    // Internal 20.0 °C / 50.0 % in 15-25 / 40-60; external 120.0 °C / 150.0 % in 2-8 / 30-40.
    DbBuilder b;
    for (std::uint32_t m = kSep1; m < kSep1 + kHalf; ++m) {
        THDFileRecord r = measurement(m, 200, 500);
        // The range word sets the bands for each sensor. The asserted nibbles are 4 and 6 for the
        // internal sensor and 1 and 1 for the external one.
        r.range = 0x1164;
        b.put(r);
    }
    const std::string path = b.write(dir.file("a.THD"));
    // The same file is read once for each sensor. The sensor choice switches both the values that
    // are averaged and the band they are judged against.
    const PeriodEntry in = pageOf(path, kSep1Day, kSep1Day, extended()).periods[0];
    const PeriodEntry ex = pageOf(path, kSep1Day, kSep1Day, extended(Sensor::External)).periods[0];
    EXPECT_DOUBLE_EQ(in.meanTemperature, 20.0);
    EXPECT_DOUBLE_EQ(ex.meanTemperature, 120.0);
    EXPECT_DOUBLE_EQ(ex.meanHumidity, 150.0);
    EXPECT_EQ(in.temperatureNibble, 4);
    EXPECT_EQ(in.humidityNibble, 6);
    EXPECT_EQ(ex.temperatureNibble, 1);
    EXPECT_EQ(ex.humidityNibble, 1);
    EXPECT_EQ(in.temperatureJudgement, Judgement::Normal);
    // 20.0 lies inside the internal band, so it is Normal; the external 120.0 lies outside its
    // band, so it is an Alarm.
    EXPECT_EQ(ex.temperatureJudgement, Judgement::Alarm);
}

// ---------------------------------------------------------------- slots and minutes

TEST(LogbookMinutes, AMeasurementCountsInTheHalfDayOfItsStoredMinute) {
    // A measurement is assigned to a half-day by the minute stored in it, not by the slot it sits
    // in, and each minute counts only once.
    TempDir dir;
    DbBuilder b;
    // A run whose slots were shifted by three threshold records: minutes
    // 11:50 .. 12:09 stored three slots late.
    const std::uint64_t s = slotOfMinute(kSep1 + 710, 0);
    // Temperatures are 10.0 for i below 10 and 11.0 after. The first ten minutes (11:50 .. 11:59)
    // fall in the morning and the rest in the evening.
    for (std::uint32_t i = 0; i < 20; ++i) b.putAtSlot(s + 3 + i, measurement(kSep1 + 710 + i, 100 + 10 * (i / 10), 500));
    // Minutes of the day before stored in the page's first slots, a minute
    // of 2015 and one far in the future inside the page's slots, and a
    // minute stored twice.
    b.putAtSlot(slotOfMinute(kSep1, 0), measurement(kSep1 - 1, 900, 900));
    b.putAtSlot(slotOfMinute(kSep1, 0) + 1, measurement(kSep1 - 2, 900, 900));
    b.putAtSlot(slotOfMinute(kSep1 + 100, 0), measurement(5, 900, 900));
    b.putAtSlot(slotOfMinute(kSep1 + 101, 0), measurement(0xFFFFFFF0u, 900, 900));
    b.putAtSlot(slotOfMinute(kSep1 + 1000, 0), measurement(kSep1 + 715, 900, 900));
    // 16:00 .. 23:59 stored 1000 slots late, as a run after a thousand
    // threshold records.
    for (std::uint32_t i = 960; i < kDay; ++i)
        b.putAtSlot(slotOfMinute(kSep1 + i, 0) + 1000, measurement(kSep1 + i, 300, 500));
    const std::string path = b.write(dir.file("a.THD"));

    const LogbookPage page = pageOf(path, kSep1Day, kSep1Day);
    // The morning has 10 minutes at 10.0. The evening has 10 minutes at 11.0 plus 480 at 30.0
    // (16:00 .. 23:59), 490 minutes with a mean of (1100 + 144000) / 10 / 490.
    EXPECT_EQ(page.periods[0].count, 10u);
    EXPECT_DOUBLE_EQ(page.periods[0].meanTemperature, 10.0);
    EXPECT_EQ(page.periods[1].count, 490u);
    EXPECT_DOUBLE_EQ(page.periods[1].meanTemperature, (10 * 110 + 480 * 300) / 10.0 / 490);
}

TEST(LogbookMinutes, NothingBeforeTheProductionMinuteCounts) {
    TempDir dir;
    // Produced on Sep 1 at 10:00; slots hold minutes from 08:00.
    const std::string path = DbBuilder(0, kSep1 + 600).fill(kSep1 + 480, kSep1 + 600, 900, 900)
                                 .fill(kSep1 + 600, kSep1 + 800, 200, 500)
                                 .write(dir.file("a.THD"));
    const LogbookPage page = pageOf(path, kSep1Day, kSep1Day);
    // The morning keeps 10:00 .. 11:59, 120 minutes at 20.0; the evening has 12:00 .. 13:19, 80
    // minutes.
    EXPECT_EQ(page.periods[0].count, 120u);
    EXPECT_DOUBLE_EQ(page.periods[0].meanTemperature, 20.0);
    EXPECT_EQ(page.periods[1].count, 80u);
}

TEST(LogbookMinutes, PagesBeyondTheDataOrTheTimeBaseAreEmpty) {
    TempDir dir;
    const std::string path = DbBuilder().fill(kSep1, kSep1 + kDay, 200, 500).write(dir.file("a.THD"));
    // Fifteen-day pages far from the data still build 30 periods, and none is present. No error is
    // raised, even at the year 1 or for a page ending on the last day of 9999.
    const std::pair<double, const char*> firstDays[] = {
        {encodeDate(2014, 12, 20), "before 2015"},
        {encodeDate(9999, 12, 17), "up to the last day of the year 9999"},
        {encodeDate(2023, 6, 1), "after the end of the file"},
        {encodeDate(1, 1, 1), "the first day of the year 1"},
    };
    for (const auto& [first, name] : firstDays) {
        SCOPED_TRACE(name);
        const LogbookPage page = pageOf(path, first, first + 14);
        ASSERT_EQ(page.periods.size(), 30u);
        for (const auto& e : page.periods) EXPECT_FALSE(e.present);
    }
}

// ---------------------------------------------------------------- bands and judgements

TEST(LogbookJudgement, ReadingsAgainstTheBandGiveNormNormWithExcursionOrAlarm) {
    // All readings are t except one at tOnce. Humidity is constant, and every record carries the
    // same control flag and range word; the case gives the two expected judgements.
    struct Case {
        const char* name;
        int t, tOnce;        // all readings t, one of them tOnce (tenths)
        int rh;
        bool control;
        std::uint16_t range;
        Judgement temperature, humidity;
    };
    // The ends of a band count as inside: 25.0 and 15.0 with 15-25. One reading of 25.1 leaves the
    // mean inside, giving NormalMean, while 39.9 puts the humidity mean itself outside, an Alarm.
    // Without the control flag nothing is judged. With range 0x04 humidity has no band and is not
    // judged, while one 10.0 among 20.0s gives NormalMean for temperature.
    const Case cases[] = {
        {"all inside the band", 200, 200, 500, true, kRanges, Judgement::Normal, Judgement::Normal},
        {"the band's ends are inside", 250, 150, 600, true, kRanges, Judgement::Normal, Judgement::Normal},
        {"one reading outside, the mean inside", 200, 251, 399, true, kRanges, Judgement::NormalMean,
         Judgement::Alarm},
        {"the mean outside", 260, 260, 605, true, kRanges, Judgement::Alarm, Judgement::Alarm},
        {"no control flag", 260, 260, 700, false, kRanges, Judgement::None, Judgement::None},
        {"no band for humidity", 200, 100, 700, true, 0x04, Judgement::NormalMean, Judgement::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DbBuilder b;
        // 100 minutes from 00:00, then the odd reading at minute 50.
        b.fill(kSep1, kSep1 + 100, c.t, c.rh, c.range, c.control);
        b.put(measurement(kSep1 + 50, c.tOnce, c.rh, c.range, c.control));
        const LogbookPage page = pageOf(b.write(dir.file("a.THD")), kSep1Day, kSep1Day, extended());
        const PeriodEntry& e = page.periods[0];
        EXPECT_EQ(e.temperatureJudgement, c.temperature);
        EXPECT_EQ(e.humidityJudgement, c.humidity);
        const LogbookRow row = logbookRows(page, texts())[0];
        // An unjudged value also prints a blank norm; a judged one prints its band.
        EXPECT_EQ(row.temperatureNorm, c.temperature == Judgement::None ? " " : "15-25");
        EXPECT_EQ(row.humidityNorm, c.humidity == Judgement::None ? " " : "40-60");
        // Indexed by the judgement's underlying value, so this order must follow the enum: None,
        // Normal, NormalMean, Alarm.
        const char* names[] = {" ", "Норма", "Норма !", "Тревога"};
        EXPECT_EQ(row.temperatureResult, names[static_cast<int>(c.temperature)]);
        EXPECT_EQ(row.humidityResult, names[static_cast<int>(c.humidity)]);
        // No band changes in these records, so the change column stays blank.
        EXPECT_EQ(row.changed, " ");
    }
}

TEST(LogbookJudgement, ControlFlagOfASingleRecordJudgesItsPeriod) {
    TempDir dir;
    DbBuilder b;
    // Sep 1 morning: only one of its records carries the control flag, and that is enough to judge
    // the whole period.
    b.fill(kSep1, kSep1 + 200, 200, 500, kRanges, false);
    b.put(measurement(kSep1 + 150, 200, 500, kRanges, true));
    // Sep 1 evening: no record carries the flag, so the period is not controlled and gets None.
    b.fill(kSep1 + kHalf, kSep1 + kHalf + 200, 200, 500, kRanges, false);
    // Sep 2: the control flag of a threshold record counts for the
    // measurement after it.
    const std::uint64_t sep2 = slotOfMinute(kSep1 + kDay, 0);
    b.putAtSlot(sep2, threshold(db::kFlagTemperatureLimits | db::kFlagControl, 10, 30));
    // The threshold record is not a measurement; these 100 flagless measurements are what period 2
    // averages, controlled through the record before them.
    for (std::uint32_t i = 0; i < 100; ++i) b.putAtSlot(sep2 + 1 + i, measurement(kSep1 + kDay + i, 200, 500, kRanges, false));
    const LogbookPage page = pageOf(b.write(dir.file("a.THD")), kSep1Day, kSep1Day + 1, extended());
    EXPECT_TRUE(page.periods[0].control);
    EXPECT_EQ(page.periods[0].temperatureJudgement, Judgement::Normal);
    EXPECT_FALSE(page.periods[1].control);
    EXPECT_EQ(page.periods[1].temperatureJudgement, Judgement::None);
    EXPECT_TRUE(page.periods[2].control);
    EXPECT_EQ(page.periods[2].temperatureJudgement, Judgement::Normal);
}

TEST(LogbookJudgement, ABandChangeBlanksBothResultsAndIsMarked) {
    TempDir dir;
    DbBuilder b;
    // Sep 1 morning: humidity band 40-60 then 50-60 from 06:00; afternoon
    // stays 50-60; Sep 2 morning: temperature 15-25 from its first minute.
    b.fill(kSep1, kSep1 + 360, 200, 550, 0x64);
    b.fill(kSep1 + 360, kSep1 + kDay, 200, 550, 0x44);
    b.fill(kSep1 + kDay, kSep1 + kDay + 100, 200, 550, 0x48);
    const LogbookPage page = pageOf(b.write(dir.file("a.THD")), kSep1Day, kSep1Day + 1, extended());
    const auto rows = logbookRows(page, texts());

    // A change of either band blanks both results of the row, even the temperature result, whose
    // band did not change.
    EXPECT_FALSE(page.periods[0].temperatureChanged);
    EXPECT_TRUE(page.periods[0].humidityChanged);
    EXPECT_EQ(rows[0].temperatureResult, " ");
    EXPECT_EQ(rows[0].humidityResult, " ");
    EXPECT_EQ(rows[0].changed, "                Да");
    EXPECT_EQ(rows[0].humidityNorm, "50-60");  // the band at the end of the period

    // The afternoon continues with the morning's last band, so it is judged normally.
    EXPECT_FALSE(page.periods[1].humidityChanged);
    EXPECT_EQ(rows[1].temperatureResult, "Норма");
    EXPECT_EQ(rows[1].changed, " ");

    // A band that differs from the previous period's counts as a change even when it holds from
    // the period's first minute, so the comparison carries across the day boundary.
    EXPECT_TRUE(page.periods[2].temperatureChanged);
    EXPECT_EQ(rows[2].changed, "                Да");
    EXPECT_EQ(rows[2].temperatureNorm, "25-30");
}

TEST(LogbookJudgement, ThresholdRecordsGiveTheLimits) {
    using db::kFlagHumidityLimits, db::kFlagTemperatureLimits, db::kFlagControl;
    // Each case writes two threshold records with the control flag, then 60 minutes of 23.0 °C /
    // 50.0 %. The limits are taken from these records, not from the range word.
    struct Case {
        const char* name;
        std::uint8_t version;
        int tLow, tHigh, rhLow, rhHigh;
        const char* tNorm;
        const char* rhNorm;
        Judgement temperature, humidity;
    };
    // Readings 23.0 °C / 50.0 %.
    const Case cases[] = {
        {"version 0, both set", 0, 18, 22, 35, 65, "18-22", "35-65", Judgement::Alarm, Judgement::Normal},
        {"version 1, from the hour slots before the page", 1, 20, 30, 55, 60, "20-30", "55-60", Judgement::Normal,
         Judgement::Alarm},
        {"temperature not set", 0, -110, 22, 35, 65, " ", "35-65", Judgement::None, Judgement::Normal},
    };
    // 23.0 lies outside 18-22 (Alarm) and inside 20-30 (Normal). 50.0 lies inside 35-65 (Normal)
    // and below 55-60 (Alarm). The third case expects no temperature norm and None.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DbBuilder b(c.version);
        // The slot where Sep 1 00:00 belongs in the given version's layout.
        const std::uint64_t first = slotOfMinute(kSep1, c.version);
        if (c.version == 1) {
            // After minute 23:59 of the day before, in that hour's two slots.
            b.putAtSlot(first - 2, threshold(kFlagTemperatureLimits | kFlagControl, c.tLow, c.tHigh));
            b.putAtSlot(first - 1, threshold(kFlagHumidityLimits | kFlagControl, c.rhLow, c.rhHigh));
            b.fill(kSep1, kSep1 + 60, 230, 500);
        } else {
            // Written after the day before's last minute; the run moves on by two.
            b.putAtSlot(first, threshold(kFlagTemperatureLimits | kFlagControl, c.tLow, c.tHigh));
            b.putAtSlot(first + 1, threshold(kFlagHumidityLimits | kFlagControl, c.rhLow, c.rhHigh));
            for (std::uint32_t i = 0; i < 60; ++i) b.putAtSlot(first + 2 + i, measurement(kSep1 + i, 230, 500));
        }
        const LogbookPage page = pageOf(b.write(dir.file("a.THD")), kSep1Day, kSep1Day, extended());
        const PeriodEntry& e = page.periods[0];
        // thresholdMode is set, and the two threshold records are not counted among the 60
        // measurements.
        EXPECT_TRUE(e.thresholdMode);
        EXPECT_EQ(e.count, 60u);
        EXPECT_EQ(e.temperatureJudgement, c.temperature);
        EXPECT_EQ(e.humidityJudgement, c.humidity);
        const LogbookRow row = logbookRows(page, texts())[0];
        EXPECT_EQ(row.temperatureNorm, c.tNorm);
        EXPECT_EQ(row.humidityNorm, c.rhNorm);
    }
}

TEST(LogbookJudgement, NewLimitsInsideAPeriodCountAsAChange) {
    using db::kFlagHumidityLimits;
    TempDir dir;
    DbBuilder b;
    // The period starts with limits 35-65 and gets 40-45 after 100 minutes. It is marked changed
    // and reports the last limits. The later measurements sit two slots past their nominal place,
    // and all 200 still count.
    const std::uint64_t first = slotOfMinute(kSep1, 0);
    b.putAtSlot(first, threshold(kFlagHumidityLimits, 35, 65));
    for (std::uint32_t i = 0; i < 100; ++i) b.putAtSlot(first + 1 + i, measurement(kSep1 + i, 230, 500));
    b.putAtSlot(first + 101, threshold(kFlagHumidityLimits, 40, 45));
    for (std::uint32_t i = 100; i < 200; ++i) b.putAtSlot(first + 2 + i, measurement(kSep1 + i, 230, 500));
    const LogbookPage page = pageOf(b.write(dir.file("a.THD")), kSep1Day, kSep1Day, extended());
    EXPECT_TRUE(page.periods[0].humidityChanged);
    EXPECT_EQ(page.periods[0].humidityLimits, (LimitPair{40, 45}));
    EXPECT_EQ(page.periods[0].count, 200u);
}

TEST(LogbookJudgement, ThresholdRecordsAmongRecordsStoredBeforeThePageApply) {
    using db::kFlagHumidityLimits;
    TempDir dir;
    // Version 1: Sep 2 00:00 .. 01:39 stored 50 slots before the place of
    // Sep 2 00:00, new humidity limits among them.
    DbBuilder b(1);
    // s lies 50 slots before the slot of Sep 2 00:00. The page's first records therefore sit
    // before its own slots, and the reader must still find them and the threshold record among
    // them.
    const std::uint64_t s = slotOfMinute(kSep1 + kDay, 1) - 50;
    for (std::uint32_t i = 0; i < 30; ++i) b.putAtSlot(s + i, measurement(kSep1 + kDay + i, 230, 500));
    b.putAtSlot(s + 30, threshold(kFlagHumidityLimits, 45, 48));
    for (std::uint32_t i = 30; i < 100; ++i) b.putAtSlot(s + 1 + i, measurement(kSep1 + kDay + i, 230, 500));
    const LogbookPage page = pageOf(b.write(dir.file("a.THD")), kSep1Day + 1, kSep1Day + 1, extended());
    const PeriodEntry& e = page.periods[0];
    // All 100 minutes count. 50.0 lies outside 45-48, the limits read before the page's slots, so
    // humidity is an Alarm.
    EXPECT_EQ(e.count, 100u);
    EXPECT_TRUE(e.thresholdMode);
    EXPECT_EQ(e.humidityLimits, (LimitPair{45, 48}));
    EXPECT_EQ(e.humidityJudgement, Judgement::Alarm);
}

// ---------------------------------------------------------------- pages

TEST(LogbookPages, ARangeIsCutIntoPagesOfAtMostFifteenDaysWithoutRepeatingADay) {
    const double d = kSep1Day;
    struct Case {
        int days;
        std::vector<int> pageDays;
    };
    // Pages hold consecutive days with none repeated, so 70 days make 15 * 4 + 10. 0 days, a range
    // whose last day is before its first, give no pages and raise no error.
    const Case cases[] = {{1, {1}}, {15, {15}}, {16, {15, 1}}, {30, {15, 15}}, {70, {15, 15, 15, 15, 10}}, {0, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        const auto pages = logbookPages(dayRange(d, d + c.days - 1));
        ASSERT_EQ(pages.size(), c.pageDays.size());
        double next = d;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            // Each page begins on the day after the previous one ended.
            EXPECT_EQ(pages[i].firstDay, next);
            EXPECT_EQ(pages[i].days(), c.pageDays[i]);
            next = pages[i].lastDay + 1;
        }
        if (!pages.empty()) {
            EXPECT_EQ(pages.back().lastDay, d + c.days - 1);
        }
    }
}

TEST(LogbookPages, TimesOfDayAreDroppedAndImpossibleDatesRejected) {
    // Fractions of a day are dropped from both ends: +0.75 becomes the start of Sep 1 and +3.2
    // becomes the fourth day.
    EXPECT_EQ(dayRange(kSep1Day + 0.75, kSep1Day + 3.2), (DayRange{kSep1Day, kSep1Day + 3}));
    // NaN, infinity and values far outside the day numbering are refused with the
    // report.date-range key and the Range code.
    for (double bad : {std::nan(""), HUGE_VAL, -1e9, 3e6}) {
        try {
            dayRange(kSep1Day, bad);
            ADD_FAILURE() << bad;
        } catch (const Error& e) {
            EXPECT_EQ(e.key(), "report.date-range");
            EXPECT_EQ(e.code(), ErrorCode::Range);
        }
    }
}

TEST(LogbookPages, AnOverlongPageKeepsItsLastFifteenDays) {
    // 20 days are cut to their last 15, +5 .. +19. The call returns true when it cut, and false
    // when the range already fit.
    DayRange r{kSep1Day, kSep1Day + 19};
    EXPECT_TRUE(limitToOnePage(r));
    EXPECT_EQ(r, (DayRange{kSep1Day + 5, kSep1Day + 19}));
    EXPECT_FALSE(limitToOnePage(r));

    TempDir dir;
    const ReportFile file = ReportFile::open(DbBuilder().write(dir.file("a.THD")));
    // buildMeansTable does not cut: it refuses a 16-day range and an empty one with
    // report.page-length.
    for (const DayRange& bad : {DayRange{kSep1Day, kSep1Day + 15}, DayRange{kSep1Day, kSep1Day - 1}}) {
        try {
            buildMeansTable(file, bad, {});
            ADD_FAILURE();
        } catch (const Error& e) {
            EXPECT_EQ(e.key(), "report.page-length");
        }
    }
}

TEST(LogbookPages, EveryPageIsBuiltWithItsNumber) {
    TempDir dir;
    // Ten minutes of data on the sixteenth day, the first day of the second page, so that page's
    // first period is present.
    const std::string path = DbBuilder().fill(kSep1 + 15 * kDay, kSep1 + 15 * kDay + 10, 200, 500).write(dir.file("a.THD"));
    const ReportFile file = ReportFile::open(path);
    for (int start : {1, 0}) {
        SCOPED_TRACE(start);
        std::vector<LogbookPage> pages;
        // The callback receives each page in order. A 17-day range gives a 15-day page and a 2-day
        // page with 4 periods.
        const int next = buildLongMeansTable(file, dayRange(kSep1Day, kSep1Day + 16), {}, start,
                                             [&](const LogbookPage& p) { pages.push_back(p); });
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(pages[0].range, (DayRange{kSep1Day, kSep1Day + 14}));
        EXPECT_EQ(pages[1].range, (DayRange{kSep1Day + 15, kSep1Day + 16}));
        EXPECT_EQ(pages[1].periods.size(), 4u);
        EXPECT_TRUE(pages[1].periods[0].present);
        // The serial number comes from the database file.
        EXPECT_EQ(pages[0].serialNumber, "TH________001234");
        EXPECT_EQ(pages[0].pageNumber, start);
        // Starting at 1, the pages are numbered 1 and 2 and 3 is returned. Starting at 0, every
        // page gets 0 and 0 is returned.
        EXPECT_EQ(pages[1].pageNumber, start == 0 ? 0 : start + 1);
        EXPECT_EQ(next, start == 0 ? 0 : start + 2);
    }
}
