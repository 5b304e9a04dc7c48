// Real PDF readers as judges of the files: qpdf checks the structure,
// pdftotext must give back every text drawn, pdffonts lists the fonts, and
// pdftoppm must draw the same page from the embedded subsets as from the
// installed face.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "pdf/pdfdocument.h"
#include "pdf_testutil.h"

namespace th::pdf {
namespace {

using test::runTool;

const std::vector<std::string> kTexts = {
    "Журнал регистрации температуры и влажности",
    "c 01.12.2026 по 15.12.2026",
    "Месторасположение Термогигрометра",
    "Склад № 3 (холодильная камера)",
    "Cтр. 1",
    "Ёлка, щётка, объём: 25,4 °C; 60 % — «норма»",
    "back\\slash",
};

// A page like the logbook: bold title, regular and underlined texts, a
// table grid, a dotted band line.
void drawPage(PageCanvas& c) {
    c.Font.Size = 77;
    c.Font.Style = {.bold = true};
    c.TextOut(2479 - c.TextWidth(kTexts[0]) / 2, 1400, kTexts[0]);
    c.Font.Size = 57;
    c.Font.Style = {};
    c.TextOut(2479 - c.TextWidth(kTexts[1]) / 2, 1560, kTexts[1]);
    c.Font.Style = {.bold = true};
    c.TextOut(600, 500, kTexts[2]);
    c.Font.Style = {.underline = true};
    c.Font.Charset = kRussianCharset;
    c.TextOut(600, 500 + c.TextHeight("") + 10, kTexts[3]);
    c.Font.Style = {.bold = true};
    c.Font.Charset = kDefaultCharset;
    c.TextOut(4250, 6700, kTexts[4]);
    c.Font.Style = {};
    c.Font.Color = rgb(128, 0, 0);
    c.TextOut(600, 2000, kTexts[5]);
    c.Font.Color = 0;
    c.TextOut(600, 2200, kTexts[6]);
    for (int i = 0; i <= 10; ++i) {
        c.MoveTo(600, 2500 + 150 * i);
        c.LineTo(4400, 2500 + 150 * i);
    }
    c.Pen.Color = rgb(0, 128, 0);
    c.Pen.Style = PenStyle::Dot;
    c.Pen.Width = 10;
    c.MoveTo(600, 4300);
    c.LineTo(4400, 4300);
    c.Rectangle(500, 2400, 4500, 4400);
}

bool haveTools() {
    for (const char* t : {"qpdf", "pdftotext", "pdffonts", "pdftoppm"})
        if (runTool(std::string("command -v ") + t).exitCode != 0) return false;
    return true;
}

std::string collapseBlanks(std::string s) {
    std::string r;
    for (char ch : s) {
        bool blank = ch == ' ' || ch == '\n' || ch == '\f';
        if (blank && (r.empty() || r.back() == ' ')) continue;
        r.push_back(blank ? ' ' : ch);
    }
    return r;
}

TEST(PdfReaders, FilesPassQpdfAndGiveBackTheirTexts) {
    if (!haveTools()) GTEST_SKIP() << "qpdf or poppler-utils missing";
    std::string pages[2];
    for (bool embed : {false, true}) {
        SCOPED_TRACE(embed ? "embedded" : "not embedded");
        PdfDocument doc;
        doc.setEmbedFonts(embed);
        drawPage(doc.canvas());
        std::string path = test::saveToTemp(doc);

        test::ToolResult check = runTool("qpdf --check '" + path + "'");
        EXPECT_EQ(check.exitCode, 0) << check.out;
        EXPECT_NE(check.out.find("No syntax or stream encoding errors found"), std::string::npos)
            << check.out;

        test::ToolResult text = runTool("pdftotext -enc UTF-8 '" + path + "' -");
        EXPECT_EQ(text.exitCode, 0) << text.out;
        std::string got = collapseBlanks(text.out);
        for (const std::string& t : kTexts) EXPECT_NE(got.find(t), std::string::npos) << t << "\n" << got;

        test::ToolResult fonts = runTool("pdffonts '" + path + "'");
        EXPECT_EQ(fonts.exitCode, 0) << fonts.out;
        // Bold, regular and underlined regular in the Russian set: three
        // simple and three composite fonts.
        std::size_t simple = 0, composite = 0, embedded = 0, lines = 0;
        std::istringstream in(fonts.out);
        for (std::string line; std::getline(in, line);) {
            if (line.find("LiberationSans") == std::string::npos) continue;
            ++lines;
            if (line.find("CID TrueType") != std::string::npos) ++composite;
            else if (line.find("TrueType") != std::string::npos) ++simple;
            if (line.find(" yes yes ") != std::string::npos) ++embedded;
        }
        EXPECT_EQ(simple, 3u) << fonts.out;
        EXPECT_EQ(composite, 3u) << fonts.out;
        EXPECT_EQ(embedded, embed ? lines : 0u) << fonts.out;

        // Poppler complains about a composite font that is not embedded; an
        // embedded one must draw without a word.
        std::string png = path.substr(0, path.size() - 4);
        test::ToolResult draw = runTool("pdftoppm -r 60 -gray '" + path + "' '" + png + "'");
        EXPECT_EQ(draw.exitCode, 0) << draw.out;
        if (embed) {
            EXPECT_EQ(draw.out, "");
        }
        pages[embed ? 1 : 0] = test::readFile(png + "-1.pgm");
        EXPECT_GT(pages[embed ? 1 : 0].size(), 1000u);
    }
    // The subsets keep the glyph indices: the page looks the same as when
    // the reader takes the installed face file.
    EXPECT_TRUE(pages[0] == pages[1]) << "embedded and installed faces draw differently";
}

}  // namespace
}  // namespace th::pdf
