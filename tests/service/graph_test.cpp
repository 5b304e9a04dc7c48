// The graph flows: the range's questions, the pages cut into files, naming,
// registering and opening, and what the user is told when a page cannot be
// made. The files are read back with pdftotext.
#include "service/graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "reports/reportfixture.h"
#include "service/viewer.h"

namespace fs = std::filesystem;
using namespace th;
using namespace th::svc;
using namespace rtest;

namespace {

// Minutes in a day.
constexpr std::uint32_t kDay = 1440;

struct FlowFixture {
    TempDir dir;
    GraphSettings settings;
    GeneratedFiles files;
    ScriptedDialogs dialogs;

    FlowFixture() {
        // Three days of records starting 1 September, in a database file named after the logger.
        // The PDF folder is created so that writes succeed unless a case removes it.
        settings.dbFile = DbBuilder().fill(kSep1, kSep1 + 3 * kDay, 200, 500).write(dir.file("TH________001234.THD"));
        settings.pdfDir = dir.path() + "/pdf";
        settings.openViewer = false;
        settings.page.location = "Склад №2";
        fs::create_directories(settings.pdfDir);
    }
    std::vector<std::string> pdfFiles() const {
        std::vector<std::string> r;
        // The listing is sorted so the order does not depend on the directory.
        for (const auto& e : fs::directory_iterator(settings.pdfDir)) r.push_back(e.path().string());
        std::sort(r.begin(), r.end());
        return r;
    }
    std::vector<std::string> boxTexts() const {
        std::vector<std::string> r;
        for (const auto& b : dialogs.boxes) r.push_back(b.text);
        return r;
    }
};

// The period in the title of a graph file: "01.09.2019..14.09.2019".
std::string titlePeriod(const std::string& pdf) {
    // Errors from pdftotext go into the text, so a failed conversion shows up in the mismatch.
    const std::string text = run("pdftotext -enc UTF-8 '" + pdf + "' - 2>&1");
    const std::string prefix = "Графическое представление данных за ";
    const std::size_t at = text.find(prefix);
    if (at == std::string::npos) return "no title in: " + text.substr(0, 200);
    // 22 characters is two dd.mm.yyyy dates joined by "..".
    return text.substr(at + prefix.size(), 22);
}

std::string date(int dayOfSep) {  // 1 = 01.09.2019; beyond 30 into October and on
    const char* months[] = {"09", "10", "11", "12"};
    const int lengths[] = {30, 31, 30, 31};
    int m = 0;
    while (dayOfSep > lengths[m]) dayOfSep -= lengths[m++];
    return (dayOfSep < 10 ? "0" : "") + std::to_string(dayOfSep) + "." + months[m] + ".2019";
}

}  // namespace

TEST(GraphFlow, RangeButtonCutsTheRangeIntoFilesOfAtMost14Days) {
    struct Case {
        const char* name;
        double first, last;          // the date pickers (Sep 1 = 1)
        std::vector<bool> answers;
        std::vector<std::string> boxes;
        std::vector<std::string> periods;
        int lastDay;                 // dtpLastDay afterwards
        bool stopped;
    };
    auto range = [](int a, int b) { return date(a) + ".." + date(b); };
    // Days are cut into pages of 14: 20 days give 1–14 and 15–20. Up to 70 days are made without
    // asking. Beyond that a question comes up: Yes keeps the first 70 days, No stops. Fractions of
    // a day are dropped, so 3.75..3.25 is just day 3. A last day before the first shows a box and
    // stops.
    const Case cases[] = {
        {"20 days", 1, 20, {}, {}, {range(1, 14), range(15, 20)}, 20, false},
        {"one day, times of day dropped", 3.75, 3.25, {}, {}, {range(3, 3)}, 3, false},
        {"70 days: no question", 1, 70, {}, {},
         {range(1, 14), range(15, 28), range(29, 42), range(43, 56), range(57, 70)}, 70, false},
        {"80 days, Yes: 70 days", 1, 80, {true}, {kGraphTooManyPages},
         {range(1, 14), range(15, 28), range(29, 42), range(43, 56), range(57, 70)}, 70, false},
        // More than 70 days after the first day.
        {"72 days, No", 1, 72, {false}, {kGraphTooManyPages}, {}, 72, true},
        {"last day before the first", 5, 4, {}, {kGraphRangeReversed}, {}, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowFixture s;
        s.dialogs.answers = c.answers;
        // Picker values are turned into day numbers, with kSep1Day - 1 + 1 being 1 September.
        const GraphRun r = graphForDays(s.settings, kSep1Day - 1 + c.first, kSep1Day - 1 + c.last, s.files, s.dialogs);
        EXPECT_EQ(s.boxTexts(), c.boxes);
        EXPECT_EQ(r.stopped, c.stopped);
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.firstDay, kSep1Day - 1 + std::trunc(c.first));
        EXPECT_EQ(r.lastDay, kSep1Day - 1 + c.lastDay);
        EXPECT_EQ(s.files.paths(), r.files);
        ASSERT_EQ(r.files.size(), c.periods.size());
        EXPECT_EQ(s.pdfFiles().size(), c.periods.size());
        for (std::size_t i = 0; i < r.files.size(); ++i) EXPECT_EQ(titlePeriod(r.files[i]), c.periods[i]) << i;
        // Named after the logger, today's date, and a free number.
        const std::string stem = s.settings.pdfDir + "/_СутЗнач_TH________001234_" + pdfDateStamp();
        for (std::size_t i = 0; i < r.files.size(); ++i)
            EXPECT_EQ(r.files[i], stem + (i == 0 ? "" : "(" + std::to_string(i) + ")") + ".pdf");
    }
}

TEST(GraphFlow, DayButtonMakesTheGraphOfOneDay) {
    FlowFixture s;
    // The fraction is dropped, so kSep1Day + 1.6 gives a page for 2 September only.
    const GraphRun r = graphForDate(s.settings, kSep1Day + 1.6, s.files, s.dialogs);
    EXPECT_TRUE(s.dialogs.boxes.empty());
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(titlePeriod(r.files[0]), "02.09.2019..02.09.2019");
    const std::string text = run("pdftotext -enc UTF-8 '" + r.files[0] + "' - 2>&1");
    for (const char* s2 : {"00:00", "22:00", "Склад №2", "TH________001234", "T,C", "Rh,%"})
        EXPECT_NE(text.find(s2), std::string::npos) << s2;
    // A one-day page carries hour labels but no date labels.
    EXPECT_EQ(text.find("01.09"), std::string::npos);  // no date labels on a one-day page
}

TEST(GraphFlow, APageRequestOfMoreThan14DaysKeepsItsLast14AfterTheWarning) {
    FlowFixture s;
    // A single page asked for 21 days shows the too-long warning once and still yields one file,
    // whose title runs from 07.09 to 20.09.
    const GraphRun r = buildGraphForDates(s.settings, kSep1Day, kSep1Day + 20, s.files, s.dialogs);
    EXPECT_EQ(s.boxTexts(), std::vector<std::string>{kGraphPageTooLong});
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(titlePeriod(r.files[0]), date(7) + ".." + date(20));
}

TEST(GraphFlow, FailuresAreShownAndLeaveNoFileBehind) {
    struct Case {
        const char* name;
        std::function<void(FlowFixture&)> spoil;
        std::string box;  // with {db} and {pdf} for the paths
    };
    // Each case spoils the fixture before a 21-day request. The flow must fail with one box,
    // return no file and register none. {db} and {pdf} are replaced by the real paths, 4 and 5
    // characters long.
    const Case cases[] = {
        {"missing database file", [](FlowFixture& s) { fs::remove(s.settings.dbFile); },
         "Нет такого файла или каталога: {db}"},
        {"database file shorter than its header",
         [](FlowFixture& s) { fs::resize_file(s.settings.dbFile, 100); },
         "Файл базы данных короче своего заголовка: {db}"},
        // A PDF that cannot be written is not registered nor opened.
        {"missing PDF folder", [](FlowFixture& s) { fs::remove(s.settings.pdfDir); },
         "Не удалось записать файл: {pdf}/_СутЗнач_TH________001234_" + pdfDateStamp() + ".pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowFixture s;
        c.spoil(s);
        const GraphRun r = graphForDays(s.settings, kSep1Day, kSep1Day + 20, s.files, s.dialogs);
        std::string box = c.box;
        if (const auto at = box.find("{db}"); at != std::string::npos) box.replace(at, 4, s.settings.dbFile);
        if (const auto at = box.find("{pdf}"); at != std::string::npos) box.replace(at, 5, s.settings.pdfDir);
        EXPECT_EQ(s.dialogs.errors(), std::vector<std::string>{box});
        EXPECT_TRUE(r.failed);
        EXPECT_TRUE(r.files.empty());
        EXPECT_TRUE(s.files.paths().empty());
        // The PDF folder is only listed when the case did not remove it.
        if (fs::exists(s.settings.pdfDir)) {
            EXPECT_TRUE(s.pdfFiles().empty());
        }
    }
}

TEST(GraphFlow, EachFileIsOpenedInTheViewer) {
    FlowFixture s;
    const std::string log = s.dir.file("args.txt");
    const std::string viewer = s.dir.file("viewer.sh");
    std::ofstream(viewer) << "#!/bin/sh\necho \"$@\" >> '" << log << "'\n";
    fs::permissions(viewer, fs::perms::owner_all);
    s.settings.openViewer = true;
    s.settings.viewerPath = viewer;
    // 16 days give two pages, so the viewer must be started twice.
    const GraphRun r = graphForDays(s.settings, kSep1Day, kSep1Day + 15, s.files, s.dialogs);
    ASSERT_EQ(r.files.size(), 2u);
    // Waits up to 100 × 20 ms for the viewers to end before the log is read.
    for (int i = 0; i < 100 && !releaseEndedViewers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::vector<std::string> expected = r.files;
    // The viewers run concurrently and may append in either order, so both lists are sorted before
    // they are compared.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}
