/*
 * Checks the code-page tables and the number and text formatting. Each Windows-1251 and CP866 byte
 * from 0x20 up must decode as iconv decodes it and encode back to the same byte. UTF-8 to UTF-32
 * must give one U+FFFD per bad byte, and UTF-16 must use surrogate pairs. Numbers print with a
 * decimal comma and no-break spaces between digit groups.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "common/codepage.h"
#include "common/textformat.h"

using namespace th;

namespace {
// The C library's converter as the judge of our tables.
std::string viaIconv(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no iconv>";
    // One byte of a single-byte code page becomes at most three UTF-8 bytes, so four output bytes
    // per input byte leave room.
    std::string out(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    // On a byte the code page does not define, iconv returns (size_t)-1, which is reported as
    // <invalid>. On success, dstLeft tells how much of out is still unused, and that part is
    // trimmed below.
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return "<invalid>";
    out.resize(out.size() - dstLeft);
    return out;
}
}  // namespace

TEST(CodePages, EveryByteAgreesWithTheCLibrary) {
    for (const char* cp : {"CP1251", "CP866"}) {
        // Starts at 0x20, so the control bytes below it are not checked.
        for (int b = 0x20; b < 0x100; ++b) {
            const std::string byte(1, static_cast<char>(b));
            const std::string expect = viaIconv("UTF-8", cp, byte);
            if (expect == "<invalid>") continue;  // unused byte of the code page
            const bool is1251 = std::string(cp) == "CP1251";
            const std::string got = is1251 ? cp1251ToUtf8(byte) : cp866ToUtf8(byte);
            EXPECT_EQ(got, expect) << cp << " byte " << b;
            // Encoding the decoded text must give back the very same byte, so each table is
            // checked in both directions.
            EXPECT_EQ(is1251 ? utf8ToCp1251(got) : utf8ToCp866(got), byte) << cp << " byte " << b;
        }
    }
}

TEST(CodePages, RussianTextRoundTripsAndUnknownBecomesQuestionMark) {
    const std::string text = "Ответственное лицо: Ёлкин Ю.";
    EXPECT_EQ(cp1251ToUtf8(utf8ToCp1251(text)), text);
    // Each Cyrillic letter takes two UTF-8 bytes but one 1251 byte, so the 1251 size equals the
    // count of characters.
    EXPECT_EQ(utf8ToCp1251(text).size(), utf8Length(text));
    EXPECT_EQ(utf8ToCp1251("a\xE2\x82\xBF" "b"), "a?b");  // no bitcoin sign in 1251
    EXPECT_EQ(utf8ToCp1251("a\xFF" "b"), "a?b");           // malformed input
}

TEST(TextFormat, NumbersInRussianNotation) {
    // The digit-group separator is U+00A0, the no-break space, whose UTF-8 bytes are C2 A0.
    const std::string nb = "\xC2\xA0";
    // 15931539456 / 2^30 is about 14.84, which rounds to one place and prints with a comma as
    // 14,8.
    EXPECT_EQ(formatFixed(15931539456.0 / 1073741824.0, 1), "14,8");
    // -0.04 rounds to zero, and the minus sign is dropped.
    EXPECT_EQ(formatFixed(-0.04, 1), "0,0");
    EXPECT_EQ(formatThousands(15931539456), "15" + nb + "931" + nb + "539" + nb + "456");
    EXPECT_EQ(formatThousands(999), "999");
    EXPECT_EQ(formatThousands(-1000), "-1" + nb + "000");
    EXPECT_EQ(hexUpper(0x2ab, 8), "000002AB");
    // utf8Left counts characters, not bytes: the three Cyrillic letters here are six bytes.
    EXPECT_EQ(utf8Left("Привет", 3), "При");
}

TEST(CodePages, MalformedUtf8GivesOneReplacementPerByte) {
    struct Case {
        std::string in;
        std::u32string out;
    } cases[] = {
        {"Aж€😀", U"Aж€😀"},
        {"\xFF" "A", U"\uFFFDA"},                 // never a lead byte
        {"\xF8\x88\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xC0\xAF", U"\uFFFD\uFFFD"},           // overlong '/'
        {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},  // overlong '/'
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // surrogate
        {"\xD0", U"\uFFFD"},                      // cut short
        {"\xD0" "A", U"\uFFFDA"},
    };
    // Each byte that cannot start or continue a valid sequence yields its own U+FFFD. So a
    // five-byte F8 sequence gives five replacements, and a lone D0 before A gives one, with the A
    // kept.
    for (const Case& c : cases) EXPECT_EQ(utf8ToUtf32(c.in), c.out) << c.in;
}

TEST(CodePages, Utf16RoundTripsWithSurrogatePairs) {
    const std::string text = "TH_Data.bin Журнал 😀";
    const std::u16string u16 = utf8ToUtf16(text);
    EXPECT_EQ(u16.size(), 21u);  // the emoji takes a surrogate pair
    EXPECT_EQ(utf16ToUtf8(u16), text);
}
