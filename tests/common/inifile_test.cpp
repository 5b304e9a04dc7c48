/*
 * Checks IniFile against files on disk. It covers CRLF files written by hand, section and key
 * lookup that ignores case, values read back with their surrounding spaces, and numeric readers
 * that fall back to their default on bad text. It also covers a Windows-1251 file decoded to
 * UTF-8, and writes that reach the file at once while keeping the other values. Each test works in
 * its own TempDir folder, which is removed with everything in it when the test ends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/codepage.h"
#include "common/inifile.h"

namespace fs = std::filesystem;
using namespace th;

namespace {
// The folder name joins the process id and the object's address, so two TempDir objects alive at
// once in one process get different folders.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("th_ini_" + std::to_string(::getpid()) + "_" +
                                            std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};
// Reads the whole file as raw bytes, so the text IniFile wrote can be searched exactly as stored.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
}  // namespace

TEST(IniFile, AFileInTheUsualFormReadsBackUnchanged) {
    TempDir dir;
    const fs::path p = dir.path / "thservice.ini";
    std::ofstream(p) << "[General]\r\n"
                        "eDataDir.text=D:\\Журналы\\Data\r\n"
                        "seSize.Value=75\r\n"
                        "cbDelFiles.checked=0\r\n"
                        "GraphDate=45000\r\n"
                        "eTHLocation.text=  пробелы по краям  \r\n";
    IniFile ini(p.string());
    EXPECT_EQ(ini.readString("General", "eDataDir.text", ""), "D:\\Журналы\\Data");
    // The same value found through a lower-case section and an upper-case key.
    EXPECT_EQ(ini.readString("general", "EDATADIR.TEXT", ""), "D:\\Журналы\\Data");
    EXPECT_EQ(ini.readInteger("General", "seSize.Value", 50), 75);
    EXPECT_FALSE(ini.readBool("General", "cbDelFiles.checked", true));
    EXPECT_EQ(ini.readInteger("General", "GraphDate", 0), 45000);
    EXPECT_EQ(ini.readString("General", "eTHLocation.text", ""), "  пробелы по краям  ");
    EXPECT_EQ(ini.readInteger("General", "missing", -7), -7);

    // A write keeps every other value and reaches the file at once.
    ASSERT_TRUE(ini.writeInteger("General", "seSize.Value", 20));
    // A second IniFile on the same path sees the new value, so writeInteger has written the file
    // itself, not only the first object's copy.
    IniFile again(p.string());
    EXPECT_EQ(again.readInteger("General", "seSize.Value", 0), 20);
    EXPECT_EQ(again.readString("General", "eDataDir.text", ""), "D:\\Журналы\\Data");
    EXPECT_NE(slurp(p).find("seSize.Value=20"), std::string::npos);
}

TEST(IniFile, BadNumbersGiveTheDefaultAndDatesReadAsIntegers) {
    TempDir dir;
    IniFile ini((dir.path / "a.ini").string());
    ASSERT_TRUE(ini.writeString("General", "seSize.Value", "abc"));
    // The float 45637.0 is stored so that it reads back both as the integer 45637 and as the text
    // 45637 with no fraction part.
    ASSERT_TRUE(ini.writeFloat("General", "LastDate", 45637.0));
    EXPECT_EQ(ini.readInteger("General", "seSize.Value", 50), 50);
    EXPECT_EQ(ini.readInteger("General", "LastDate", 0), 45637);
    EXPECT_EQ(ini.value("General", "LastDate").value(), "45637");
}

TEST(IniFile, Windows1251FileIsReadAsRussian) {
    TempDir dir;
    const fs::path p = dir.path / "old.ini";
    // The value is converted to Windows-1251 bytes before it is written, so the reader must decode
    // them for the UTF-8 comparison to hold.
    std::ofstream(p, std::ios::binary) << "[General]\r\neCompany.text=" << utf8ToCp1251("ООО Ромашка") << "\r\n";
    IniFile ini(p.string());
    EXPECT_EQ(ini.readString("General", "eCompany.text", ""), "ООО Ромашка");
}

TEST(IniFile, UnwritableFolderIsReportedAsFailure) {
    // The folder does not exist, so the write reports false instead of throwing, and a later read
    // still gives the default 5.
    IniFile ini("/nonexistent-folder/x.ini");
    EXPECT_FALSE(ini.writeInteger("General", "a", 1));
    EXPECT_EQ(ini.readInteger("General", "a", 5), 5);
}
