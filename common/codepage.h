#pragma once
// Conversions between UTF-8 (all texts inside the program) and the 8-bit
// code pages of the files: Windows-1251 (database headers) and CP866 (the
// format program's log). Characters without a place in the code page become
// '?'; malformed UTF-8 bytes likewise, one for each byte.
#include <string>
#include <string_view>

namespace th {

std::string utf8ToCp1251(std::string_view utf8);
std::string cp1251ToUtf8(std::string_view bytes);
std::string utf8ToCp866(std::string_view utf8);
std::string cp866ToUtf8(std::string_view bytes);

// UTF-8 and UTF-16 (surrogate pairs for characters above U+FFFF; a
// malformed sequence becomes U+FFFD).
std::u32string utf8ToUtf32(std::string_view utf8);
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);
std::string utf32ToUtf8(std::u32string_view utf32);

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view s);

}  // namespace th
