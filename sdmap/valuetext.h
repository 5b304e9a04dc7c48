#pragma once
// Texts of values shared by the map window's listing and the reports:
// tenths values, threshold limits, tab stops, and the minute tracker used
// while walking a database file's record slots.
#include <cstdint>
#include <string>

namespace th {

// Appends four blanks and the tenths value with one decimal ("23.5", ".5",
// "-.5"; 0 gives "  0.0").
void dataToStr(int data, std::string& s);
// The tenths value text alone, as dataToStr appends it.
std::string tenthsText(int data);
// Appends a tab and the tenths value text (the listing's columns).
void addDataValue(int value, std::string& s);

// " 0 " for a limit that is not set (sdmap::kThresholdNotSet), else the
// decimal value.
std::string thresholdText(int v);
// " 0-0 " when either limit is not set, else "low-high".
std::string thresholdPairText(int low, int high);

// Replaces the tabs of s by blanks up to the tab stops 23, 39, 55, 72, 87,
// 104, 118 (characters counted from 1): the first tab is removed, each
// further tab k moves the following text to stop k. Characters are counted
// as Unicode characters of the UTF-8 text.
void reformat(std::string& s);

// Advances the minute tracker after one record slot of a database file was
// read (also after the read that hit the end of the file). `minute` and
// `flags` are the fields of the slot just read.
void incCurrentMin(std::uint32_t& currentMin, std::uint8_t fileVersion, std::uint32_t minute,
                   std::uint8_t flags, std::uint32_t& minuteCounter);

}  // namespace th
