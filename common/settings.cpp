/*
 * Reads a table setting from the INI file and falls back to the setting's default.
 */
#include "common/settings.h"

#include <charconv>

#include "common/inifile.h"

namespace th::settings {

std::string readText(const IniFile& ini, const Setting& s) {
    std::string v = ini.readString(s.section, s.key, s.defaultValue);
    return v.empty() ? std::string(s.defaultValue) : v;
}

int readInteger(const IniFile& ini, const Setting& s) {
    int def = 0;
    // An unparsable default leaves def at 0.
    std::from_chars(s.defaultValue.data(), s.defaultValue.data() + s.defaultValue.size(), def);
    return ini.readInteger(s.section, s.key, def);
}

}  // namespace th::settings
