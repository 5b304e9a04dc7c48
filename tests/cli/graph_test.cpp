// thtool graph: files written into the --pdf folder and named on stdout,
// the 70-day question answered by --yes only, errors on stderr.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kSep1 = 2453760;  // 2019-09-01 00:00
// Written at header offset 480.
constexpr std::uint32_t kProduction = 2440800;

struct Result {
    int code = -1;
    std::vector<std::string> out;  // stdout lines
    std::string err;
};

// Each test gets a fresh root holding Data/ with one database. thtool runs from that root with
// relative Data and Pdf folders, so the names it prints start with "Pdf/".
class GraphCli : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/thgraphcli_XXXXXX";
        // mkdtemp fills in the XXXXXX in place, and the path is copied into root_ before tmpl goes
        // out of scope.
        root_ = ::mkdtemp(tmpl);
        fs::create_directories(root_ / "Data");
        writeDatabase(root_ / "Data" / "TH________000042.THD");
        // In a sanitizer build thtool's leak check at exit would report the
        // caches the font libraries keep for the life of the process.
        std::ofstream(root_ / "lsan.supp") << "leak:libfontconfig.so\nleak:libfreetype.so\n";
    }
    void TearDown() override { fs::remove_all(root_); }

    // A version 0 database file with a measurement every minute of
    // 01.09.2019 and 02.09.2019.
    static void writeDatabase(const fs::path& path) {
        // Record m sits at 512 + 16 * m, so the file must reach the last minute of 02.09. That is
        // 512 + 16 * 2456640 = 39,306,752 bytes, with every earlier record left zero.
        std::vector<std::uint8_t> bytes(512 + 16 * static_cast<std::size_t>(kSep1 + 2 * 1440));
        const std::string text =
            "TH________000042\r\n23/08/2019\r\nCklad\r\nOOO\r\nIvanov\r\nTS________000017\r\n01/07/2019\r\n"
            "__________000000\r\n00/00/0000\r\n01.09.2019\r\n02.09.2019\r\n";
        std::copy(text.begin(), text.end(), bytes.begin());
        // Stores the n low bytes of v, little-endian.
        auto le = [&](std::size_t at, std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        le(480, kProduction, 4);
        for (std::uint32_t m = kSep1; m < kSep1 + 2 * 1440; ++m) {
            const std::size_t at = 512 + 16 * static_cast<std::size_t>(m);
            // Each record begins with its own minute number.
            le(at, m, 4);
            le(at + 4, 0x6464, 2);
            le(at + 6, 500, 2);   // external humidity
            le(at + 8, 200, 2);   // external temperature
            le(at + 10, 450, 2);  // internal humidity
            le(at + 12, 215, 2);  // internal temperature
            bytes[at + 14] = 1;
        }
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }

    Result thtool(const std::string& args) const {
        const fs::path err = root_ / "stderr.txt";
        // cd makes Data, Pdf and lsan.supp resolve against the root. stderr goes to a file so out
        // holds only the stdout lines, and stdin from /dev/null makes any question read
        // end-of-file instead of waiting.
        const std::string cmd = "cd '" + root_.string() + "' && LSAN_OPTIONS=suppressions=lsan.supp:print_suppressions=0 " +
                                std::string(TH_BINARY_DIR) +
                                "/cli/thtool --data Data --pdf Pdf graph " + args + " 2>'" + err.string() +
                                "' </dev/null";
        FILE* p = ::popen(cmd.c_str(), "r");
        std::string out;
        std::array<char, 4096> buf{};
        while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
        const int status = ::pclose(p);
        Result r;
        // -1 when thtool did not exit normally, for example when it was killed by a signal.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::istringstream lines(out);
        for (std::string l; std::getline(lines, l);) r.out.push_back(l);
        std::ifstream e(err);
        r.err.assign(std::istreambuf_iterator<char>(e), {});
        return r;
    }

    std::size_t pdfCount() const {
        if (!fs::exists(root_ / "Pdf")) return 0;
        // 0 when the Pdf folder was never created.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(root_ / "Pdf"), fs::directory_iterator()));
    }
    std::string text(const std::string& pdf) const {
        // "-" sends the extracted text to stdout, and 2>&1 puts pdftotext's own errors into the
        // text shown on failure.
        FILE* p = ::popen(("cd '" + root_.string() + "' && pdftotext -enc UTF-8 '" + pdf + "' - 2>&1").c_str(), "r");
        std::string out;
        std::array<char, 4096> buf{};
        while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
        ::pclose(p);
        return out;
    }

    fs::path root_;
};

}  // namespace

TEST_F(GraphCli, OneDayOrARangeOneFileNamedPerLine) {
    struct Case {
        const char* args;
        std::vector<std::string> titles;
        bool humidity;
        const char* sensor;
    };
    // 01.09..20.09 comes out as one 14-day page per file: 01.09..14.09, then 15.09..20.09.
    const Case cases[] = {
        {"--from 01.09.2019", {"01.09.2019..01.09.2019"}, true, "Внутренний датчик"},
        {"--from 01.09.2019 --to 20.09.2019 --sensor external --no-humidity",
         {"01.09.2019..14.09.2019", "15.09.2019..20.09.2019"}, false, "Внешний датчик"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        fs::remove_all(root_ / "Pdf");
        const Result r = thtool(std::string("TH________000042 ") + c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        ASSERT_EQ(r.out.size(), c.titles.size()) << r.err;
        EXPECT_EQ(pdfCount(), c.titles.size());
        for (std::size_t i = 0; i < r.out.size(); ++i) {
            // rfind at position 0 is a starts-with test.
            EXPECT_EQ(r.out[i].rfind("Pdf/_СутЗнач_TH________000042_", 0), 0u) << r.out[i];
            const std::string t = text(r.out[i]);
            EXPECT_NE(t.find("Графическое представление данных за " + c.titles[i]), std::string::npos) << t;
            // The humidity axis label appears only when humidity is drawn.
            EXPECT_EQ(t.find("Rh,%") != std::string::npos, c.humidity);
            EXPECT_NE(t.find(c.sensor), std::string::npos);
        }
    }
}

TEST_F(GraphCli, SeventyDayQuestionIsAnsweredYesOnlyByTheFlag) {
    // 01.09..19.11 is 80 days; with stdin at end-of-file the question goes unanswered, so thtool
    // exits 1 and writes nothing.
    Result r = thtool("TH________000042 --from 01.09.2019 --to 19.11.2019");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("Слишком много страниц графиков, продолжить"), std::string::npos) << r.err;
    EXPECT_EQ(pdfCount(), 0u);

    r = thtool("TH________000042 --from 01.09.2019 --to 19.11.2019 --yes");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.size(), 5u);
    // With --yes the range stops at 70 days, 01.09..09.11: five 14-day pages, the last
    // 27.10..09.11.
    EXPECT_NE(text(r.out.back()).find("27.10.2019..09.11.2019"), std::string::npos);
}

TEST_F(GraphCli, ErrorsGoToStderrAndLeaveNoFile) {
    struct Case {
        const char* args;
        int code;
        const char* says;
    };
    // Exit 1 is for failures while running (a missing file, reversed dates); exit 2 is for bad
    // command lines (an impossible date, an unknown sensor, no --from).
    const Case cases[] = {
        {"TH________000099 --from 01.09.2019", 1, "Нет такого файла или каталога: Data/TH________000099.THD"},
        {"TH________000042 --from 05.09.2019 --to 01.09.2019", 1, "Начальная дата позже конечной даты"},
        {"TH________000042 --from 31.02.2019", 2, "--from"},
        {"TH________000042 --from 01.09.2019 --sensor both", 2, "--sensor"},
        {"TH________000042", 2, "--from"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = thtool(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(pdfCount(), 0u);
    }
}
