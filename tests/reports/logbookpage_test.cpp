// The logbook page as drawn: header block, table columns and grid,
// judgement colours, humidity switched off, page numbers, and the saved PDF
// read back by pdftotext with positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "common/timebase.h"
#include "pdf/pdfdocument.h"
#include "reportfixture.h"
#include "reports/logbook.h"

using namespace th;
using namespace th::reports;
using namespace rtest;

namespace {

// Both constants are minute counts and offsets from kSep1: 720 reaches a day's afternoon period
// and 1440 reaches the next day, so kSep1 + kDay + kHalf is the Sep 2 afternoon.
constexpr std::uint32_t kHalf = 720;
constexpr std::uint32_t kDay = 1440;

// Sep 1 morning "Норма", afternoon "Норма !", Sep 2 morning "Тревога",
// afternoon a band change; Sep 3 without data.
std::string sampleFile(const TempDir& dir) {
    // Each fill covers the first 300 minutes of a half-day. The value 200 shows on the page as
    // "20,0" and 260 as "26,0", so temperatures are stored in tenths.
    DbBuilder b;
    b.fill(kSep1, kSep1 + 300, 200, 500);
    b.fill(kSep1 + kHalf, kSep1 + kHalf + 300, 200, 500);
    // This single 260 reading, 10 minutes into Sep 1 afternoon, is the only thing that separates
    // that period from the plain 200 morning, which is expected as "Норма".
    b.put(measurement(kSep1 + kHalf + 10, 260, 500));
    b.fill(kSep1 + kDay, kSep1 + kDay + 300, 260, 500);
    // The Sep 2 afternoon is written as two 100-minute fills with the same readings. Only the
    // second passes the extra 0x44 argument, so the period holds two different values of it.
    b.fill(kSep1 + kDay + kHalf, kSep1 + kDay + kHalf + 100, 200, 500);
    b.fill(kSep1 + kDay + kHalf + 100, kSep1 + kDay + kHalf + 200, 200, 500, 0x44);
    return b.write(dir.file("TH________001234.THD"));
}

// days sets the inclusive day range from Sep 1. The final 7 passed to buildMeansTable becomes the
// page number printed after "Cтр.".
LogbookPage samplePage(const TempDir& dir, bool extendedLog, bool humidity = true, int days = 3,
                       Sensor sensor = Sensor::Internal) {
    LogbookOptions o;
    o.extended = extendedLog;
    o.humidityShown = humidity;
    o.sensor = sensor;
    o.location = "Склад №2";
    o.company = "ООО Ромашка";
    o.person = "Иванов И.И.";
    // This date comes out on the page as "23.08.2021", after the bold "Следущая поверка " label.
    o.reCheckDate = encodeDate(2021, 8, 23);
    const ReportFile f = ReportFile::open(sampleFile(dir));
    // The range is inclusive: with days = 3 it is {Sep 1, Sep 3}, which gives the "c 01.09.2019 по
    // 03.09.2019" line and six half-day rows.
    return buildMeansTable(f, {kSep1Day, kSep1Day + days - 1}, o, 7);
}

// Metrics of the canvas font.
int textWidth(const std::string& s, bool bold = false, int size = 57) {
    pdf::PdfDocument doc;
    doc.canvas().Font.Size = size;
    doc.canvas().Font.Style = {.bold = bold};
    return doc.canvas().TextWidth(s);
}
// The height of "X" in the size-57 font is the step from a bold label down to the underlined value
// below it, plus 10.
int textHeight(bool bold) {
    pdf::PdfDocument doc;
    doc.canvas().Font.Size = 57;
    doc.canvas().Font.Style = {.bold = bold};
    return doc.canvas().TextHeight("X");
}

// Every line with x1 == x2 counts as vertical. The set keeps each x once, so the column count
// check and the upper_bound walk see one entry per column edge.
std::set<int> verticalLinesAt(const DrawnPage& p) {
    std::set<int> xs;
    for (const auto& l : p.lines)
        if (l.x1 == l.x2) xs.insert(l.x1);
    return xs;
}

}  // namespace

TEST(LogbookPage, HeaderBlockAndPageNumberStandWhereTheFormWantsThem) {
    TempDir dir;
    const DrawnPage p = drawPage(samplePage(dir, true));
    struct Expect {
        const char* text;
        int x, y;
        bool bold, underline;
        int em;
    };
    // Each underlined value sits lh + 10 below its label: for example "Склад №2" at y = 400 + lh +
    // 10.
    const int lh = textHeight(true);
    const std::string title = "Журнал регистрации температуры и влажности";
    const std::string range = "c 01.09.2019 по 03.09.2019";
    // Inline values start at the label's x plus the bold width of the label, trailing space
    // included. The title and range line are centred on x = 2479 by subtracting half their own
    // width.
    const Expect cases[] = {
        {"Месторасположение Термогигрометра", 600, 400, true, false, 76},
        {"Склад №2", 600, 400 + lh + 10, false, true, 76},
        {"Организация", 2600, 400, true, false, 76},
        {"ООО Ромашка", 2600, 400 + lh + 10, false, true, 76},
        {"Ответственное лицо", 2600, 650, true, false, 76},
        {"Иванов И.И.", 2600, 650 + lh + 10, false, true, 76},
        {"Подпись", 2600, 900, true, false, 76},
        {"____________________________________", 2600, 900 + lh + 10, false, true, 76},
        {"Датчик ", 600, 950, true, false, 76},
        {"Внутренний датчик", 600 + textWidth("Датчик ", true), 950, false, false, 76},
        {"Серийный № ", 600, 1050, true, false, 76},
        {"TH________001234", 600 + textWidth("Серийный № ", true), 1050, false, false, 76},
        {"Следущая поверка ", 600, 1150, true, false, 76},
        {"23.08.2021", 600 + textWidth("Следущая поверка ", true), 1150, false, false, 76},
        {title.c_str(), 2479 - textWidth(title, true, 77) / 2, 1400, true, false, 103},
        {range.c_str(), 2479 - textWidth(range) / 2, 1560, false, false, 76},
        {"Cтр. ", 4250, 6700, true, false, 76},
        {"7", 4500, 6700, false, true, 76},
    };
    for (const Expect& e : cases) {
        SCOPED_TRACE(e.text);
        const DrawnText* t = p.find(e.text);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->x, e.x);
        EXPECT_EQ(t->y, e.y);
        EXPECT_EQ(t->bold, e.bold);
        EXPECT_EQ(t->underline, e.underline);
        EXPECT_EQ(t->em, e.em);
        // Every header text, including "Cтр." and the page number, must be drawn in colour 0.
        EXPECT_EQ(t->color, 0u);
    }
}

TEST(LogbookPage, PageNumberZeroPrintsTenBlanks) {
    TempDir dir;
    LogbookPage page = samplePage(dir, false);
    // With page number 0, a run of ten spaces is drawn where "7" would be: same place, still
    // underlined, so the blank line can be filled in by hand.
    page.pageNumber = 0;
    const DrawnPage p = drawPage(page);
    const DrawnText* n = p.find(std::string(10, ' '));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->x, 4500);
    EXPECT_EQ(n->y, 6700);
    EXPECT_TRUE(n->underline);
}

TEST(LogbookPage, ExtendedTableColumnsRowsAndJudgementColours) {
    TempDir dir;
    const LogbookPage page = samplePage(dir, true);
    const DrawnPage p = drawPage(page);
    // n is the number of days. m is the gap between a column's left line and its text.
    const int n = 3, m = 20;

    // Date column: dates in the middle line of their day, "Дата" centred.
    int widest = 0;
    for (int d = 0; d < n; ++d) {
        const std::string s = shortDateText(kSep1Day + d);
        const DrawnText* t = p.find(s);
        ASSERT_NE(t, nullptr) << s;
        EXPECT_EQ(t->x, 600 + m);
        // Day d takes rows 2d and 2d + 1, which are 150 units high and start at 2100. The date
        // goes on the line between them: for d = 1 the rows span 2400 to 2700, and the date is at
        // 2550.
        EXPECT_EQ(t->y, 2250 + 300 * d);
        widest = std::max(widest, textWidth(s));
    }
    // The date column is as wide as its widest date plus the margin m on both sides. "Дата" is
    // centred in that width.
    const int w = widest + 2 * m;
    EXPECT_EQ(p.find("Дата")->x, 600 + w / 2 - textWidth("Дата") / 2);
    EXPECT_EQ(p.find("Дата")->y, 1950);

    // Headers in one row, each right of the previous column's line.
    const std::vector<std::string> headers = {"Время", "T,°C", "T норма", "результат", "Rh,%", "Rh норма",
                                              "результат", "Диапазоны изменялись"};
    const std::set<int> lines = verticalLinesAt(p);
    // The walk starts at the date column's right edge. Each header must begin m past a vertical
    // line, and the next larger line then becomes the start of the following column.
    int x = 600 + w;
    int nth = 0;
    for (const std::string& h : headers) {
        SCOPED_TRACE(h);
        // "результат" is drawn twice. nth picks the temperature one first and the humidity one
        // second.
        const DrawnText* t = p.find(h, h == "результат" ? nth++ : 0);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->y, 1970);
        EXPECT_EQ(t->x, x + m);
        EXPECT_TRUE(lines.count(x)) << x;
        // The next line is the column's right edge.
        auto next = lines.upper_bound(x);
        ASSERT_NE(next, lines.end());
        x = *next;
    }
    // After the eight headers the walk must land on the rightmost line, so no column is left
    // without a header.
    const int finalX = *lines.rbegin();
    EXPECT_EQ(x, finalX);
    const DrawnText* readings = p.find("Показания");
    ASSERT_NE(readings, nullptr);
    EXPECT_EQ(readings->y, 1820);
    // "Показания" is centred over the span from the date column's edge to the last line.
    EXPECT_EQ(readings->x, 600 + w + (finalX - 600 - w) / 2 - textWidth("Показания") / 2);

    // Rows: the judgement texts in their rows and colours; a changed band
    // blanks both results and marks the row.
    struct Cell {
        const char* text;
        int row;
        std::uint32_t color;
    };
    // Row r text sits at 1950 + 150 * (r + 1) + 20: row 0 at 2120, row 3 at 2570. Rows alternate
    // morning and afternoon, so row 2 is Sep 2 morning with "26,0", and row 5 is Sep 3 afternoon
    // with "20:00".
    const Cell cells[] = {
        {"Норма", 0, 0}, {"Норма !", 1, kNormalMeanColor}, {"Тревога", 2, kAlarmColor},
        {"                Да", 3, 0}, {"8:00", 0, 0}, {"20:00", 5, 0}, {"20,0", 0, 0}, {"26,0", 2, 0},
        {"15-25", 0, 0}, {"40-60", 0, 0},
    };
    for (const Cell& c : cells) {
        SCOPED_TRACE(c.text);
        bool found = false;
        // Every text with the same string in that row is checked, so a repeat in another column
        // must carry the same colour.
        for (const DrawnText& t : p.texts)
            if (t.text == c.text && t.y == 1950 + 150 * (c.row + 1) + 20) {
                found = true;
                EXPECT_EQ(t.color, c.color);
            }
        EXPECT_TRUE(found);
    }
    EXPECT_EQ(kNormalMeanColor, pdf::rgb(128, 0, 0));
    EXPECT_EQ(kAlarmColor, pdf::rgb(255, 0, 0));
    // Row 3 is the band change, where both results are blanks. Rows 4 and 5 are Sep 3 with no
    // data, so their temperature is a blank. Humidity stays at 500 throughout, so rows 1 and 2
    // still judge it "Норма".
    const auto rows = logbookRows(page, texts());
    EXPECT_EQ(rows[3].temperatureResult, " ");
    EXPECT_EQ(rows[3].humidityResult, " ");
    EXPECT_EQ(rows[1].humidityResult, "Норма");
    EXPECT_EQ(rows[2].humidityResult, "Норма");
    for (int r = 4; r < 6; ++r) EXPECT_EQ(rows[static_cast<std::size_t>(r)].temperature, " ");
}

TEST(LogbookPage, GridOfHeaderRowAndHalfDayRows) {
    TempDir dir;
    for (bool ext : {false, true}) {
        SCOPED_TRACE(ext ? "extended" : "plain");
        for (int n : {1, 3, 15}) {
            SCOPED_TRACE(n);
            const DrawnPage p = drawPage(samplePage(dir, ext, true, n));
            // The header takes 1800 to 2100 and each day takes 300 below it, so n = 3 ends at
            // 3000.
            const int bottom = 2100 + 300 * n;
            const std::set<int> xs = verticalLinesAt(p);
            const int finalX = *xs.rbegin();
            // The smallest x is the left border at 600, so the next one up is the date column's
            // edge.
            const int left = *std::next(xs.begin());  // the date column's right edge
            std::multiset<DrawnLine> horizontal;
            for (const auto& l : p.lines) {
                if (l.y1 == l.y2) horizontal.insert(l);
                else EXPECT_EQ(l.y2, bottom) << l.x1;  // every column reaches the bottom
            }
            std::multiset<DrawnLine> expected;
            // For n = 1, full-width lines lie at 1800, 2100 and 2400. Lines that start at the date
            // column's edge lie at 1950 (under the "Показания" band) and 2250 (between the two
            // halves of the day), so the dates span both halves of their day.
            for (int k = 0; k <= n; ++k) expected.insert({left, 1950 + 300 * k, finalX, 1950 + 300 * k});
            for (int k = 0; k <= n + 1; ++k) expected.insert({600, 1800 + 300 * k, finalX, 1800 + 300 * k});
            EXPECT_EQ(horizontal, expected);
            // The date column and the last column start at the top of the
            // "readings" band, the others below it.
            for (const auto& l : p.lines)
                if (l.x1 == l.x2) {
                    EXPECT_EQ(l.y1, l.x1 == 600 || l.x1 == left || l.x1 == finalX ? 1800 : 1950) << l.x1;
                }
            // The extended table has nine columns (the date plus eight headers), so ten edges. The
            // plain table has five columns, so six edges.
            EXPECT_EQ(xs.size(), ext ? 10u : 6u);
        }
    }
}

TEST(LogbookPage, PlainLogbookHasWideMarginsAndANoteColumn) {
    TempDir dir;
    const DrawnPage p = drawPage(samplePage(dir, false));
    // The plain page starts its dates at 800, not 620.
    EXPECT_EQ(p.find("01.09.2019")->x, 800);
    ASSERT_NE(p.find("Примечание"), nullptr);
    EXPECT_EQ(p.find("Примечание")->y, 1970);
    for (const char* absent : {"T норма", "результат", "Rh норма", "Диапазоны изменялись", "Норма", "Тревога",
                               "Норма !", "                Да"})
        EXPECT_EQ(p.find(absent), nullptr) << absent;
    ASSERT_NE(p.find("Время"), nullptr);
    // "Время" starts 400 past the end of the widest date, instead of at the next line plus m.
    EXPECT_EQ(p.find("Время")->x, 800 + textWidth("01.09.2019") + 200 + 200);
}

TEST(LogbookPage, HumidityOffKeepsTheColumnsAndLinesButNotTheirTexts) {
    TempDir dir;
    for (bool ext : {false, true}) {
        SCOPED_TRACE(ext ? "extended" : "plain");
        const DrawnPage on = drawPage(samplePage(dir, ext, true));
        const DrawnPage off = drawPage(samplePage(dir, ext, false));
        auto sorted = [](std::vector<DrawnLine> v) {
            std::sort(v.begin(), v.end());
            return v;
        };
        // Sorting makes the comparison ignore the order in which lines are drawn; only the set of
        // lines must match.
        EXPECT_EQ(sorted(on.lines), sorted(off.lines));
        EXPECT_NE(on.find("Rh,%"), nullptr);
        EXPECT_EQ(off.find("Rh,%"), nullptr);
        EXPECT_EQ(off.find("Rh норма"), nullptr);
        EXPECT_EQ(off.find("50,0"), nullptr);
        // Every text of the page without humidity is drawn with humidity
        // too, at the same place.
        for (const DrawnText& t : off.texts) {
            const bool same = std::any_of(on.texts.begin(), on.texts.end(), [&](const DrawnText& u) {
                return u.text == t.text && u.x == t.x && u.y == t.y;
            });
            EXPECT_TRUE(same) << t.text;
        }
        // The three humidity columns of the extended page, one of the plain,
        // each a header and six rows.
        EXPECT_EQ(on.texts.size() - off.texts.size(), ext ? 21u : 7u);
    }
}

TEST(LogbookPage, ExternalSensorPrintsItsNameAndValues) {
    TempDir dir;
    const DrawnPage p = drawPage(samplePage(dir, true, true, 3, Sensor::External));
    ASSERT_NE(p.find("Внешний датчик"), nullptr);
    EXPECT_NE(p.find("120,0"), nullptr);  // the fixture's external temperature
    // With the external sensor chosen, the internal value 200 appears nowhere on the page.
    EXPECT_EQ(p.find("20,0"), nullptr);
}

TEST(LogbookPage, SavedPageReadsBackWithItsTextsInPlace) {
    TempDir dir;
    const std::string pdfPath = dir.file("page.pdf");
    // Giving drawPage a path also saves the page as a PDF, which pdfWords reads back word by word.
    drawPage(samplePage(dir, true, true, 15), pdfPath);
    const auto words = pdfWords(pdfPath);
    ASSERT_FALSE(words.empty());
    auto word = [&](const std::string& text, int nth = 0) -> const PdfWord* {
        for (const PdfWord& w : words)
            if (w.text == text && nth-- == 0) return &w;
        return nullptr;
    };
    // Canvas units are 0.12 point; pdftotext's boxes start at the glyphs'
    // top, a point or two below the line box.
    struct Expect {
        const char* text;
        int nth;
        double x, y;
    };
    // Positions are scaled by 0.12: "Cтр." at 4250 is expected near 510 pt. The dates use nth = 1
    // because the range line also holds the first and last date. An x of -1 skips the x check for
    // centred texts.
    const Expect cases[] = {
        {"Cтр.", 0, 4250 * 0.12, 6700 * 0.12}, {"7", 0, 4500 * 0.12, 6700 * 0.12},
        {"01.09.2019", 1, 620 * 0.12, 2250 * 0.12}, {"15.09.2019", 1, 620 * 0.12, (2250 + 300 * 14) * 0.12},
        {"Показания", 0, -1, 1820 * 0.12}, {"Тревога", 0, -1, (1950 + 150 * 3 + 20) * 0.12},
        {"Месторасположение", 0, 600 * 0.12, 400 * 0.12}, {"Организация", 0, 2600 * 0.12, 400 * 0.12},
    };
    for (const Expect& e : cases) {
        SCOPED_TRACE(e.text);
        const PdfWord* w = word(e.text, e.nth);
        ASSERT_NE(w, nullptr);
        if (e.x >= 0) {
            EXPECT_NEAR(w->xMin, e.x, 1.0);
        }
        EXPECT_NEAR(w->yMin, e.y, 3.0);
    }
    // The title is centred on the page.
    const PdfWord* first = word("Журнал");
    const PdfWord* last = word("влажности");
    ASSERT_TRUE(first && last);
    // The title is split into words, so its centre is taken from the first word's left edge and
    // the last word's right edge: 2479 * 0.12 = 297.48 pt.
    EXPECT_NEAR((first->xMin + last->xMax) / 2, 2479 * 0.12, 1.5);
    // Every day of the page is there once in the table (and the first and
    // last once more in the range line).
    for (int d = 0; d < 15; ++d) EXPECT_NE(word(shortDateText(kSep1Day + d)), nullptr) << d;
}
