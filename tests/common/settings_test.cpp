/*
 * Checks the settings table and its readers. Every setting has its own key in the General section,
 * and the folder settings default to the names thtool writes into. readText and readInteger fall
 * back to the default when a value is missing, empty or not a number.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/inifile.h"
#include "common/settings.h"

namespace fs = std::filesystem;
using namespace th;

TEST(Settings, OneKeyPerSettingAllInTheGeneralSection) {
    std::set<std::string_view> keys;
    for (const settings::Setting& s : settings::all()) {
        // insert returns false in second for a key already seen, so a duplicate fails the check
        // and prints that key.
        EXPECT_TRUE(keys.insert(s.key).second) << s.key;
        EXPECT_EQ(s.section, "General") << s.key;
    }
    // The folder the windows create is the one thtool writes into.
    EXPECT_EQ(settings::kPdfDir.defaultValue, "tmpPdf");
    EXPECT_EQ(settings::kDataDir.defaultValue, "Data");
    EXPECT_EQ(settings::kCardsDir.defaultValue, "Cards");
}

TEST(Settings, MissingEmptyOrBadValuesGiveTheDefault) {
    // The file name carries the process id, so concurrent runs of the suite do not share the file.
    const fs::path ini = fs::temp_directory_path() / ("th_settings_" + std::to_string(::getpid()) + ".ini");
    std::ofstream(ini) << "[General]\n"
                          "eDataDir.text=/srv/Журналы\n"
                          "ePdfDir.text=\n"
                          "GraphDate=43708\n"
                          "LastDate=soon\n";
    const IniFile file(ini.string());
    struct Case {
        // A reference to the setting under test, whose key is printed when its case fails.
        const settings::Setting& setting;
        std::string text;
    };
    const Case texts[] = {
        {settings::kDataDir, "/srv/Журналы"},  // stored
        {settings::kPdfDir, "tmpPdf"},         // empty
        {settings::kCardsDir, "Cards"},        // missing
    };
    for (const auto& c : texts) EXPECT_EQ(settings::readText(file, c.setting), c.text) << c.setting.key;
    EXPECT_EQ(settings::readInteger(file, settings::kGraphDate), 43708);
    EXPECT_EQ(settings::readInteger(file, settings::kLastDate), 0);   // not a number
    EXPECT_EQ(settings::readInteger(file, settings::kFirstDate), 0);  // missing
    fs::remove(ini);
}
