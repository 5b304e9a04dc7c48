// Files produced by the drawing surface, checked on their bytes.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>

#include "common/error.h"
#include "pdf/fontface.h"
#include "pdf/pdfdocument.h"
#include "pdf_testutil.h"

namespace th::pdf {
namespace {

using test::PdfFile;

// Saves the document to a temporary file, reads the bytes back and parses them, so every check
// below looks at the file as written to disk rather than at in-memory state.
PdfFile saveAndParse(PdfDocument& doc) { return test::parsePdf(test::readFile(test::saveToTemp(doc))); }

std::size_t count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    // The search resumes one byte past each match start, so overlapping matches count: "aa" in
    // "aaa" gives 2.
    for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

// Four uppercase hexadecimal digits of the glyph of c in the Arial face.
std::string gid(char32_t c, bool bold = false) {
    char buf[8];
    // %04X pads to four uppercase hex digits, the form the content streams and ToUnicode maps
    // below use for glyph indices, e.g. <0123>.
    std::snprintf(buf, sizeof buf, "%04X", fonts::face("Arial", bold, false)->glyph(c));
    return buf;
}

TEST(PdfDocument, AsciiPageHasOnlyASimpleFontWithWidths) {
    PdfDocument doc;
    // Without embedding, no /FontFile2 stream is written, so the seven object numbers checked
    // below stay fixed.
    doc.setEmbedFonts(false);
    PageCanvas& c = doc.canvas();
    // Size 57 shows up as 9.12 Tf, which is 76 × 0.12, the em of 76 that later tests pass to
    // advanceAt; page coordinates are scaled by 0.12 to points.
    c.Font.Size = 57;
    c.TextOut(600, 400, "AC A");
    PdfFile f = saveAndParse(doc);

    // The header is followed directly by object 1, with no binary comment line between them.
    EXPECT_EQ(f.bytes.substr(0, 16), "%PDF-1.3\n1 0 obj");
    EXPECT_EQ(f.object(1).text, "<</Type/Catalog/PageLayout/SinglePage/Pages 3 0 R>>");
    // The producer version and both timestamps vary, so the info dictionary is matched by pattern.
    EXPECT_TRUE(std::regex_match(
        f.object(2).text,
        std::regex("<</Producer\\(TH PDF writer [0-9.]+\\)/CreationDate\\(D:\\d{14}Z\\)"
                    "/ModDate\\(D:\\d{14}Z\\)>>")))
        << f.object(2).text;
    EXPECT_EQ(f.object(3).text, "<</Type/Pages/Kids[4 0 R]/Count 1>>");
    EXPECT_EQ(f.object(4).text,
              "<</MediaBox[0 0 595 842]/Type/Page/Parent 3 0 R/Resources<</Font<</F0 6 0 R>>"
              "/XObject<<>>/ProcSet[/PDF/Text/ImageC]>>/Contents 5 0 R>>");

    // Seven objects, the cross-reference table one entry more, /Size alike.
    EXPECT_EQ(f.objects.size(), 7u);
    EXPECT_EQ(f.xrefCount, 8);
    EXPECT_EQ(f.trailerSize, 8);
    // find returns the numbers of the objects containing the text; an empty result means no
    // composite font, CID font, map or embedded face was written.
    EXPECT_TRUE(f.find("/Type0").empty());
    EXPECT_TRUE(f.find("/CIDFontType2").empty());
    EXPECT_TRUE(f.find("/ToUnicode").empty());
    EXPECT_TRUE(f.find("/FontFile2").empty());

    // Codes 32 ' ', 65 'A', 67 'C' shown: widths from 32 to 67, zero for the rest.
    FacePtr face = fonts::face("Arial", false, false);
    auto w = [&](char32_t ch) { return std::to_string(face->width1000(face->glyph(ch))); };
    std::string widths = "[" + w(' ') + " ";
    // Code 66 'B' is also absent, so the zero after A's width stands for it.
    for (int code = 33; code < 65; ++code) widths += "0 ";
    widths += w('A') + " 0 " + w('C') + " ]";
    std::string base = test::arialBaseName();
    EXPECT_EQ(f.object(6).text, "<</Type/Font/BaseFont/" + base +
                                    "/Subtype/TrueType/Encoding/WinAnsiEncoding/FontDescriptor 7 0 R"
                                    "/Name/F0/FirstChar 32/LastChar 67/Widths " + widths + ">>");
    EXPECT_TRUE(std::regex_match(
        f.object(7).text,
        std::regex("<</Type/FontDescriptor/FontName/" + base +
                   "/Ascent 905/Descent -212/CapHeight 666/ItalicAngle 0/StemV 87/Flags 32"
                   "/FontBBox\\[-?\\d+ -?\\d+ \\d+ \\d+\\]>>")))
        << f.object(7).text;

    // The recorded advances are rounded one by one, so a word spacing may
    // take up a unit of difference.
    EXPECT_TRUE(std::regex_match(f.content(),
                                 std::regex("q\n/F0 9.12 Tf\n(0.12 Tw\n)?0 0 0 rg\nBT\n72 785.72 Td\n"
                                            "\\(AC A\\) Tj\nET\n(0 Tw\n)?Q\n")))
        << f.content();
    EXPECT_FALSE(f.object(5).filtered);  // under 100 bytes
}

// Only non-WinAnsi characters are shown, yet the simple font is still written, without FirstChar,
// LastChar or Widths, because it is selected before the text object.
TEST(PdfDocument, CyrillicOnlyFaceHasSimpleFontWithoutWidthsAndACompositeFont) {
    PdfDocument doc;
    doc.setEmbedFonts(false);
    doc.canvas().Font.Size = 57;
    doc.canvas().TextOut(600, 400, "Жж");
    PdfFile f = saveAndParse(doc);

    std::string base = test::arialBaseName();
    EXPECT_EQ(f.object(6).text, "<</Type/Font/BaseFont/" + base +
                                    "/Subtype/TrueType/Encoding/WinAnsiEncoding/FontDescriptor 7 0 R"
                                    "/Name/F0>>");
    EXPECT_EQ(f.object(8).text, "<</Type/Font/BaseFont/" + base +
                                    "/Subtype/Type0/Encoding/Identity-H/Name/F1"
                                    "/DescendantFonts[9 0 R]/ToUnicode 10 0 R>>");
    FacePtr face = fonts::face("Arial", false, false);
    auto w = [&](char32_t ch) { return std::to_string(face->width1000(face->glyph(ch))); };
    std::string g1 = std::to_string(face->glyph(U'Ж')), g2 = std::to_string(face->glyph(U'ж'));
    // DW is the width of the blank; W lists each shown glyph index with its own width.
    EXPECT_EQ(f.object(9).text,
              "<</Type/Font/Subtype/CIDFontType2/BaseFont/" + base +
                  "/CIDSystemInfo<</Supplement 0/Ordering(Identity)/Registry(Adobe)>>/DW " + w(' ') +
                  "/W [" + g1 + "[" + w(U'Ж') + "]" + g2 + "[" + w(U'ж') + "]]/FontDescriptor 7 0 R>>");
    // The code space range runs from the lowest to the highest glyph shown; each bfchar line maps
    // a glyph to its UTF-16 code, U+0416 and U+0436.
    EXPECT_EQ(f.object(10).data,
              "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo\n<<\n"
              "/Registry (F1+0)\n/Ordering (UCS)\n/Supplement 0\n>> def\n/CMapName /F1+0 def\n"
              "/CMapType 2 def\n1 begincodespacerange\n<" + gid(U'Ж') + "> <" + gid(U'ж') +
                  ">\nendcodespacerange\n2 beginbfchar\n<" + gid(U'Ж') + "> <0416>\n<" + gid(U'ж') +
                  "> <0436>\nendbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\n"
                  "end\nend");
    EXPECT_EQ(f.xrefCount, 11);
    EXPECT_EQ(f.trailerSize, 11);
    // The simple resource is selected before the text object, the composite
    // one inside it.
    EXPECT_EQ(f.content(), "q\n/F0 9.12 Tf\n0 0 0 rg\nBT\n72 785.72 Td\n/F1 9.12 Tf\n<" + gid(U'Ж') +
                               gid(U'ж') + "> Tj\nET\nQ\n");
}

TEST(PdfDocument, TextRunsSwitchBetweenSimpleAndCompositeResources) {
    PdfDocument doc;
    doc.setEmbedFonts(false);
    PageCanvas& c = doc.canvas();
    c.Font.Size = 77;
    c.Font.Style = {.bold = true};
    // Parentheses and the backslash must come out escaped in the literal string, and the no-break
    // space must come out as a plain blank, as the expected content below shows.
    c.TextOut(100, 100, "Ж (a)\\\xC2\xA0" "ж");
    c.Font.Style = {};
    c.Font.Size = 57;
    c.TextOut(100, 300, "Ж 1");
    PdfFile f = saveAndParse(doc);

    std::string base = test::arialBaseName();
    // Bold and regular: two simple and two composite resources, two maps.
    EXPECT_EQ(f.find("/BaseFont/" + base + ",Bold/Subtype/TrueType").size(), 1u);
    EXPECT_EQ(f.find("/BaseFont/" + base + "/Subtype/TrueType").size(), 1u);
    EXPECT_EQ(f.find("/Subtype/Type0").size(), 2u);
    EXPECT_EQ(f.find("/Subtype/CIDFontType2").size(), 2u);
    EXPECT_EQ(f.find("/ToUnicode").size(), 2u);
    // Bold simple, bold composite, regular simple and regular composite become F0 to F3, in the
    // order they are first used.
    EXPECT_EQ(f.object(4).text.find("/Font<</F0 6 0 R/F1 8 0 R/F2 9 0 R/F3 11 0 R>>") !=
                  std::string::npos,
              true)
        << f.object(4).text;

    std::string content = f.content();
    std::string first = "/F0 12.36 Tf\n0 0 0 rg\nBT\n12 818.84 Td\n/F1 12.36 Tf\n<" + gid(U'Ж', true) +
                        "> Tj\n/F0 12.36 Tf\n( \\(a\\)\\\\ ) Tj\n/F1 12.36 Tf\n<" + gid(U'ж', true) +
                        "> Tj\nET\n";
    EXPECT_NE(content.find(first), std::string::npos) << content;
    // The second run has no "0 0 0 rg": the fill colour is unchanged, so it is not written again.
    std::string second = "/F2 9.12 Tf\nBT\n12 797.72 Td\n/F3 9.12 Tf\n<" + gid(U'Ж') +
                         "> Tj\n/F2 9.12 Tf\n( 1) Tj\nET\n";
    EXPECT_NE(content.find(second), std::string::npos) << content;
}

// Collects 150 characters that only the composite font can show, so their map must be split into
// blocks of at most 99 entries: 99 and 51.
TEST(PdfDocument, ToUnicodeMapsComeInBlocksOfNinetyNine) {
    FacePtr face = fonts::face("Arial", false, false);
    std::string text;
    int n = 0;
    for (const auto& [ch, g] : face->charMap()) {
        // The loop continues rather than breaks at 150, so it only skips the rest of the map.
        if (ch < 0x100 || ch > 0x7FF || n == 150) continue;  // two-byte UTF-8, outside Latin-1
        if (ch == 0x152 || ch == 0x153 || ch == 0x160 || ch == 0x161 || ch == 0x178 ||
            ch == 0x17D || ch == 0x17E || ch == 0x192 || ch == 0x2C6 || ch == 0x2DC)
            continue;  // these have Windows-1252 codes
        // Hand-made two-byte UTF-8: for U+0416, 0xC0 | 0x10 = 0xD0 and 0x80 | 0x16 = 0x96.
        text.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        text.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
        ++n;
    }
    ASSERT_EQ(n, 150);
    PdfDocument doc;
    doc.setEmbedFonts(false);
    doc.canvas().TextOut(0, 0, text);
    PdfFile f = saveAndParse(doc);
    std::vector<int> maps = f.find("/Length");
    std::string tu;
    // Only one map is expected; if there were more, the last one found would be checked.
    for (const auto& [num, o] : f.objects)
        if (o.isStream && o.data.find("begincmap") != std::string::npos) tu = o.data;
    EXPECT_EQ(count(tu, "beginbfchar"), 2u);
    EXPECT_NE(tu.find("\n99 beginbfchar\n"), std::string::npos);
    EXPECT_NE(tu.find("endbfchar\n51 beginbfchar\n"), std::string::npos);
    // Each bfchar entry has one "> <", and so does the single code space range line.
    EXPECT_EQ(count(tu, "> <"), 151u);  // 150 entries and the code space range
}

TEST(PdfDocument, ContentStreamIsCompressedFromOneHundredBytes) {
    PdfDocument small;
    small.setEmbedFonts(false);
    PdfFile f = saveAndParse(small);
    // An empty page still gets a save/restore pair: "q\nQ\n" is 4 bytes, left unfiltered.
    EXPECT_EQ(f.object(5).text, "<</Length 4>>");
    EXPECT_EQ(f.content(), "q\nQ\n");

    PdfDocument big;
    for (int i = 0; i < 10; ++i) {
        big.canvas().MoveTo(0, i);
        big.canvas().LineTo(100, i);
    }
    PdfFile g = saveAndParse(big);
    // Ten lines of path operators pass 100 bytes, so the stream is deflated; the count below is of
    // plain operators, so it relies on content() giving back the inflated text.
    EXPECT_TRUE(std::regex_match(g.object(5).text, std::regex("<</Length \\d+/Filter/FlateDecode>>")));
    EXPECT_EQ(count(g.content(), " l\nS\n"), 10u);
}

// Operators on a page, each case drawn on a page of its own.
TEST(PdfDocument, DrawingOperators) {
    // Each case gets a fresh document; expected is searched for as a substring, and check, when
    // set, runs extra assertions on the whole content.
    struct Case {
        const char* what;
        std::function<void(PdfDocument&)> draw;
        std::string expected;  // a part of the content
        std::function<void(const std::string&)> check = nullptr;
    };
    auto noFitting = [](const std::string& content) {
        EXPECT_EQ(content.find("Tz"), std::string::npos) << content;
        EXPECT_EQ(content.find("Tw"), std::string::npos) << content;
    };
    // The operand of the first `op` in the content.
    auto operand = [](const std::string& content, const std::string& op) {
        std::smatch m;
        // Returns -1.0 when the operator is absent, so a following EXPECT_NEAR or comparison fails
        // instead of stod throwing.
        if (!std::regex_search(content, m, std::regex("\n([-0-9.]+) " + op + "\n"))) return -1.0;
        return std::stod(m[1]);
    };
    auto textOf = [](std::string s, std::vector<int> adv) {
        // s and adv are captured by value because the returned drawing function is stored in the
        // case list and runs after textOf has returned.
        return [s, adv](PdfDocument& d) {
            d.canvas().Font.Size = 57;
            d.canvas().ExtTextOut(600, 400, s, adv);
        };
    };
    FacePtr face = fonts::face("Arial", false, false);
    // A letter whose four advances at em 76 add up to the natural width of
    // four of them, so that only the given advances make a difference.
    char letter = 0;
    int wAdv = 0;
    long long natural = 0;
    for (char ch = 33; ch < 127; ++ch) {
        if (ch == 40 || ch == 41 || ch == 92) continue;  // escaped in strings
        wAdv = face->advanceAt(face->glyph(static_cast<char32_t>(ch)), 76);
        // Rounds half up: 4 × width1000 × 76 / 1000 plus one half, done in integers by doubling.
        // The letter is accepted only when this whole-string width equals four rounded single
        // advances, so rounding alone cannot trigger fitting.
        natural = (2LL * 4 * face->width1000(face->glyph(static_cast<char32_t>(ch))) * 76 + 1000) / 2000;
        if (natural == 4 * wAdv) {
            letter = ch;
            break;
        }
    }
    ASSERT_NE(letter, 0);
    const std::string four(4, letter), three = {letter, ' ', letter, ' ', letter}, two = {letter, ' ', letter};
    // 3 % and 0.5 % above the natural width, truncated; the first advance in each case absorbs the
    // difference, so the advances add up to n3 or nHalf.
    int n3 = static_cast<int>(natural * 103 / 100);
    int nHalf = static_cast<int>(natural * 1005 / 1000);

    std::vector<Case> cases = {
        {"landscape point (6000, 1000) lands at (720, 475)",
         [](PdfDocument& d) {
             d.setLandscape(true);
             d.canvas().MoveTo(0, 0);
             d.canvas().LineTo(6000, 1000);
         },
         "0 0 0 RG\n[] 0 d\n1 J\n0.12 w\n0 595 m\n720 475 l\nS\n"},
        {"rectangle edges are exclusive",
         [](PdfDocument& d) { d.canvas().Rectangle(100, 100, 201, 151); },
         "0.12 w\n1 1 1 rg\n12 824 12 6 re\nB\n"},
        {"rectangle without pen is only filled",
         [](PdfDocument& d) {
             d.canvas().Pen.Style = PenStyle::Clear;
             d.canvas().Rectangle(100, 100, 201, 151);
         },
         "q\n1 1 1 rg\n12 824 12 6 re\nf\nQ\n"},
        {"rectangle without brush is only stroked",
         [](PdfDocument& d) {
             d.canvas().Brush.Style = BrushStyle::Clear;
             d.canvas().Rectangle(0, 0, 11, 11);
         },
         "0.12 w\n0 840.8 1.2 1.2 re\nS\nQ\n"},
        {"green dotted pen of width 10",
         [](PdfDocument& d) {
             d.canvas().Pen.Color = rgb(0, 128, 0);
             d.canvas().Pen.Style = PenStyle::Dot;
             d.canvas().Pen.Width = 10;
             d.canvas().LineTo(10, 10);
         },
         "q\n0 0.5 0 RG\n[1 1 ] 0 d\n1 J\n1.2 w\n0 842 m\n1.2 840.8 l\nS\nQ\n"},
        {"dash arrays and width 0 as 1",
         [](PdfDocument& d) {
             for (PenStyle s : {PenStyle::Dash, PenStyle::DashDot, PenStyle::DashDotDot}) {
                 d.canvas().Pen.Style = s;
                 d.canvas().Pen.Width = 0;
                 d.canvas().LineTo(10, 10);
             }
         },
         "[4 4 ] 0 d\n1 J\n0.12 w\n0 842 m\n1.2 840.8 l\nS\n[4 1 1 1 ] 0 d\n1 J\n1.2 840.8 m\n"
         "1.2 840.8 l\nS\n[4 1 1 1 1 1 ] 0 d\n1 J\n"},
        {"stroke state is written only when it changes; no pen draws nothing",
         [](PdfDocument& d) {
             d.canvas().LineTo(10, 0);
             d.canvas().LineTo(20, 0);
             d.canvas().Pen.Style = PenStyle::Clear;
             d.canvas().LineTo(30, 0);
             d.canvas().Pen.Style = PenStyle::Solid;
             d.canvas().LineTo(40, 0);
         },
         "q\n0 0 0 RG\n[] 0 d\n1 J\n0.12 w\n0 842 m\n1.2 842 l\nS\n1.2 842 m\n2.4 842 l\nS\n"
         "3.6 842 m\n4.8 842 l\nS\nQ\n"},
        {"empty text writes nothing and leaves the position at (x, y)",
         [](PdfDocument& d) {
             d.canvas().Font.Size = 57;
             d.canvas().TextOut(500, 600, "");
             d.canvas().LineTo(700, 600);
         },
         "q\n0 0 0 RG\n[] 0 d\n1 J\n0.12 w\n60 770 m\n84 770 l\nS\nQ\n"},
        {"recorded width equal to the natural width: no fitting", textOf(four, {}),
         "q\n/F0 9.12 Tf\n0 0 0 rg\nBT\n", noFitting},
        {"0.5 % wider: no fitting", textOf(four, {nHalf - 3 * wAdv, wAdv, wAdv, wAdv}),
         "q\n/F0 9.12 Tf\n0 0 0 rg\nBT\n", noFitting},
        {"3 % wider without blanks: scaling before and reset after",
         textOf(four, {n3 - 3 * wAdv, wAdv, wAdv, wAdv}),
         " Tz\n0 0 0 rg\nBT\n72 785.72 Td\n(" + four + ") Tj\nET\n100 Tz\nQ\n",
         [&](const std::string& content) {
             // The horizontal scale is 100 × recorded width / natural width, e.g. 103 for an exact
             // 3 % surplus.
             EXPECT_NEAR(operand(content, "Tz"), n3 * 100.0 / static_cast<double>(natural), 0.006);
             EXPECT_GT(operand(content, "Tz"), 102.0);
         }},
        {"narrower with blanks: scaling, since blanks cannot shrink",
         textOf(two, {wAdv, 1, wAdv - 20}), "ET\n100 Tz\n",
         [&](const std::string& content) { EXPECT_LT(operand(content, "Tz"), 99.0); }},
        {"wider with blanks: word spacing before and reset after",
         textOf(three, {wAdv, 40, wAdv, 40, wAdv}),
         " Tw\n0 0 0 rg\nBT\n72 785.72 Td\n(" + three + ") Tj\nET\n0 Tw\nQ\n",
         [&](const std::string& content) {
             int blank1000 = face->width1000(face->glyph(U' '));
             int w1000 = face->width1000(face->glyph(static_cast<char32_t>(letter)));
             long long n = (2LL * (3 * w1000 + 2 * blank1000) * 76 + 1000) / 2000;
             // The surplus in device units, 3 × wAdv + 80 minus the natural width n, converted to
             // points by 0.12 and spread over the two blanks.
             double expect = static_cast<double>(3 * wAdv + 80 - n) * 0.12 / 2;
             EXPECT_NEAR(operand(content, "Tw"), expect, 0.006);
             EXPECT_EQ(content.find("Tz"), std::string::npos);
         }},
        {"underline in the text colour, then the pen again",
         [](PdfDocument& d) {
             d.canvas().Font.Size = 57;
             d.canvas().Font.Color = rgb(255, 0, 0);
             d.canvas().Font.Style = {.underline = true};
             d.canvas().TextOut(600, 400, "W");
             d.canvas().LineTo(0, 0);
         },
         "1 0 0 rg\nBT\n72 785.72 Td\n(W) Tj\nET\n1 0 0 RG\n[] 0 d\n1 J\n0.61 w\n72 784.58 m\n"},
        {"strike-out",
         [](PdfDocument& d) {
             d.canvas().Font.Size = 57;
             d.canvas().Font.Style = {.strikeOut = true};
             d.canvas().TextOut(600, 400, "W");
         },
         "ET\n0 0 0 RG\n[] 0 d\n1 J\n0.61 w\n72 788.76 m\n"},
    };
    for (const Case& c : cases) {
        PdfDocument doc;
        doc.setEmbedFonts(false);
        c.draw(doc);
        std::string content = saveAndParse(doc).content();
        // Labels the failures of the expectations below with the case's description.
        SCOPED_TRACE(c.what);
        EXPECT_NE(content.find(c.expected), std::string::npos) << content;
        if (c.check) c.check(content);
    }
}

TEST(PdfDocument, LandscapeSwapsTheMediaBoxAtSaveTime) {
    PdfDocument doc;
    doc.setEmbedFonts(false);
    doc.canvas().MoveTo(0, 4958);
    // Drawn before the page is turned: 7017 × 0.12 = 842.04 and 595 − 4958 × 0.12 = 0.04, so
    // landscape is applied to earlier drawing when the file is saved.
    doc.canvas().LineTo(7017, 4958);
    doc.setLandscape(true);
    doc.setLandscape(true);  // already landscape: no change
    PdfFile f = saveAndParse(doc);
    EXPECT_NE(f.object(4).text.find("/MediaBox[0 0 842 595]"), std::string::npos);
    EXPECT_NE(f.content().find("0 0.04 m\n842.04 0.04 l\n"), std::string::npos) << f.content();
    doc.setLandscape(false);
    // Turning back after saving restores the portrait width.
    EXPECT_EQ(doc.pageWidthPt(), 595);

    // The graph report's road: the page of the report document turned
    // right after it is begun; its canvas is the one the report draws on.
    std::string path = test::makeTempDir() + "/graph.pdf";
    // The report functions work on one process-wide document begun here; finishPdfDocument saves
    // it to the path given and reports success.
    beginPdfDocument(path, false);
    EXPECT_EQ(&pdfPage(), &pdfDocument().page());
    EXPECT_EQ(&pdfPage().canvas(), &pdfCanvas());
    pdfPage().setLandscape(true);
    EXPECT_EQ(pdfPage().widthPt(), 842);
    EXPECT_EQ(pdfPage().heightPt(), 595);
    pdfCanvas().MoveTo(0, 0);
    pdfCanvas().LineTo(6000, 1000);
    ASSERT_TRUE(finishPdfDocument());
    PdfFile g = test::parsePdf(test::readFile(path));
    EXPECT_NE(g.object(4).text.find("/MediaBox[0 0 842 595]"), std::string::npos);
    EXPECT_NE(g.content().find("0 595 m\n720 475 l\n"), std::string::npos) << g.content();
}

TEST(PdfDocument, SavingIntoAMissingFolderFailsAndWritesNothing) {
    std::string dir = test::makeTempDir();
    PdfDocument doc;
    doc.canvas().TextOut(0, 0, "x");
    // The document was made without a path, so save and write take the target explicitly.
    EXPECT_FALSE(doc.save(dir + "/missing/page.pdf"));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    // The reason is kept for whoever wants it, naming the target.
    ASSERT_TRUE(doc.saveError());
    EXPECT_EQ(doc.saveError()->code(), ErrorCode::NotFound);
    EXPECT_EQ(doc.saveError()->path(), dir + "/missing/page.pdf");
    try {
        // write reports the same failure by throwing th::Error instead of returning false.
        doc.write(dir + "/missing/page.pdf");
        ADD_FAILURE() << "write did not throw";
    } catch (const th::Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::NotFound);
    }

    beginPdfDocument(dir + "/missing/report.pdf");
    pdfCanvas().TextOut(0, 0, "Журнал");
    // A failed finish still ends the document, so pdfDocument() throws afterwards.
    EXPECT_FALSE(finishPdfDocument());
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    EXPECT_THROW(pdfDocument(), th::Error);

    beginPdfDocument(dir + "/missing/report.pdf");
    std::optional<th::Error> failure;
    // The overload taking an optional receives the reason instead of dropping it.
    EXPECT_FALSE(finishPdfDocument(failure));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), ErrorCode::NotFound);
    EXPECT_FALSE(finishPdfDocument(failure));  // nothing begun
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->key(), "pdf.no-document");

    // A device node is never replaced by a saved file: the failure is
    // reported, not thrown, and the device stays.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(doc.save("/dev/full"));
        ASSERT_TRUE(doc.saveError());
        EXPECT_EQ(doc.saveError()->key(), "file.not-regular");
        EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    }
    // A later successful save clears the error left by earlier failures.
    EXPECT_FALSE(doc.save());  // a document made without a path
    ASSERT_TRUE(doc.saveError());
    EXPECT_EQ(doc.saveError()->key(), "pdf.no-path");
    EXPECT_TRUE(doc.save(dir + "/page.pdf"));
    EXPECT_FALSE(doc.saveError());
}

TEST(PdfDocument, AFailedSaveLeavesTheOldFileAsItWas) {
    // Regression: the file was written straight over the old one, so a save
    // that failed part-way left a cut-off file under the report's name.
    std::string dir = test::makeTempDir();
    std::string path = dir + "/report.pdf";
    {
        std::ofstream(path) << "old";
    }
    PdfDocument doc(path);  // faces embedded: tens of kilobytes
    doc.canvas().Font.Size = 57;
    doc.canvas().TextOut(600, 400, "Журнал регистрации температуры и влажности");

    // Files of this process may not grow past 4 KiB: the write fails with
    // EFBIG part-way through the file.
    rlimit old{};
    // The previous limit is saved so it can be restored right after the save, before any
    // expectation writes output under the 4 KiB cap.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ is ignored, so passing the file size limit makes the write fail with EFBIG instead
    // of killing the process.
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = doc.save();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);

    EXPECT_FALSE(saved);
    ASSERT_TRUE(doc.saveError());
    EXPECT_EQ(doc.saveError()->code(), ErrorCode::NoSpace);
    EXPECT_EQ(doc.saveError()->path(), path);
    // The old bytes are still in place, and the directory listing below shows no temporary file
    // left behind.
    EXPECT_EQ(test::readFile(path), "old");
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
        return names;
    };
    EXPECT_EQ(entries(), std::vector<std::string>{"report.pdf"});

    // With the limit lifted, the same document saves, replacing the old file under the same name.
    ASSERT_TRUE(doc.save());
    EXPECT_EQ(test::readFile(path).substr(0, 9), "%PDF-1.3\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"report.pdf"});
}

TEST(PdfDocument, OutputIsTheSameRunToRun) {
    for (bool embed : {false, true}) {
        std::string files[2];
        for (std::string& bytes : files) {
            beginPdfDocument(test::makeTempDir() + "/p.pdf", embed);
            PageCanvas& c = pdfCanvas();
            c.Font.Size = 77;
            c.Font.Style = {.bold = true};
            c.TextOut(600, 1400, "Журнал регистрации");
            c.Font.Size = 57;
            c.Font.Style = {.underline = true};
            c.TextOut(600, 1600, "c 01.12.2026 по 15.12.2026");
            c.Rectangle(10, 10, 500, 500);
            // Each run also saves a copy to its own path; only the copies are compared, with the
            // creation and modification dates masked.
            std::string path = test::makeTempDir() + "/p.pdf";
            ASSERT_TRUE(pdfDocument().save(path));
            ASSERT_TRUE(finishPdfDocument());
            bytes = std::regex_replace(test::readFile(path), std::regex("D:\\d{14}Z"), "D:date");
        }
        EXPECT_EQ(files[0], files[1]) << "embed " << embed;
    }
}

TEST(PdfDocument, EmbeddedFacesAreSharedSubsetsOfTheFaceFile) {
    PdfDocument doc;
    PageCanvas& c = doc.canvas();
    c.Font.Size = 57;
    c.TextOut(0, 0, "Ab Жж");
    c.Font.Style = {.underline = true};
    c.TextOut(0, 200, "Яя");
    c.Font.Style = {.bold = true};
    c.TextOut(0, 400, "Bold");
    PdfFile f = saveAndParse(doc);

    // Regular (plain and underlined keys) and bold: two face files.
    std::vector<int> files;
    // Only embedded face programs carry /Length1, which PDF defines as the length of the font
    // program.
    for (const auto& [n, o] : f.objects)
        if (o.text.find("/Length1 ") != std::string::npos) files.push_back(n);
    ASSERT_EQ(files.size(), 2u);
    FacePtr regular = fonts::face("Arial", false, false);
    // Only used glyphs are embedded, so the subset is under a quarter of the face file.
    EXPECT_LT(f.object(files[0]).data.size(), test::readFile(regular->file()).size() / 4);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(f.object(files[0]).text, m, std::regex("/Length1 (\\d+)")));
    EXPECT_EQ(std::stoul(m[1]), f.object(files[0]).data.size());

    std::vector<int> descriptors = f.find("/Type/FontDescriptor");
    // Plain, underlined and bold text each get a descriptor; the plain and underlined ones share
    // the same regular face file.
    ASSERT_EQ(descriptors.size(), 3u);
    std::string ref0 = "/FontFile2 " + std::to_string(files[0]) + " 0 R";
    EXPECT_NE(f.object(descriptors[0]).text.find(ref0), std::string::npos);
    EXPECT_NE(f.object(descriptors[1]).text.find(ref0), std::string::npos);
    // Every font of a face names the same tagged subset.
    std::regex tagged("/(BaseFont|FontName)/[A-Z]{6}\\+LiberationSans(-Bold)?/");
    for (const auto& [n, o] : f.objects)
        if (o.text.find("/BaseFont") != std::string::npos ||
            o.text.find("/FontName") != std::string::npos) {
            EXPECT_TRUE(std::regex_search(o.text, tagged)) << o.text;
        }
}

}  // namespace
}  // namespace th::pdf

namespace th::pdf {
namespace {

// Glyphs the face lacks come from the fallback face, through that face's
// own composite resource; without any glyph, index 0 and 600 thousandths.
TEST(PdfDocument, MissingGlyphsComeFromTheFallbackFace) {
    // The fallback family is set for the whole process, so Restore clears it on every exit,
    // including the skip and failed ASSERTs below.
    fonts::setFallbackFamily("DejaVu Sans");
    struct Restore {
        ~Restore() { fonts::setFallbackFamily(""); }
    } restore;
    FacePtr main = fonts::face("Arial", false, false);
    FacePtr fb = fonts::fallback(false, false);
    ASSERT_TRUE(fb);
    if (fb->family() != "DejaVu Sans") GTEST_SKIP() << "DejaVu Sans is not installed";
    ASSERT_EQ(main->glyph(U'☃'), 0);
    ASSERT_NE(fb->glyph(U'☃'), 0);

    PdfDocument doc;
    doc.setEmbedFonts(false);
    PageCanvas& c = doc.canvas();
    c.Font.Size = 57;
    EXPECT_EQ(c.TextWidth("☃"), fb->advanceAt(fb->glyph(U'☃'), 76));
    // U+E000 is in neither face: glyph 0 at 600 thousandths, 600 × 76 / 1000 = 45.6, rounded to
    // 46.
    EXPECT_EQ(c.TextWidth("\xEE\x80\x80"), 46);  // U+E000: nowhere, 600 × 76 / 1000
    c.TextOut(0, 0, "a☃Ж\xEE\x80\x80");
    PdfFile f = saveAndParse(doc);

    char snow[8];
    std::snprintf(snow, sizeof snow, "%04X", fb->glyph(U'☃'));
    // Ж and the missing character share one run in F1, the latter written as glyph 0000; the
    // snowman goes through F3, the fallback face's composite resource.
    EXPECT_NE(f.content().find("(a) Tj\n/F3 9.12 Tf\n<" + std::string(snow) + "> Tj\n/F1 9.12 Tf\n<" +
                               gid(U'Ж') + "0000> Tj\n"),
              std::string::npos)
        << f.content();
    EXPECT_EQ(f.find("/BaseFont/DejaVuSans/Subtype/Type0").size(), 1u);
    // Each map lists only what its own face shows; glyph 0 is in none.
    std::vector<std::string> maps;
    for (const auto& [n, o] : f.objects)
        if (o.isStream && o.data.find("begincmap") != std::string::npos) maps.push_back(o.data);
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_NE(maps[0].find("1 beginbfchar\n<" + gid(U'Ж') + "> <0416>\n"), std::string::npos);
    EXPECT_NE(maps[1].find("1 beginbfchar\n<" + std::string(snow) + "> <2603>\n"), std::string::npos);
}

}  // namespace
}  // namespace th::pdf

namespace th::pdf {
namespace {

TEST(PdfDocument, NoBreakSpaceIsShownAndMeasuredAsABlank) {
    // Regression: the no-break space went into the string as a blank while
    // its width was listed under 0xA0, leaving the blank 0 wide.
    PdfDocument doc;
    doc.setEmbedFonts(false);
    // The literal is split because \xA0931 would otherwise be read as a single hex escape.
    doc.canvas().TextOut(0, 0, "15\xC2\xA0" "931 €");
    PdfFile f = saveAndParse(doc);
    FacePtr face = fonts::face("Arial", false, false);
    std::string blank = std::to_string(face->width1000(face->glyph(U' ')));
    std::string euro = std::to_string(face->width1000(face->glyph(U'€')));
    // The no-break space is written as code 32 and the euro sign as WinAnsi 0x80, so widths run
    // from 32 to 128 and nothing is listed at 160.
    EXPECT_NE(f.content().find("(15 931 \x80) Tj"), std::string::npos) << f.content();
    EXPECT_NE(f.object(6).text.find("/FirstChar 32/LastChar 128/Widths [" + blank + " 0 "),
              std::string::npos)
        << f.object(6).text;
    EXPECT_NE(f.object(6).text.find(" " + euro + " ]"), std::string::npos) << f.object(6).text;
    EXPECT_EQ(f.object(6).text.find("/LastChar 160"), std::string::npos);
}

}  // namespace
}  // namespace th::pdf
