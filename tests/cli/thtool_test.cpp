// thtool's own words: help, version, global options and exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// code is -1 when the process did not exit normally.
struct RunResult {
    int code;
    std::string out;  // stdout and stderr together
};

RunResult thtool(const std::string& args, const std::string& cwd = {}) {
    std::string cmd = (cwd.empty() ? std::string() : "cd '" + cwd + "' && ") +
                      std::string(TH_BINARY_DIR) + "/cli/thtool " + args + " 2>&1 </dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf{};
    while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace

TEST(Thtool, HelpVersionAndUsageErrors) {
    struct Case {
        const char* args;
        int code;
        const char* says;
    };
    // Exit 0 for help and version, 2 for every usage error.
    const Case cases[] = {
        {"--help", 0, "--data DIR"},
        {"--help", 0, "иначе \"tmpPdf\""},  // the folder the windows create
        {"--version", 0, "v1.28.5r7"},
        {"", 2, "не указана команда"},
        {"no-such-command", 2, "неизвестная команда no-such-command"},
        {"--bogus", 2, "неизвестный параметр --bogus"},
        {"--data", 2, "нужно значение"},
    };
    for (const auto& c : cases) {
        RunResult r = thtool(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
}

TEST(Thtool, FoldersDefaultToThoseTheWindowProgramStored) {
    // A build tree: cli/thtool beside app/thservice.ini.
    namespace fs = std::filesystem;
    // The pid in the name keeps concurrent test runs apart.
    const fs::path root = fs::temp_directory_path() / ("th_cli_ini_" + std::to_string(::getpid()));
    fs::create_directories(root / "cli");
    fs::create_directories(root / "app");
    fs::create_directories(root / "Журналы");
    // The copy runs from a tree where app/thservice.ini sits beside cli. With no --data given, the
    // only way it can find the logger is the eDataDir.text entry.
    fs::copy_file(fs::path(TH_BINARY_DIR) / "cli" / "thtool", root / "cli" / "thtool");
    std::ofstream(root / "Журналы" / "TH________000042.THD") << "x";
    // The Cyrillic folder name checks that a non-ASCII path from the ini file reaches the listing
    // intact.
    std::ofstream(root / "app" / "thservice.ini") << "[General]\neDataDir.text=" << (root / "Журналы").string() << "\n";

    FILE* p = popen(((root / "cli" / "thtool").string() + " loggers 2>&1").c_str(), "r");
    std::string out;
    std::array<char, 4096> buf{};
    while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_NE(out.find("TH________000042"), std::string::npos) << out;
    // EXPECT does not stop the test, so the tree is removed even after a failed check.
    fs::remove_all(root);
}
