// Registration of a logger, the logger list and the logger card.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/error.h"
#include "common/timebase.h"
#include "database/dbfile.h"
#include "database/loggercard.h"
#include "database/registration.h"
#include "database/thdfile.h"
#include "dbtest_util.h"
#include "sdmap/records.h"

using namespace th;
using namespace th::db;
using dbtest::TempDir;

// dataOK accepts the three registration texts only when none of them is empty; any one empty field
// fails the check, whichever it is.
TEST(Registration, DataOKNeedsAllThreeTexts) {
    EXPECT_TRUE(dataOK({"a", "b", "c"}));
    EXPECT_FALSE(dataOK({"a", "", ""}));
    EXPECT_FALSE(dataOK({"", "b", "c"}));
    EXPECT_FALSE(dataOK({"a", "b", ""}));
}

// The created file is exactly 512 bytes: a 480-byte text area of eleven CR LF lines, then 32 bytes
// of binary fields. Its name is the logger number plus ".THD", and the location comes back cut to
// 64 characters.
TEST(Registration, CreatesAHeaderOnlyFileWithEveryField) {
    TempDir dir;
    auto block = dbtest::sampleIdentity();
    block.fileVersion = 1;
    auto texts = dbtest::sampleTexts();
    // This is longer than the 64 characters a free text may hold, so the header must keep only the
    // first 64.
    texts.location = std::string(80, 'L');
    const std::string path = createDBFile(dir.path(), block, texts);
    EXPECT_EQ(path, dir.file("TH________001234.THD"));

    auto bytes = dbtest::readAll(path);
    ASSERT_EQ(bytes.size(), 512u);
    EXPECT_EQ(decodeHeaderLines(bytes),
              (std::vector<std::string>{"TH________001234", "23/08/2019", std::string(64, 'L'),
                                        "ООО Ромашка", "Иванов И.И.", "TS________000017",
                                        "01/07/2019", "TS________000018", "02/07/2019",
                                        "01.09.2019", "02.09.2019"}));
    EXPECT_EQ(le32(bytes, 480), 2440800u);
    // Byte 496 must match the fileVersion of 1 set on the block above.
    EXPECT_EQ(bytes[496], 1);
    // Last write access and the reserved bytes stay zero.
    EXPECT_TRUE(std::all_of(bytes.begin() + 484, bytes.begin() + 496, [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(bytes.begin() + 497, bytes.end(), [](auto b) { return b == 0; }));
    // Once creation succeeds, no ".tmp" file is left beside the result.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

// The file was created over an existing one of that name: a database that
// appeared meanwhile (another program registered the logger) lost its
// records to an empty header.
TEST(Registration, NeverReplacesAnExistingFile) {
    TempDir dir;
    const std::string path = dir.file("TH________001234.THD");
    // A 4096-byte file of 0x5A stands where the new database would go. After the refused call it
    // must be byte-for-byte the same, and it must be the only entry in the folder, so no temporary
    // file is left either.
    const std::vector<std::uint8_t> kept(4096, 0x5A);
    dbtest::writeAll(path, kept);
    try {
        createDBFile(dir.path(), dbtest::sampleIdentity(), dbtest::sampleTexts());
        FAIL() << "created";
    } catch (const Error& e) {
        EXPECT_EQ(e.key(), "file.exists");
    }
    EXPECT_EQ(dbtest::readAll(path), kept);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A logger number with ".." and path separators must be refused before anything is written, and
// the error must carry that number as its value.
TEST(Registration, UnsafeLoggerNumberCreatesNothing) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("a/b"));
    auto block = dbtest::sampleIdentity();
    block.thNumberString = "../../x_________";
    try {
        createDBFile(dir.file("a/b"), block, dbtest::sampleTexts());
        FAIL() << "created";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::Invalid);
        EXPECT_EQ(e.key(), "db.unsafe-number");
        EXPECT_EQ(e.value(), "../../x_________");
    }
    // The walk finds exactly the two folders "a" and "a/b", so nothing was created inside or above
    // them.
    EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(dir.path()), {}), 2);
}

// buildTHList returns bare logger numbers without the extension. An empty folder or a missing one
// gives an empty list instead of an error. Only regular files ending exactly in ".THD" count: a
// text file, a ".THD.tmp" leftover and a folder named like a database are all left out.
TEST(LoggerList, ListsOnlyRegularTHDFiles) {
    TempDir dir;
    EXPECT_TRUE(buildTHList(dir.path()).empty());
    EXPECT_TRUE(buildTHList(dir.file("missing")).empty());
    dbtest::writeAll(dir.file("TH________000001.THD"), std::vector<std::uint8_t>(512));
    dbtest::writeAll(dir.file("TH________000002.THD"), std::vector<std::uint8_t>(512));
    dbtest::writeAll(dir.file("notes.txt"), {});
    dbtest::writeAll(dir.file("TH________000003.THD.tmp"), {});
    std::filesystem::create_directory(dir.file("folder.THD"));
    auto list = buildTHList(dir.path());
    // The order of the list is not part of the contract, so it is sorted before the comparison.
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<std::string>{"TH________000001", "TH________000002"}));
}

// addReCalibYears moves a date two years on. 29 Feb 2020 has no counterpart in 2022, so it lands
// on 28 Feb, while 31 Dec stays 31 Dec.
TEST(LoggerCard, ReCheckDateIsTwoYearsLater) {
    struct Case {
        int y, m, d, ey, em, ed;
    };
    const Case cases[] = {
        {2019, 8, 23, 2021, 8, 23},
        {2020, 2, 29, 2022, 2, 28},
        {2019, 12, 31, 2021, 12, 31},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeDate(addReCalibYears(encodeDate(c.y, c.m, c.d))), (CivilDate{c.ey, c.em, c.ed}));
}

// An empty number and the absent-number marker both mean that no sensor is fitted.
TEST(LoggerCard, SensorPresent) {
    EXPECT_TRUE(sensorPresent("TS________000017"));
    EXPECT_FALSE(sensorPresent(std::string(sdmap::kAbsentNumber)));
    EXPECT_FALSE(sensorPresent(""));
}

// The logger is registered with the second sensor marked absent (marker number, all-zero date), so
// the card must report the internal sensor only. The re-check text is the production date
// 23/08/2019 moved two years on, and the first and last days come from the header's date lines.
TEST(LoggerCard, ShowsTheRegisteredHeaderAndDatesFromTheDateLines) {
    TempDir dir;
    auto block = dbtest::sampleIdentity();
    block.osNumberString = std::string(sdmap::kAbsentNumber);
    block.osProdDate = "00/00/0000";
    const std::string path = createDBFile(dir.path(), block, dbtest::sampleTexts());
    // A record far outside the date lines: the card must not look at it.
    {
        auto f = openDbFile(path, DbOpenMode::ReadWrite);
        THDFileRecord r;
        // Minute 3000000 lies far past the sample's date lines, so lastDay would move if the card
        // read records instead of the header.
        r.minute = 3000000;
        std::uint8_t b[16];
        r.encode(b);
        f->writeAt(recordOffset(3000000, 0), b);
    }
    const LoggerCard card = readLoggerCard(path, today() - 7);
    EXPECT_EQ(card.location, "Склад №2");
    EXPECT_EQ(card.company, "ООО Ромашка");
    EXPECT_EQ(card.person, "Иванов И.И.");
    EXPECT_EQ(card.reCheckText, "23.08.2021");
    EXPECT_TRUE(card.hasInternal);
    EXPECT_FALSE(card.hasExternal);
    EXPECT_EQ(shortDateText(card.firstDay), "01.09.2019");
    EXPECT_EQ(shortDateText(card.lastDay), "02.09.2019");
}

// The header has only ten lines, and the tenth is not a date, so there are no date lines. First
// and last day must then come from the stored records.
TEST(LoggerCard, FileWithoutDateLinesTakesTheRecords) {
    TempDir dir;
    HeaderBytes header{};
    const std::string text =
        "TH________000009\r\n01/01/2019\r\nloc\r\ncomp\r\nperson\r\n-\r\n-\r\n-\r\n-\r\n"
        "no date line here\r\n";
    std::copy(text.begin(), text.end(), header.begin());
    putLE32(header, 480, 2102400);  // 2019-01-01
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    // The file ends right after the version-0 slot of minute 2454362.
    bytes.resize(recordOffset(2454362, 0) + 16);
    // Only the minute field of each record is set. The slot of minute 2454361 stays zero, so it
    // counts as empty and neither bound depends on it.
    for (std::uint32_t m : {2454360u, 2454362u}) putLE32(bytes, recordOffset(m, 0), m);
    dbtest::writeAll(dir.file("F.THD"), bytes);

    const LoggerCard card = readLoggerCard(dir.file("F.THD"), encodeDate(2019, 6, 1));
    EXPECT_EQ(card.firstDay, min2date(2454360));
    EXPECT_EQ(card.lastDay, min2date(2454362));
}

TEST(LoggerCard, BadDatesAndMissingFileAreErrors) {
    TempDir dir;
    auto block = dbtest::sampleIdentity();
    // An unparsable production date must make reading the card fail with a conversion error, not
    // yield a wrong re-check date. A missing file must throw too.
    block.thProdDate = "xx/08/2019";
    const std::string path = createDBFile(dir.path(), block, dbtest::sampleTexts());
    try {
        readLoggerCard(path, 0);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::Convert);
    }
    EXPECT_THROW(readLoggerCard(dir.file("none.THD"), 0), Error);
}

// storeModifications rewrites only the 480-byte text area. Everything from byte 480 on, here
// patterned binary fields and 0xA5 filler standing for records, must come back unchanged.
TEST(LoggerCard, StoreModificationsRewritesTheTextAreaOnly) {
    TempDir dir;
    const std::string path = createDBFile(dir.path(), dbtest::sampleIdentity(), dbtest::sampleTexts());
    auto bytes = dbtest::readAll(path);
    bytes.resize(4096, 0xA5);  // records and binary header fields must survive
    for (std::size_t i = 480; i < 512; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    dbtest::writeAll(path, bytes);

    // The card was shown before a transfer moved line 11 on; saving the texts
    // must not bring the old last date back.
    const LoggerCard shown = readLoggerCard(path, 0);
    {
        auto f = openDbFile(path, DbOpenMode::ReadWrite);
        HeaderBytes h{};
        f->readAt(0, h);
        // dateLinesPosition points at the first date line. A "dd.mm.yyyy\r\n" line is 12 bytes
        // long, so pos + 12 is where the last date line starts.
        std::size_t pos = *dateLinesPosition(h);
        const std::string later = "05.09.2019";
        f->writeAt(pos + 12, ByteSpan(reinterpret_cast<const std::uint8_t*>(later.data()), 10));
    }
    // The location is 12 + 70 characters and must be cut to 64. The company is passed back
    // unchanged and the person is replaced.
    storeModifications(path, "Новое место " + std::string(70, 'x'), shown.company, "Петров П.П.");

    auto after = dbtest::readAll(path);
    ASSERT_EQ(after.size(), 4096u);
    EXPECT_TRUE(std::equal(after.begin() + 480, after.end(), bytes.begin() + 480));
    auto lines = decodeHeaderLines(after);
    EXPECT_EQ(lines[kLineLocation], "Новое место " + std::string(64 - 12, 'x'));
    EXPECT_EQ(lines[kLineCompany], "ООО Ромашка");
    EXPECT_EQ(lines[kLinePerson], "Петров П.П.");
    // The date lines keep what the file held at save time, so the last date stays 05.09.2019 and
    // not the 02.09.2019 the card showed.
    EXPECT_EQ(lines[kLineFirstDate], "01.09.2019");
    EXPECT_EQ(lines[kLineLastDate], "05.09.2019");
    EXPECT_EQ(lines[kLineNumber], "TH________001234");
}
