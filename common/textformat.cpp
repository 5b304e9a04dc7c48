/*
 * Formats numbers with the decimal comma and no-break-space thousands separator, and trims or cuts
 * UTF-8 text by counting lead bytes.
 */
#include "common/textformat.h"

#include <cmath>
#include <cstdio>

namespace th {

std::string formatFixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s(buf);
    for (char& c : s)
        if (c == '.') c = kDecimalSeparator;
    // Rounding can leave a sign on zero: -0.04 with one decimal gives "-0,0", which becomes "0,0";
    // "-0,5" keeps its sign.
    if (s == "-0" || s.rfind("-0,", 0) == 0) {
        // "-0,0" reads as a plain zero.
        bool allZero = s.find_first_not_of("-0,") == std::string::npos;
        if (allZero) s.erase(0, 1);
    }
    return s;
}

std::string formatThousands(std::int64_t v) {
    // Negating v + 1 and adding one back keeps the most negative int64 from overflowing.
    std::string digits = std::to_string(v < 0 ? static_cast<unsigned long long>(-(v + 1)) + 1ULL : static_cast<unsigned long long>(v));
    std::string out;
    int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; ++i) {
        // A separator goes before each digit with a multiple of three digits after it: 1234567
        // gives 1 234 567.
        if (i > 0 && (n - i) % 3 == 0) out += kThousandsSeparator;
        out += digits[static_cast<size_t>(i)];
    }
    return v < 0 ? "-" + out : out;
}

std::string hexUpper(std::uint64_t v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llX", width, static_cast<unsigned long long>(v));
    return buf;
}

std::string trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

std::size_t utf8Length(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

std::string utf8Left(std::string_view s, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < s.size()) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // Stops at the lead byte of character n + 1, so the n-th character's continuation
            // bytes are kept.
            if (count == n) break;
            ++count;
        }
        ++i;
    }
    return std::string(s.substr(0, i));
}

}  // namespace th
