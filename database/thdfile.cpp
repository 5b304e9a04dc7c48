/*
 * Encodes and decodes the parts of a logger database file: 16-byte little-endian records, the
 * eleven Windows-1251 header lines kept inside the 480-byte text area, the fixed-offset header
 * fields, and the byte position of each minute's record under layout versions 0 and 1. Logger
 * numbers become file paths only through tryDbFilePath and dbFilePath, which first check the
 * number with isSafeLoggerNumber.
 */
#include "database/thdfile.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/codepage.h"
#include "common/error.h"
#include "common/textformat.h"
#include "common/timebase.h"

namespace th::db {

void THDFileRecord::encode(MutableByteSpan out16) const {
    checkBounds(out16.size(), 0, kRecordSize);
    encodeTo(out16.data());
}


THDFileRecord THDFileRecord::decode(ByteSpan in16) {
    THDFileRecord r;
    r.minute = le32(in16, 0);
    r.range = le16(in16, 4);
    // The four values are read as signed 16-bit numbers from bytes 6, 8, 10 and 12.
    for (std::size_t i = 0; i < r.data.size(); ++i) r.data[i] = les16(in16, 6 + 2 * i);
    r.flags = le8(in16, 14);
    r.reserved = le8(in16, 15);
    return r;
}

std::uint64_t recordOffset(std::uint32_t m, std::uint8_t fileVersion) {
    const std::uint64_t mm = m;
    switch (fileVersion) {
    // Example: minute 100 gives 512 + 16 * 100 = 2112.
    case 0: return kHeaderSize + kRecordSize * mm;
    // After each completed hour come two extra slots. Example: minute 125 gives 512 + 2000 + 32 *
    // 2 = 2576.
    case 1: return kHeaderSize + kRecordSize * mm + 2 * kRecordSize * (mm / 60);
    // Any other version puts every minute at the end of the header.
    default: return kHeaderSize;
    }
}

std::uint64_t requiredDataLength(std::uint32_t m, std::uint8_t fileVersion) {
    const std::uint64_t mm = m;
    switch (fileVersion) {
    case 0: return kRecordSize * mm;
    // Example: minute 125 gives 16 * (125 + 2 * 3 + 200) = 5296 bytes.
    case 1: return kRecordSize * (mm + 2 * (mm / 60 + 1) + 200);
    default: return 0;
    }
}

std::optional<std::size_t> dateLinesPosition(ByteSpan header) {
    // Only the text area is searched, and a shorter span only as far as it goes.
    const std::size_t end = std::min(header.size(), kTextAreaSize);
    int lineFeeds = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (header[i] != 0x0A) continue;
        if (++lineFeeds == 9) {
            const std::size_t pos = i + 1;
            // Line 10, CR LF, line 11, CR LF.
            if (pos + 2 * (kDateLineLength + 2) > kTextAreaSize) return std::nullopt;
            return pos;
        }
    }
    return std::nullopt;
}

std::vector<std::string> decodeHeaderLines(ByteSpan header) {
    const std::size_t end = std::min(header.size(), kTextAreaSize);
    std::size_t len = 0;
    while (len < end && header[len] != 0) ++len;
    // The text stops at the first zero, so the zero padding after the last CR LF is never decoded.
    const std::string text(reinterpret_cast<const char*>(header.data()), len);

    std::vector<std::string> lines;
    std::size_t start = 0;
    // At most eleven lines are taken; anything after the eleventh line feed is ignored.
    while (lines.size() < kHeaderLineCount && start < text.size()) {
        std::size_t lf = text.find('\n', start);
        std::size_t stop = lf == std::string::npos ? text.size() : lf;
        std::size_t lineEnd = stop;
        // Only a CR directly before the LF is removed, so a bare LF also ends a line.
        if (lineEnd > start && text[lineEnd - 1] == '\r') --lineEnd;
        lines.push_back(cp1251ToUtf8(std::string_view(text).substr(start, lineEnd - start)));
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    lines.resize(kHeaderLineCount);
    return lines;
}

std::array<std::uint8_t, kTextAreaSize> encodeHeaderText(const std::vector<std::string>& lines) {
    std::vector<std::string> encoded;
    encoded.reserve(kHeaderLineCount);
    for (std::size_t i = 0; i < kHeaderLineCount; ++i) {
        std::string_view line = i < lines.size() ? std::string_view(lines[i]) : std::string_view();
        // Free texts are cut in UTF-8 characters before conversion.
        std::string text = (i == kLineLocation || i == kLineCompany || i == kLinePerson)
                               ? utf8Left(line, kFreeTextMax)
                               : std::string(line);
        std::string bytes = utf8ToCp1251(text);
        // A line break or zero inside a text would move the following lines
        // (and with them the date lines the transfer rewrites in place).
        for (char& c : bytes)
            if (static_cast<unsigned char>(c) < 0x20) c = ' ';
        encoded.push_back(std::move(bytes));
    }

    // Each line costs two bytes of CR LF, leaving 480 - 22 = 458 bytes for the texts.
    const std::size_t budget = kTextAreaSize - 2 * kHeaderLineCount;
    std::size_t total = 0;
    for (const auto& e : encoded) total += e.size();
    // Each pass shortens the longest line toward the second longest, by at least one byte and
    // never by more than the excess. Example: lengths 300 and 200, total 500: the excess of 42 is
    // cut from the 300-byte line in one pass. Two equally long lines lose one byte each in turn.
    while (total > budget) {
        auto longest = std::max_element(encoded.begin(), encoded.end(),
                                        [](const std::string& a, const std::string& b) {
                                            return a.size() < b.size();
                                        });
        std::size_t second = 0;
        for (auto it = encoded.begin(); it != encoded.end(); ++it)
            if (it != longest) second = std::max(second, it->size());
        std::size_t cut = std::min(total - budget, std::max<std::size_t>(1, longest->size() - second));
        longest->resize(longest->size() - cut);
        total -= cut;
    }

    // Zero-filled, so the bytes after the last CR LF read as the end of the text.
    std::array<std::uint8_t, kTextAreaSize> area{};
    std::size_t pos = 0;
    for (const auto& e : encoded) {
        // pos stays below 480 because the texts plus 22 bytes of CR LF fit the budget.
        for (char c : e) area[pos++] = static_cast<std::uint8_t>(c);
        area[pos++] = 0x0D;
        area[pos++] = 0x0A;
    }
    return area;
}

std::string dateLineText(double dateValue) {
    std::string text = shortDateText(dateValue);
    // Only the length is checked: the transfer overwrites exactly ten bytes in place, so a text of
    // any other length would move or overwrite the bytes around it.
    if (text.size() != kDateLineLength) {
        Error e(ErrorCode::Range, "db.date-line");
        e.withValue(text);
        throw e;
    }
    return text;
}

std::uint32_t productionMinute(ByteSpan header) { return le32(header, kProductionMinuteOffset); }
std::uint8_t fileVersion(ByteSpan header) { return le8(header, kFileVersionOffset); }
double lastWriteAccess(ByteSpan header) { return leDouble(header, kLastWriteOffset); }

bool isSafeLoggerNumber(std::string_view number) {
    // ".." is refused anywhere in the number, not only as a whole name.
    if (number.empty() || number.find("..") != std::string_view::npos) return false;
    for (char ch : number) {
        unsigned char c = static_cast<unsigned char>(ch);
        // This refuses space, control characters and every byte outside ASCII.
        if (c <= 0x20 || c >= 0x7F) return false;
        if (std::string_view("/\\:*?\"<>|").find(ch) != std::string_view::npos) return false;
    }
    return true;
}

std::optional<std::string> tryDbFilePath(const std::string& dataDir, std::string_view number) {
    if (!isSafeLoggerNumber(number)) return std::nullopt;
    std::string path = dataDir;
    // The slash is added only when missing; an empty dataDir gives a bare name. Example: "data"
    // and "123" give "data/123.THD".
    if (!path.empty() && path.back() != '/') path += '/';
    path += number;
    path += kDbExtension;
    return path;
}

std::string dbFilePath(const std::string& dataDir, std::string_view number) {
    std::optional<std::string> path = tryDbFilePath(dataDir, number);
    if (!path) {
        Error e(ErrorCode::Invalid, "db.unsafe-number");
        e.withValue(std::string(number));
        throw e;
    }
    return *std::move(path);
}

}  // namespace th::db
