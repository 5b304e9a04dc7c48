// Report data access: the header fields, slots read in pieces, damaged and
// foreign files, the sensor's fields, and that nothing is ever written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/error.h"
#include "reportfixture.h"
#include "reports/logbook.h"
#include "reports/reportfile.h"

using namespace th;
using namespace th::reports;
using namespace rtest;

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& path) {
    // The buffer is sized from file_size and filled with one binary read.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::filesystem::file_size(path)));
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// resize_file cuts the file down to size bytes.
void cutTo(const std::string& path, std::uint64_t size) { std::filesystem::resize_file(path, size); }

}  // namespace

TEST(ReportFile, ReadsTheHeaderFieldsOfEitherLayout) {
    TempDir dir;
    for (std::uint8_t version : {0, 1}) {
        // The production minute is offset by 720 so that a value of kProduction would not pass by
        // accident; both layouts 0 and 1 must give the same fields.
        const std::string path = DbBuilder(version, kProduction + 720).write(dir.file("a.THD"));
        const ReportFile f = ReportFile::open(path);
        EXPECT_EQ(f.header().productionMinute, kProduction + 720);
        EXPECT_EQ(f.fileVersion(), version);
        EXPECT_EQ(f.header().loggerNumber(), "TH________001234");
        EXPECT_EQ(f.header().lines.at(db::kLineLocation), "Склад №2");
        EXPECT_EQ(f.path(), path);
    }
}

TEST(ReportFile, FilesItCannotReadGiveTypedErrors) {
    TempDir dir;
    struct Case {
        const char* name;
        std::function<std::string()> make;
        ErrorCode code;
        const char* key;
        const char* value;
    };
    // Each case checks the error's code, key, value and path. A file cut to 300 bytes fails in the
    // same way as an empty one, with report.header-truncated. Unknown layouts report their number
    // as the value.
    const Case cases[] = {
        {"missing", [&] { return dir.file("none.THD"); }, ErrorCode::NotFound, "system", ""},
        {"shorter than its header",
         [&] {
             const std::string p = DbBuilder().write(dir.file("short.THD"));
             cutTo(p, 300);
             return p;
         },
         ErrorCode::Truncated, "report.header-truncated", ""},
        {"empty",
         [&] {
             std::ofstream(dir.file("empty.THD"));
             return dir.file("empty.THD");
         },
         ErrorCode::Truncated, "report.header-truncated", ""},
        {"unknown layout 2", [&] { return DbBuilder(2).write(dir.file("v2.THD")); }, ErrorCode::Unsupported,
         "report.file-version", "2"},
        {"unknown layout 255", [&] { return DbBuilder(255).write(dir.file("v255.THD")); }, ErrorCode::Unsupported,
         "report.file-version", "255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make();
        try {
            ReportFile::open(path);
            // Reached only if open does not throw, which fails the case.
            ADD_FAILURE() << "opened";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.key(), c.key);
            EXPECT_EQ(e.value(), c.value);
            EXPECT_EQ(e.path(), path);
        }
    }
}

TEST(ReportFile, HolesAndTheEndOfAShortFileReadAsEmptySlots) {
    TempDir dir;
    const THDFileRecord a = measurement(kSep1, 200, 500), b = measurement(kSep1 + 5000, 210, 510);
    const std::string path = DbBuilder().put(a).put(b).write(dir.file("a.THD"));
    const ReportFile f = ReportFile::open(path);
    const std::uint64_t sa = slotOfMinute(a.minute, 0), sb = slotOfMinute(b.minute, 0);

    // Reading starts 10 slots before a and covers sb - sa + 100 slots, ending 89 past b. Only the
    // two written slots may be non-empty.
    const auto slots = f.readSlots(sa - 10, static_cast<std::size_t>(sb - sa + 100));
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const std::uint64_t s = sa - 10 + i;
        if (s == sa) EXPECT_EQ(slots[i], a);
        else if (s == sb) EXPECT_EQ(slots[i], b);
        else EXPECT_TRUE(slots[i].isEmpty()) << s;
    }
    for (const auto& r : f.readSlots(sb + 1, 1000)) EXPECT_TRUE(r.isEmpty());
    // A slot index near 2^60, far past the end of the file, reads as empty slots rather than
    // raising an error.
    for (const auto& r : f.readSlots(std::uint64_t{1} << 60, 10)) EXPECT_TRUE(r.isEmpty());

    // A file ending inside a slot: the partial slot is empty.
    cutTo(path, db::recordOffset(b.minute, 0) + 9);
    const ReportFile cut = ReportFile::open(path);
    EXPECT_EQ(cut.readSlots(sa, 1)[0], a);
    EXPECT_TRUE(cut.readSlots(sb, 1)[0].isEmpty());
}

TEST(ReportFile, HeaderOnlyTruncatedAndDamagedFilesGiveEmptyOrPartialPages) {
    TempDir dir;
    struct Case {
        const char* name;
        std::function<std::string()> make;
        // Four periods: Sep 1 morning and afternoon, then Sep 2 morning and afternoon.
        std::vector<std::uint32_t> counts;  // per period of Sep 1 and 2
    };
    const Case cases[] = {
        {"header only", [&] { return DbBuilder().write(dir.file("h.THD")); }, {0, 0, 0, 0}},
        {"cut in the middle of a record on Sep 1 at 15:00",
         [&] {
             const std::string p = DbBuilder().fill(kSep1, kSep1 + 2 * 1440, 200, 500).write(dir.file("t.THD"));
             // Cut 7 bytes into the 15:00 record: the morning keeps 720 minutes, and the afternoon
             // keeps 720 to 900, which is 180 minutes.
             cutTo(p, db::recordOffset(kSep1 + 900, 0) + 7);
             return p;
         },
         {720, 180, 0, 0}},
        {"holes between the records",
         [&] {
             return DbBuilder()
                 .fill(kSep1 + 100, kSep1 + 200, 200, 500)
                 .fill(kSep1 + 2000, kSep1 + 2001, 200, 500)
                 .write(dir.file("holes.THD"));
         },
         {100, 0, 1, 0}},
        {"values, bands and flags out of range",
         [&] {
             DbBuilder b;
             for (std::uint32_t m = kSep1; m < kSep1 + 1440; ++m) {
                 THDFileRecord r = measurement(m, m % 2 ? 32767 : -32768, m % 3 ? -32768 : 32767, 0xFFFF);
                 r.flags = static_cast<std::uint8_t>(m % 2);
                 r.reserved = 0xFF;
                 b.put(r);
             }
             // A threshold record with every limit at an extreme.
             THDFileRecord t;
             t.minute = 0xFFFFFFFF;
             t.flags = 0xFF;
             t.data = {-32768, 32767, -32768, 32767};
             // This record sits in the Sep 2 morning slot, yet that period's count stays 0.
             b.putAtSlot(slotOfMinute(kSep1 + 1440, 0), t);
             return b.write(dir.file("wild.THD"));
         },
         {720, 720, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReportFile f = ReportFile::open(c.make());
        LogbookOptions o;
        o.extended = true;
        const LogbookPage page = buildMeansTable(f, {kSep1Day, kSep1Day + 1}, o);
        ASSERT_EQ(page.periods.size(), c.counts.size());
        for (std::size_t i = 0; i < c.counts.size(); ++i) {
            EXPECT_EQ(page.periods[i].count, c.counts[i]) << i;
            EXPECT_EQ(page.periods[i].present, c.counts[i] > 0) << i;
        }
        // Two days always give four rows, even when every period is empty.
        EXPECT_EQ(logbookRows(page, texts()).size(), 4u);
    }
}

TEST(ReportFile, ReportsNeverWriteTheDatabaseFile) {
    TempDir dir;
    const std::string path = DbBuilder().fill(kSep1, kSep1 + 3000, 200, 500).write(dir.file("a.THD"));
    ::chmod(path.c_str(), 0444);
    const auto before = bytesOf(path);
    const auto mtime = std::filesystem::last_write_time(path);
    {
        const ReportFile f = ReportFile::open(path);
        buildLongMeansTable(f, dayRange(kSep1Day - 3, kSep1Day + 20), {}, 1, [](const LogbookPage&) {});
    }
    EXPECT_EQ(bytesOf(path), before);
    EXPECT_EQ(std::filesystem::last_write_time(path), mtime);
}

TEST(SensorFields, TheSelectedSensorsValuesRangeByteAndLimits) {
    THDFileRecord r;
    r.range = 0xABCD;
    r.data = {1, 2, 3, 4};
    // The internal sensor takes data[2] and data[3] and the low byte of range. The external sensor
    // takes data[0] and data[1] and the high byte.
    const SensorReading in = sensorReading(r, Sensor::Internal), ex = sensorReading(r, Sensor::External);
    EXPECT_EQ(in.humidity, 3);
    EXPECT_EQ(in.temperature, 4);
    EXPECT_EQ(in.rangeByte, 0xCD);
    EXPECT_EQ(ex.humidity, 1);
    EXPECT_EQ(ex.temperature, 2);
    EXPECT_EQ(ex.rangeByte, 0xAB);
    // From range byte 0xCD, the temperature mask keeps the low nibble (0xD) and the humidity mask
    // the high nibble (0xC).
    EXPECT_EQ(temperatureMask(0xCD), 0xDu);
    EXPECT_EQ(humidityMask(0xCD), 0xCu);
    EXPECT_EQ(sensorLimits(r, Sensor::Internal), (LimitPair{3, 4}));
    EXPECT_EQ(sensorLimits(r, Sensor::External), (LimitPair{1, 2}));
    // {-110, 25} counts as unset, while {2, 8} counts as set.
    EXPECT_FALSE((LimitPair{-110, 25}).set());
    EXPECT_TRUE((LimitPair{2, 8}).set());

    EXPECT_EQ(bandOf(Quantity::Temperature, 0b0100), (LimitPair{15, 25}));
    EXPECT_EQ(bandOf(Quantity::Temperature, 0b0101), (LimitPair{2, 8}));
    EXPECT_EQ(bandOf(Quantity::Humidity, 0b0110), (LimitPair{40, 60}));
    EXPECT_EQ(bandOf(Quantity::Humidity, 0b1111), (LimitPair{30, 75}));
    // A humidity mask of 0 gives the band {0, 0}.
    EXPECT_EQ(bandOf(Quantity::Humidity, 0), (LimitPair{0, 0}));
}
