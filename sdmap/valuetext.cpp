/*
 * Builds the text of tenths values and threshold limits, pads tab-separated listing lines to fixed
 * columns, and advances a minute tracker while record slots are walked; the tracker's state is
 * held by the caller and passed in on each call.
 */
#include "sdmap/valuetext.h"

#include <array>

#include "sdmap/records.h"

namespace th {

std::string tenthsText(int data) {
    // Without this case 0 would come out as ".0", because the point is put before the last digit
    // of the plain decimal text.
    if (data == 0) return "  0.0";
    std::string t = std::to_string(data);
    t.insert(t.size() - 1, ".");
    return t;
}

void dataToStr(int data, std::string& s) { s += "    " + tenthsText(data); }

void addDataValue(int value, std::string& s) { s += "\t" + tenthsText(value); }

std::string thresholdText(int v) { return v == sdmap::kThresholdNotSet ? std::string(" 0 ") : std::to_string(v); }

std::string thresholdPairText(int low, int high) {
    if (low == sdmap::kThresholdNotSet || high == sdmap::kThresholdNotSet) return " 0-0 ";
    return std::to_string(low) + "-" + std::to_string(high);
}

void reformat(std::string& s) {
    static constexpr std::array<std::size_t, 7> kStops{23, 39, 55, 72, 87, 104, 118};
    if (s.find('\t') == std::string::npos) return;
    std::string out;
    out.reserve(s.size() + 64);
    std::size_t chars = 0;  // Unicode characters in `out`
    int tabs = 0;
    for (char c : s) {
        if (c == '\t') {
            // The first tab just disappears; a later tab pads to kStops[tabs-1] while the text is
            // still left of that stop, so "a\tb\tc" becomes "ab", 20 blanks and then "c" at column
            // 23; a stop already passed, or a ninth or later tab, adds nothing.
            if (tabs > 0) {
                const std::size_t k = static_cast<std::size_t>(tabs - 1);
                const std::size_t p = chars + 1;  // position of the tab, from 1
                if (k < kStops.size() && kStops[k] > p) {
                    out.append(kStops[k] - p, ' ');
                    chars += kStops[k] - p;
                }
            }
            ++tabs;
            continue;
        }
        out.push_back(c);
        // UTF-8 continuation bytes (10xxxxxx) are not counted, so a two-byte Cyrillic letter moves
        // the column by one.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
    }
    s = std::move(out);
}

void incCurrentMin(std::uint32_t& currentMin, std::uint8_t fileVersion, std::uint32_t minute,
                   std::uint8_t flags, std::uint32_t& minuteCounter) {
    if (fileVersion == 0) {
        ++currentMin;
        return;
    }
    // Versions other than 0 and 1 leave the tracker unchanged.
    if (fileVersion != 1) return;
    // Starting from a counter of 0, slots 1 to 59 with minute 0 advance the minute, slots 60 and
    // 61 do not, and slot 62 advances it and restarts the count: 60 minutes for every 62 slots.
    if (minute == 0) {
        ++minuteCounter;
        if (minuteCounter < 60) ++currentMin;
        if (minuteCounter > 61) {
            minuteCounter = 0;
            ++currentMin;
        }
        return;
    }
    // Slots with flags of 2 or more leave the tracker alone; otherwise the slot's own minute is
    // taken, or the minute after it when the tracker already stands on it.
    if (flags >= 2) return;
    if (minute == currentMin) ++currentMin;
    else currentMin = minute;
}

}  // namespace th
