// Layout of the database file: record positions, required lengths, the
// record encoding, the header text area and the date lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/codepage.h"
#include "common/error.h"
#include "common/timebase.h"
#include "database/thdfile.h"
#include "sdmap/records.h"

using namespace th;
using namespace th::db;

// Version 0 puts minute m at 512 + 16·m, and its requiredDataLength is 16·m. Version 1 adds two
// 16-byte slots for each hour passed. For example, minute 2454360 of hour 40906 sits at 512 +
// 16·2454360 + 32·40906 = 40579264 and needs 16·(m + 2·(h+1) + 200) = 40581984 bytes. Version 2
// gives offset 512 and length 0. The largest minute must not wrap in the 64-bit arithmetic.
TEST(RecordLayout, OffsetsAndLengths) {
    struct Case {
        std::uint32_t minute;
        std::uint8_t version;
        std::uint64_t offset;
        std::uint64_t required;
    };
    const Case cases[] = {
        // 2019-09-01 10:00, hour 40906
        {2454360, 0, 39270272, 39269760},
        {2454360, 1, 40579264, 40581984},
        {0, 0, 512, 0},
        {0, 1, 512, 3232},
        {59, 1, 1456, 16 * (59 + 2 + 200)},
        {60, 1, 1504, 16 * (60 + 4 + 200)},
        {2454360, 2, 512, 0},
        {0xFFFFFFFFu, 0, 512 + 16ull * 0xFFFFFFFFull, 16ull * 0xFFFFFFFFull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("minute " + std::to_string(c.minute) + " version " + std::to_string(c.version));
        EXPECT_EQ(recordOffset(c.minute, c.version), c.offset);
        EXPECT_EQ(requiredDataLength(c.minute, c.version), c.required);
    }
    // The two slots of hour 0 in version 1 lie between minute 59 and 60.
    EXPECT_EQ(recordOffset(59, 1) + 16, 1472u);
    EXPECT_EQ(recordOffset(60, 1) - 32, 1472u);
}

// A record is 16 bytes: minute (4), range (2), four signed data values (2 each) and flags (2), all
// little-endian, so -110 is stored as 0x92 0xFF. decode must give back exactly the record that was
// encoded.
TEST(RecordLayout, RecordBytesAreLittleEndianInFieldOrder) {
    THDFileRecord r;
    r.minute = 0x01020304;
    r.range = 0xA1B2;
    r.data = {-110, 235, -5, 0x1234};
    r.flags = 5;
    std::uint8_t bytes[16];
    r.encode(bytes);
    const std::uint8_t expected[16] = {0x04, 0x03, 0x02, 0x01, 0xB2, 0xA1, 0x92, 0xFF,
                                       0xEB, 0x00, 0xFB, 0xFF, 0x34, 0x12, 0x05, 0x00};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 16),
              std::vector<std::uint8_t>(expected, expected + 16));
    EXPECT_EQ(THDFileRecord::decode(bytes), r);
    // flags 5 classifies the record as a threshold and flags 1 as a measurement. Minute 0 marks an
    // empty slot even though data and flags are still set.
    EXPECT_TRUE(r.isThreshold());
    r.flags = 1;
    EXPECT_TRUE(r.isMeasurement());
    r.minute = 0;
    EXPECT_TRUE(r.isEmpty());
}

namespace {
// The eleven header lines in order are logger number, production date, location, company, person,
// two sensor numbers each with its date (the second one absent), and then the first and last date
// lines.
std::vector<std::string> sampleLines() {
    return {"TH________001234", "23/08/2019", "Склад №2",  "ООО Ромашка",
            "Иванов И.И.",      "TS________000017", "01/07/2019", sdmap::kAbsentNumber.data(),
            "00/00/0000",       "01.09.2019", "02.09.2019"};
}
}  // namespace

// The text is stored in Windows-1251 with CR LF after every line, and decodeHeaderLines must turn
// it back into the same UTF-8 lines. The two date lines follow the ninth line feed and are
// followed by a zero byte.
TEST(HeaderText, RoundTripsInWindows1251WithDateLinesAfterNinthLineFeed) {
    auto lines = sampleLines();
    auto area = encodeHeaderText(lines);
    HeaderBytes header{};
    std::copy(area.begin(), area.end(), header.begin());

    // Cyrillic takes one byte per letter.
    const std::string expectedStart = "TH________001234\r\n23/08/2019\r\n" + utf8ToCp1251("Склад №2") + "\r\n";
    EXPECT_EQ(std::string(header.begin(), header.begin() + expectedStart.size()), expectedStart);
    EXPECT_EQ(decodeHeaderLines(header), lines);

    auto pos = dateLinesPosition(header);
    ASSERT_TRUE(pos.has_value());
    EXPECT_EQ(std::string(header.begin() + *pos, header.begin() + *pos + 24),
              "01.09.2019\r\n02.09.2019\r\n");
    EXPECT_EQ(header[*pos + 24], 0);
}

// Free texts are cut by characters, not bytes. Eighty ASCII letters keep 64, and 70 "Ж" also keep
// 64, which decode back to 128 UTF-8 bytes. The cut must not shift the last date line.
TEST(HeaderText, FreeTextsAreCutTo64Characters) {
    auto lines = sampleLines();
    lines[kLineLocation] = std::string(40, 'a') + std::string(40, 'b');
    lines[kLineCompany] = std::string();
    for (int i = 0; i < 70; ++i) lines[kLineCompany] += "Ж";
    auto area = encodeHeaderText(lines);
    auto back = decodeHeaderLines(area);
    EXPECT_EQ(back[kLineLocation], std::string(40, 'a') + std::string(24, 'b'));
    EXPECT_EQ(back[kLineCompany].size(), 64u * 2);  // 64 letters of two UTF-8 bytes
    EXPECT_EQ(back[kLineLastDate], "02.09.2019");
}

// Lines of 300 and 200 bytes would overflow the 480-byte area.
TEST(HeaderText, ForeignLongLinesNeverPassTheTextArea) {
    // Lines read from a foreign header may be far longer than ours; the
    // longest are shortened and every line keeps its CR LF.
    auto lines = sampleLines();
    lines[kLineNumber] = std::string(300, 'N');
    lines[kLineProductionDate] = std::string(200, 'P');
    auto area = encodeHeaderText(lines);
    ASSERT_EQ(area.size(), 480u);
    auto back = decodeHeaderLines(area);
    EXPECT_EQ(back[kLineFirstDate], "01.09.2019");
    EXPECT_EQ(back[kLineLastDate], "02.09.2019");
    EXPECT_EQ(back[kLineLocation], "Склад №2");
    int crlf = 0;
    // This counts CR LF pairs: all eleven line ends must survive the shortening.
    for (std::size_t i = 0; i + 1 < area.size(); ++i) crlf += area[i] == '\r' && area[i + 1] == '\n';
    EXPECT_EQ(crlf, 11);
}

// A CR LF inside the location would add a line. The encoder turns each of those two bytes into a
// space, so the date lines still follow the ninth line feed.
TEST(HeaderText, LineBreaksInsideATextDoNotMoveTheDateLines) {
    auto lines = sampleLines();
    lines[kLineLocation] = "два\r\nряда";
    HeaderBytes header{};
    auto area = encodeHeaderText(lines);
    std::copy(area.begin(), area.end(), header.begin());
    auto back = decodeHeaderLines(header);
    EXPECT_EQ(back[kLineLocation], "два  ряда");
    EXPECT_EQ(back[kLineFirstDate], "01.09.2019");
}

// Only two lines are present. The other nine decode as empty strings, and with fewer than nine
// line feeds there is no date position.
TEST(HeaderText, MissingLinesReadAsEmptyAndNoDatePosition) {
    HeaderBytes header{};
    const std::string text = "A\r\nB\r\n";
    std::copy(text.begin(), text.end(), header.begin());
    auto lines = decodeHeaderLines(header);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[1], "B");
    EXPECT_EQ(lines[2], "");
    EXPECT_FALSE(dateLinesPosition(header).has_value());

    // Nine line feeds so late that the date lines would pass byte 479.
    HeaderBytes late{};
    // Line feeds at bytes 460 to 468 would put the date lines at 469, and their 24 bytes would
    // then run past the 480-byte area, so no position may be returned.
    for (std::size_t i = 0; i < 9; ++i) late[460 + i] = '\n';
    EXPECT_FALSE(dateLinesPosition(late).has_value());
}

// Both accepted numbers hold only letters, digits and underscores. Slashes, backslashes, "..",
// control bytes, colons, non-ASCII bytes and the empty string are refused.
TEST(LoggerNumber, OnlySafeNumbersNameAFile) {
    struct Case {
        const char* number;
        bool safe;
    };
    const Case cases[] = {
        {"TH________001234", true}, {"A_B_______123456", true}, {"../../etc/x", false},
        {"TH/_______001234", false}, {"TH\\_______001234", false}, {"..", false},
        {"TH\x01_______00123", false}, {"", false}, {"TH:_______001234", false},
        {"TH\xC3\xA9______00123", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(isSafeLoggerNumber(c.number), c.safe);
        // tryDbFilePath must give a path exactly when isSafeLoggerNumber accepts the number.
        EXPECT_EQ(tryDbFilePath("Data", c.number).has_value(), c.safe);
    }
    EXPECT_EQ(dbFilePath("Data", "TH________001234"), "Data/TH________001234.THD");
    // A trailing slash on the folder must not be doubled.
    EXPECT_EQ(dbFilePath("Data/", "TH________001234"), "Data/TH________001234.THD");
    // For an unsafe number dbFilePath throws an Invalid error keyed "db.unsafe-number" instead of
    // returning a path.
    try {
        dbFilePath("Data", "../../etc/x");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::Invalid);
        EXPECT_EQ(e.key(), "db.unsafe-number");
    }
}
