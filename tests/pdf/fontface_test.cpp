// Faces as the writer reads them, checked against FreeType's own view of
// the same face files.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "pdf/fontface.h"
#include "pdf/pdfdocument.h"
#include "pdf_testutil.h"

namespace th::pdf {
namespace {

// Opens the face file in a FreeType library of its own and frees both when the object goes out of
// scope; if the file cannot be read, face stays null, which each test checks before using it.
struct FtFace {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    explicit FtFace(const std::string& file) {
        FT_Init_FreeType(&lib);
        FT_New_Face(lib, file.c_str(), 0, &face);
    }
    ~FtFace() {
        if (face) FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
};

TEST(PdfFonts, ArialResolvesToAnArialMetricFace) {
    FacePtr f = fonts::face("Arial", false, false);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->family(), "Liberation Sans");
    // The lower-case name with bold set still reaches the bold file of the Arial substitute, a
    // face object separate from the regular one.
    FacePtr b = fonts::face("arial", true, false);
    ASSERT_TRUE(b);
    EXPECT_NE(b.get(), f.get());
    EXPECT_EQ(b->postScriptName(), "LiberationSans-Bold");
    // The same face file is one face object, whichever name led to it.
    EXPECT_EQ(fonts::face("Liberation Sans", false, false).get(), f.get());
    // An unknown family still gets the system's substitute, never nothing.
    EXPECT_TRUE(fonts::face("No Such Family Anywhere", false, false));
}

// A family that is not installed is served by the fallback face, else by
// the face of "Arial" -- not by whatever fontconfig would offer for any
// name -- and its files name that face.
TEST(PdfFonts, MissingFamilyTakesTheFallbackFaceThenArial) {
    // The destructor clears the fallback family however the test leaves, through GTEST_SKIP or a
    // failed ASSERT included, so later tests run with no fallback set.
    struct Restore {
        ~Restore() { fonts::setFallbackFamily(""); }
    } restore;
    FacePtr arial = fonts::face("Arial", false, false);
    FacePtr arialBold = fonts::face("Arial", true, false);
    ASSERT_TRUE(arial);
    FacePtr fb = fonts::fallback(false, false);
    // Whether a fallback face exists depends on the machine, so the unknown family must reach it
    // if there is one and the Arial face otherwise.
    EXPECT_EQ(fonts::face("No Such Family 1", false, false).get(), fb ? fb.get() : arial.get());

    // A fallback family that is not installed does not end the lookup: it drops through to Arial
    // and keeps the bold flag, so a bold request gets the bold Arial face.
    fonts::setFallbackFamily("No Unicode Face Here");
    EXPECT_EQ(fonts::face("No Such Family 2", false, false).get(), arial.get());
    EXPECT_EQ(fonts::face("No Such Family 2", true, false).get(), arialBold.get());
    // Installed families are themselves, whatever the fallback.
    FacePtr dejavu = fonts::face("DejaVu Sans", false, false);
    if (!dejavu || dejavu->family() != "DejaVu Sans") GTEST_SKIP() << "DejaVu Sans is not installed";
    EXPECT_EQ(fonts::face("Liberation Sans", false, false).get(), arial.get());

    fonts::setFallbackFamily("DejaVu Sans");
    EXPECT_EQ(fonts::face("No Such Family 3", false, false).get(), dejavu.get());

    fonts::setFallbackFamily("No Unicode Face Here");
    PdfDocument doc;
    doc.setEmbedFonts(false);
    doc.canvas().Font.Name = "No Such Family 4";
    doc.canvas().TextOut(0, 0, "Ab");
    test::PdfFile f = test::parsePdf(test::readFile(test::saveToTemp(doc)));
    // With embedding off, text in an unknown family must give exactly one simple TrueType font
    // object whose /BaseFont is the Arial face's family without blanks, as arialBaseName builds
    // it.
    EXPECT_EQ(f.find("/BaseFont/" + test::arialBaseName() + "/Subtype/TrueType").size(), 1u);
}

TEST(PdfFonts, CharacterMapAndAdvancesAgreeWithFreeType) {
    for (const char* family : {"Arial", "DejaVu Sans", "Liberation Mono"}) {
        for (bool bold : {false, true}) {
            FacePtr f = fonts::face(family, bold, false);
            ASSERT_TRUE(f) << family;
            FtFace ft(f->file());
            ASSERT_TRUE(ft.face) << f->file();
            FT_Select_Charmap(ft.face, FT_ENCODING_UNICODE);
            int mismatches = 0;
            // Every code point from U+0001 to U+FFFE is compared. All mismatches are counted, but
            // the pre-increment stops the reports once the count reaches 5, so at most four are
            // printed.
            for (char32_t c = 1; c < 0xFFFF; ++c) {
                FT_UInt expect = FT_Get_Char_Index(ft.face, c);
                if (f->glyph(c) != expect && ++mismatches < 5)
                    ADD_FAILURE() << f->file() << " U+" << std::hex << unsigned(c) << ": "
                                  << f->glyph(c) << " vs " << expect;
            }
            EXPECT_EQ(mismatches, 0) << f->file();
            // Glyph 0, two low indices and the last glyph of the face. FT_LOAD_NO_SCALE leaves
            // advance.x in font units, the units the face's own advance is checked in.
            for (FT_UInt g : {0u, 3u, 36u, static_cast<FT_UInt>(ft.face->num_glyphs - 1)}) {
                ASSERT_EQ(FT_Load_Glyph(ft.face, g, FT_LOAD_NO_SCALE), 0);
                EXPECT_EQ(f->advance(static_cast<std::uint16_t>(g)), ft.face->glyph->advance.x)
                    << f->file() << " glyph " << g;
            }
            EXPECT_EQ(f->unitsPerEm(), ft.face->units_per_EM);
            EXPECT_EQ(f->fixedPitch(), FT_IS_FIXED_WIDTH(ft.face) != 0) << f->file();
        }
    }
}

TEST(PdfFonts, CanvasMetricsAtTheReportSizes) {
    PdfDocument doc;
    PageCanvas& c = doc.canvas();
    c.Font.Size = 57;
    EXPECT_EQ(c.Font.emHeight(), 76);
    // 1854 × 76 / 2048 is 68.8, which rounds to the expected 69.
    EXPECT_EQ(c.TextAscent(), 69);  // winAscent 1854 of 2048 at 76 units
    // The height does not depend on the text: a string and the empty string give the same value.
    EXPECT_EQ(c.TextHeight("x"), c.TextHeight(""));
    c.Font.Size = 77;
    EXPECT_EQ(c.Font.emHeight(), 103);

    // The width is the sum of the rounded advances of the characters.
    FacePtr f = fonts::face("Arial", false, false);
    c.Font.Size = 57;
    int sum = 0;
    // Each glyph's advance is rounded at 76 units, the em height of size 57, before it is added,
    // so the total can differ from rounding the summed advances once.
    for (char32_t ch : {U'Ж', U'у', U'р', U' ', U'1', U'0'}) sum += f->advanceAt(f->glyph(ch), 76);
    EXPECT_EQ(c.TextWidth("Жур 10"), sum);
    EXPECT_EQ(c.TextWidth(""), 0);
    int regular = c.TextWidth("Журнал");
    c.Font.Style = {.bold = true};
    // Bold selects another face, and the same word must come out wider than in regular.
    EXPECT_GT(c.TextWidth("Журнал"), regular);
}

TEST(PdfFonts, SubsetKeepsGlyphIndices) {
    FacePtr f = fonts::face("Arial", false, false);
    ASSERT_TRUE(f);
    std::set<char32_t> chars{U'A', U'Ж', U'я'};
    std::set<std::uint16_t> glyphs;
    for (char32_t c : chars) glyphs.insert(f->glyph(c));
    std::string sub = f->subset(chars, glyphs);
    ASSERT_FALSE(sub.empty());
    // The subset of three characters must be under a quarter of the size of the full face file.
    EXPECT_LT(sub.size(), test::readFile(f->file()).size() / 4);

    std::string path = test::makeTempDir() + "/sub.ttf";
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(out);
        std::fwrite(sub.data(), 1, sub.size(), out);
        std::fclose(out);
    }
    FtFace ft(path);
    ASSERT_TRUE(ft.face);
    FT_Select_Charmap(ft.face, FT_ENCODING_UNICODE);
    for (char32_t c : chars) {
        // The subset's own character map must give each character the glyph index it has in the
        // full face, so text written with full-face indices still draws the right glyphs.
        EXPECT_EQ(FT_Get_Char_Index(ft.face, c), f->glyph(c));
        ASSERT_EQ(FT_Load_Glyph(ft.face, f->glyph(c), FT_LOAD_NO_SCALE), 0);
        // A positive point count shows that the outline itself was copied and the glyph was not
        // left empty.
        EXPECT_GT(ft.face->glyph->outline.n_points, 0) << "glyph of U+" << std::hex << unsigned(c);
    }
}

}  // namespace
}  // namespace th::pdf
