#pragma once
// The settings of the program's INI file that are not only a window's
// control state: their keys, section and defaults in one table, read by the
// windows and by thtool alike. A key is what the windows store it under: the
// name of the control that holds the setting with the suffix of its kind
// (".text" for an edit), or a plain name for a value without a control.
#include <span>
#include <string>
#include <string_view>

namespace th {

class IniFile;

namespace settings {

// The one section of the INI file.
inline constexpr std::string_view kGeneral = "General";

struct Setting {
    std::string_view key;
    std::string_view section;
    std::string_view defaultValue;
};

// The folders, relative to the current folder unless absolute: the
// database files, the generated PDF files and the card images.
inline constexpr Setting kDataDir{"eDataDir.text", kGeneral, "Data"};
inline constexpr Setting kPdfDir{"ePdfDir.text", kGeneral, "tmpPdf"};
inline constexpr Setting kCardsDir{"eCardsDir.text", kGeneral, "Cards"};
// The PDF viewer program (the window program looks for one at its first
// start) and whether PDF files embed their fonts.
inline constexpr Setting kViewerPath{"eARPath.text", kGeneral, ""};
inline constexpr Setting kEmbedFonts{"cbEmbedFonts.checked", kGeneral, "1"};
// The main window's dates as whole day numbers (date values); 0 when none
// is stored.
inline constexpr Setting kGraphDate{"GraphDate", kGeneral, "0"};
inline constexpr Setting kFirstDate{"FirstDate", kGeneral, "0"};
inline constexpr Setting kLastDate{"LastDate", kGeneral, "0"};

inline constexpr Setting kAll[] = {kDataDir, kPdfDir, kCardsDir, kGraphDate, kFirstDate, kLastDate};

// Every setting of the table.
constexpr std::span<const Setting> all() { return kAll; }

// The stored text, or the default when the key is missing or empty.
std::string readText(const IniFile& ini, const Setting& s);
// The stored whole number, or the default when the key is missing or not
// a number.
int readInteger(const IniFile& ini, const Setting& s);

}  // namespace settings
}  // namespace th
