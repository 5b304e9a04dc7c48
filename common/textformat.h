#pragma once
// Fixed Russian number formats: decimal comma, thousands separator U+00A0
// (no-break space, as the Russian regional settings give it).
#include <cstdint>
#include <string>
#include <string_view>

namespace th {

inline constexpr char kDecimalSeparator = ',';
inline constexpr std::string_view kThousandsSeparator = "\xC2\xA0";

// Fixed notation with `decimals` digits after the decimal comma: 14,8.
std::string formatFixed(double v, int decimals);
// Whole number with thousands separators and no decimals: 15 931 539 456.
std::string formatThousands(std::int64_t v);
// Decimal text of an integer.
inline std::string decimal(std::int64_t v) { return std::to_string(v); }
// Upper-case hexadecimal, at least `width` digits.
std::string hexUpper(std::uint64_t v, int width);

// Trims blanks and control characters at both ends.
std::string trimmed(std::string_view s);
// Number of Unicode characters of a UTF-8 text.
std::size_t utf8Length(std::string_view s);
// The first n Unicode characters of a UTF-8 text.
std::string utf8Left(std::string_view s, std::size_t n);

}  // namespace th
