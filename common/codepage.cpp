/*
 * Converts between UTF-8 and two single-byte code pages through 128-entry tables that give the
 * code point of each byte 0x80..0xFF, while bytes below 0x80 pass through as ASCII. Decoding goes
 * byte by byte through a table and appendUtf8. Encoding reads code points with nextCodePoint and
 * looks them up in a reverse map built from the same table. nextCodePoint is also the one UTF-8
 * decoder behind the UTF-16 and UTF-32 conversions and isValidUtf8, so its U+FFFD for malformed
 * bytes shapes all of them.
 */
#include "common/codepage.h"

#include <array>
#include <cstdint>
#include <unordered_map>

namespace th {
namespace {

// Unicode code points of the bytes 0x80..0xFF; 0 marks an unused byte.
constexpr std::array<char16_t, 128> kCp1251 = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

// Same layout as kCp1251: entry i is the code point of byte 0x80 + i.
constexpr std::array<char16_t, 128> kCp866 = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};

// Emits one to four bytes by range: 0x416 is below 0x800, giving 0xC0|0x10 = 0xD0 and then
// 0x80|0x16 = 0x96.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one code point at i and moves i past it. A malformed sequence
// (a byte that cannot start one, a sequence cut short, an overlong form, a
// surrogate, a value past U+10FFFF) gives U+FFFD for its first byte alone.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
    // Requires i < s.size(); every caller loops only while that holds.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // Only lead bytes C2–DF, E0–EF and F0–F4 start a sequence. C0, C1, continuation bytes and
    // F5–FF get length 0, which rejects two-byte overlong forms and values far past U+10FFFF at
    // the first byte.
    const int len = b0 >= 0xF0 && b0 < 0xF5 ? 4 : b0 >= 0xE0 && b0 < 0xF0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
    char32_t c = len == 4 ? b0 & 0x07 : len == 3 ? b0 & 0x0F : b0 & 0x1F;
    // A sequence that would run past the end fails here, before any continuation byte is read.
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) ok = false;
        // Example: D0 96 takes 0x10 from the lead byte, then (0x10 << 6) | 0x16 = 0x416, and i
        // advances by 2.
        c = (c << 6) | (b & 0x3F);
    }
    // Three- and four-byte forms are checked for overlong values here, since their lead bytes
    // alone cannot show it.
    if (ok && ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
               (c >= 0xD800 && c <= 0xDFFF)))
        ok = false;
    if (!ok) {
        // Only the first byte is consumed, so the next call restarts at the following byte and
        // each bad byte yields its own U+FFFD.
        ++i;
        return 0xFFFD;
    }
    i += static_cast<std::size_t>(len);
    return c;
}

std::string toUtf8(std::string_view bytes, const std::array<char16_t, 128>& table) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        unsigned char b = static_cast<unsigned char>(ch);
        // ASCII bytes are copied unchanged; a byte whose table entry is 0 becomes '?'.
        if (b < 0x80) out += ch;
        else if (char16_t cp = table[b - 0x80]) appendUtf8(out, cp);
        else out += '?';
    }
    return out;
}

std::string fromUtf8(std::string_view s, const std::array<char16_t, 128>& table) {
    // The reverse map is cached per thread and keyed by the table's address, so alternating
    // between the two code pages rebuilds it at each switch; threads never share it.
    static thread_local const std::array<char16_t, 128>* cachedFor = nullptr;
    static thread_local std::unordered_map<char32_t, char> reverse;
    if (cachedFor != &table) {
        reverse.clear();
        for (int b = 0; b < 128; ++b)
            if (table[static_cast<size_t>(b)]) reverse[table[static_cast<size_t>(b)]] = static_cast<char>(0x80 + b);
        cachedFor = &table;
    }
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = nextCodePoint(s, i);
        if (cp < 0x80) { out += static_cast<char>(cp); continue; }
        auto it = reverse.find(cp);
        // Any code point without a byte in the table, including U+FFFD from a malformed byte,
        // becomes one '?'.
        out += it == reverse.end() ? '?' : it->second;
    }
    return out;
}

}  // namespace

std::string utf8ToCp1251(std::string_view utf8) { return fromUtf8(utf8, kCp1251); }
std::string cp1251ToUtf8(std::string_view bytes) { return toUtf8(bytes, kCp1251); }
std::string utf8ToCp866(std::string_view utf8) { return fromUtf8(utf8, kCp866); }
std::string cp866ToUtf8(std::string_view bytes) { return toUtf8(bytes, kCp866); }

std::u32string utf8ToUtf32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out.push_back(nextCodePoint(s, i));
    return out;
}

std::u16string utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = nextCodePoint(s, i);
        // Code points above U+FFFF split into a surrogate pair: U+1F600 less 0x10000 is 0xF600,
        // giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf32ToUtf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (char32_t cp : s) appendUtf8(out, cp);
    return out;
}

std::string utf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // Joins a high surrogate with a following low one; any other unit, an unpaired surrogate
        // included, is encoded as it stands.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
            ++i;
        }
        appendUtf8(out, cp);
    }
    return out;
}

bool isValidUtf8(std::string_view s) {
    // Stops at the first U+FFFD that nextCodePoint returns; an empty string counts as valid.
    for (std::size_t i = 0; i < s.size();)
        if (nextCodePoint(s, i) == 0xFFFD) return false;
    return true;
}

}  // namespace th
