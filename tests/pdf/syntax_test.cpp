// The bytes of the object syntax and of the file writer, and the text
// decoding the canvas does.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/error.h"
#include "pdf/filewriter.h"
#include "pdf/pdfobjects.h"
#include "pdf/recording.h"
#include "pdf_testutil.h"

namespace th::pdf {
namespace {

// Serializes a value into a fresh string so the tests can compare exact bytes.
std::string written(const Value& v) {
    std::string s;
    v.write(s);
    return s;
}

// The cases show rounding to at most two decimals, with trailing zeros and a bare point dropped:
// 2.504 gives "2.5", 2.506 gives "2.51", 0.0099 and -0.004 give "0" and never "-0". 842 − 469 ×
// 0.12 gives "785.72" despite binary error, and 1e300 is capped at 1000000000000000.
TEST(PdfSyntax, Reals) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {12.0, "12"},        {785.72, "785.72"},   {0.5, "0.5"},      {1.2, "1.2"},
        {0.61, "0.61"},      {103.0, "103"},       {2.504, "2.5"},    {2.506, "2.51"},
        {0.01, "0.01"},      {0.0099, "0"},        {0.005, "0"},      {-0.004, "0"},
        {-3.25, "-3.25"},    {-40.0, "-40"},       {0.0, "0"},        {842 - 469 * 0.12, "785.72"},
        {128 / 255.0, "0.5"}, {192 / 255.0, "0.75"}, {1e300, "1000000000000000"},
    };
    for (const Case& c : cases) {
        std::string s;
        appendReal(s, c.value);
        EXPECT_EQ(s, c.text) << c.value;
    }
    std::string h;
    // appendHundredths, given whole hundredths, must write what appendReal writes for v / 100. For
    // example, 84200 − 5628 = 78572 gives "785.72".
    for (long long v : {0LL, 7LL, 70LL, 700LL, -12LL, 84200LL - 5628LL}) {
        h.clear();
        appendHundredths(h, v);
        std::string r;
        appendReal(r, static_cast<double>(v) / 100.0);
        EXPECT_EQ(h, r) << v;
    }
}

// Names escape blanks, delimiters, '#' and bytes outside printable ASCII as #hh. Strings escape
// parentheses and backslash, use short escapes for control characters, and write NUL as \000.
TEST(PdfSyntax, NamesAndStrings) {
    struct Case {
        Value value;
        const char* text;
    } cases[] = {
        {name("Type"), "/Type"},
        {name("Arial,Bold"), "/Arial,Bold"},
        {name("A B#(x)/<>[]{}%"), "/A#20B#23#28x#29#2F#3C#3E#5B#5D#7B#7D#25"},
        {name("\x01\x7F\xC3"), "/#01#7F#C3"},
        {TextString{"a(b)c\\d"}, "(a\\(b\\)c\\\\d)"},
        {TextString{std::string("\b\t\n\f\r\0x", 7)}, "(\\b\\t\\n\\f\\r\\000x)"},
        {TextString{"D:20261201120000Z"}, "(D:20261201120000Z)"},
        {ref(12), "12 0 R"},
        {-7, "-7"},
    };
    for (const Case& c : cases) EXPECT_EQ(written(c.value), c.text);
}

// A blank goes only between two tokens where the second does not begin with a delimiter, as in "[4
// 0 R 1/X(s)[1] 2]". Raw text is written as given, and here it still gets a blank before its '['.
TEST(PdfSyntax, ArraysAndDictionariesPutBlanksOnlyBeforeNonDelimiters) {
    Array a{0, 0, 595, 842};
    EXPECT_EQ(written(a), "[0 0 595 842]");
    EXPECT_EQ(written(Array{name("PDF"), name("Text"), name("ImageC")}), "[/PDF/Text/ImageC]");
    EXPECT_EQ(written(Array{Value(ref(4)), 1, name("X"), TextString{"s"}, Array{1}, 2}),
              "[4 0 R 1/X(s)[1] 2]");

    Dict d;
    d.set("Type", name("Font"));
    d.set("Length", 10);
    d.set("Info", Dict{});
    d.set("Kids", Array{Value(ref(4))});
    d.set("Widths", Raw{"[1 2 ]"});
    d.set("S", TextString{"x"});
    EXPECT_EQ(written(d), "<</Type/Font/Length 10/Info<<>>/Kids[4 0 R]/Widths [1 2 ]/S(x)>>");

    // A key set again moves to the end with its new value.
    d.set("Type", name("Page"));
    // The repeated key is removed from its place and appended at the end.
    EXPECT_EQ(written(d), "<</Length 10/Info<<>>/Kids[4 0 R]/Widths [1 2 ]/S(x)/Type/Page>>");
}

// Root 1 and Info 2 go into the trailer, and /Size 5 counts the four objects plus free entry 0.
// Only the 300-byte stream is compressed, because streams under 100 bytes stay plain.
TEST(PdfFileWriter, WritesTableXrefAndTrailer) {
    ObjectTable t;
    Dict cat;
    cat.set("Type", name("Catalog"));
    t.add(std::move(cat));
    t.add(Dict{});
    t.addStream(Dict{}, "short");
    t.addStream(Dict{}, std::string(300, 'x'));
    std::string path = test::makeTempDir() + "/t.pdf";
    {
        auto file = PosixFile::wrap(PosixFile::create(path));
        FileWriter w(*file);
        FileWriter::writeDocument(w, t, 1, 2);
        w.close();
    }
    std::string bytes = test::readFile(path);
    EXPECT_EQ(bytes.substr(0, 50), "%PDF-1.3\n1 0 obj\n<</Type/Catalog>>\nendobj\n2 0 obj\n");
    EXPECT_NE(bytes.find("3 0 obj\n<</Length 5>>\nstream\nshort\nendstream\nendobj\n"),
              std::string::npos);
    test::PdfFile f = test::parsePdf(bytes);
    EXPECT_EQ(f.xrefCount, 5);
    EXPECT_EQ(f.trailerSize, 5);
    EXPECT_FALSE(f.object(3).filtered);
    EXPECT_TRUE(f.object(4).filtered);
    EXPECT_EQ(f.object(4).data, std::string(300, 'x'));
    std::size_t xref = bytes.find("xref\n");
    EXPECT_EQ(f.trailer, "trailer\n<</Size 5/Root 1 0 R/Info 2 0 R>>\nstartxref\n" +
                             std::to_string(xref) + "\n%%EOF\n");
}

TEST(PdfFileWriter, NumbersAreReservedBeforeTheirObjectsAndNoneMayStayUnset) {
    // A reference may be made before the object it names has its value.
    ObjectTable t;
    // reserve hands out the next number without a value, so add and reserve share one sequence: 1,
    // 2, 3.
    int root = t.reserve();
    int info = t.add(Dict{});
    int pages = t.reserve();
    EXPECT_EQ((std::vector<int>{root, info, pages}), (std::vector<int>{1, 2, 3}));
    Dict cat;
    cat.set("Pages", ref(pages));
    t.set(root, std::move(cat));
    // firstUnset gives the lowest number that still has no value, here the reserved pages object.
    EXPECT_EQ(t.firstUnset(), 3);

    std::string path = test::makeTempDir() + "/t.pdf";
    auto file = PosixFile::wrap(PosixFile::create(path));
    FileWriter w(*file);
    try {
        FileWriter::writeDocument(w, t, root, info);
        ADD_FAILURE() << "a file with a hole was written";
    } catch (const th::Error& e) {
        EXPECT_EQ(e.key(), "pdf.object-unset");
        EXPECT_EQ(e.value(), "3");
    }
    // The hole is found before any byte is written, so the writer stays at position 0 and the same
    // writer can write the completed table afterwards.
    EXPECT_EQ(w.position(), 0u);

    t.set(pages, Dict{});
    FileWriter::writeDocument(w, t, root, info);
    w.close();
    test::PdfFile f = test::parsePdf(test::readFile(path));
    EXPECT_EQ(f.object(1).text, "<</Pages 3 0 R>>");
    EXPECT_EQ(f.object(3).text, "<<>>");
}

TEST(PdfFileWriter, CompressesFromOneHundredBytes) {
    // 99 bytes stay plain and 100 are compressed. Either way the data read back, inflated where
    // needed, must equal what was stored.
    for (std::size_t n : {99u, 100u}) {
        ObjectTable t;
        t.add(Dict{});
        t.add(Dict{});
        t.addStream(Dict{}, std::string(n, 'q'));
        std::string path = test::makeTempDir() + "/t.pdf";
        {
            auto file = PosixFile::wrap(PosixFile::create(path));
            FileWriter w(*file);
            FileWriter::writeDocument(w, t, 1, 2);
            w.close();
        }
        test::PdfFile f = test::parsePdf(test::readFile(path));
        EXPECT_EQ(f.object(3).filtered, n >= 100) << n;
        EXPECT_EQ(f.object(3).data, std::string(n, 'q'));
    }
}

TEST(PdfFileWriter, FailedWriteIsAnError) {
    // /dev/full accepts the open and fails every write.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ObjectTable t;
    t.add(Dict{});
    t.add(Dict{});
    t.addStream(Dict{}, std::string(5000, 'z'));
    auto file = PosixFile::open("/dev/full", PosixFile::Mode::ReadWrite);
    FileWriter w(*file);
    // Both calls sit inside the block, so the test passes whichever of them reports the failed
    // write as th::Error.
    EXPECT_THROW(
        {
            FileWriter::writeDocument(w, t, 1, 2);
            w.close();
        },
        th::Error);
}

}  // namespace
}  // namespace th::pdf

namespace th::pdf {
namespace {

TEST(PdfText, Windows1252Codes) {
    struct Case {
        char32_t c;
        int code;
    } cases[] = {
        {U'A', 'A'},   {U'\0', 0},    {0x7F, 0x7F}, {0xA0, 0xA0}, {U'ÿ', 0xFF}, {U'€', 0x80},
        {U'—', 0x97},  {U'Ÿ', 0x9F},  {U'Ж', -1},   {0x81, -1},   {0x9D, -1},   {U'№', -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win1252Code(c.c), c.code) << std::hex << unsigned(c.c);
        // The reverse mapping is checked only for characters that have a code.
        if (c.code >= 0) {
            EXPECT_EQ(win1252Char(static_cast<std::uint8_t>(c.code)), c.c);
        }
    }
}

}  // namespace
}  // namespace th::pdf
