/*
 * Tests the viewer service: generated PDF file names, the command line built for a viewer, the
 * tracking and closing of viewer threads, and cleanup at exit. A shell script written into a
 * temporary directory acts as the viewer; it appends its arguments and process id to files there
 * and then sleeps. Tests read those files to see what each viewer received and use kill(pid, 0) to
 * see whether it still runs. waitFor polls such conditions every 10 ms up to a time limit. Viewer
 * threads are global to the process, so tests that start viewers end them before returning.
 */
#include "service/viewer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace th::svc;

namespace {

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/thviewer_XXXXXX";
        // mkdtemp replaces the XXXXXX in the writable array and creates the directory with that
        // name.
        path = ::mkdtemp(tmpl);
    }
    // remove_all deletes the directory and everything written into it, including the script and
    // its logs.
    ~TempDir() { fs::remove_all(path); }
    std::string path;
};

// Creates or truncates p and writes a PDF header line into it.
void touch(const std::string& p) { std::ofstream(p) << "%PDF-1.4\n"; }

// 12.03.2026 at noon, local time.
std::time_t march12() {
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 2;
    tm.tm_mday = 12;
    tm.tm_hour = 12;
    // A value of -1 lets mktime decide whether daylight time applies, so the result is noon local
    // time in any season.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// A stand-in viewer: notes its arguments and its process id, then waits
// until it is ended.
std::string standInViewer(const std::string& dir) {
    const std::string script = dir + "/viewer.sh";
    // exec replaces the shell with sleep, so the pid logged through $$ is the process that stays
    // running and that a stop must end.
    std::ofstream(script) << "#!/bin/sh\n"
                             "echo \"$@\" >> \"" << dir << "/args.txt\"\n"
                             "echo $$ >> \"" << dir << "/pids.txt\"\n"
                             "exec sleep 60\n";
    ::chmod(script.c_str(), 0755);
    return script;
}

template <class Pred>
bool waitFor(Pred p, int ms = 5000) {
    // Makes ms/10 checks 10 ms apart, so the default 5000 gives 500 tries, plus one last check
    // after the loop.
    for (int i = 0; i < ms / 10; ++i) {
        if (p()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return p();
}

std::vector<pid_t> pidsIn(const std::string& dir) {
    std::vector<pid_t> r;
    std::ifstream in(dir + "/pids.txt");
    // Reads the pids in the order the viewers started; a missing file gives an empty vector.
    for (long p; in >> p;) r.push_back(static_cast<pid_t>(p));
    return r;
}

// Signal 0 sends nothing and only checks that the process can still be signalled.
bool running(pid_t pid) { return ::kill(pid, 0) == 0; }

}  // namespace

TEST(GeneratedFileNames, TakeTheFirstFreeSuffix) {
    TempDir d;
    EXPECT_EQ(pdfDateStamp(march12()), "12_03_2026");
    const std::string base = d.path + "/_Средние_";
    const std::string first = base + "1234_12_03_2026.pdf";
    EXPECT_EQ(makePdfFileName(base, "1234", march12()), first);
    touch(first);
    // Each existing file moves the name on to the next number in parentheses.
    EXPECT_EQ(makePdfFileName(base, "1234", march12()), base + "1234_12_03_2026(1).pdf");
    touch(base + "1234_12_03_2026(1).pdf");
    EXPECT_EQ(makePdfFileName(base, "1234", march12()), base + "1234_12_03_2026(2).pdf");
    // A file deleted in between frees its name again.
    fs::remove(first);
    EXPECT_EQ(makePdfFileName(base, "1234", march12()), first);
}

TEST(ViewerCommandLine, NewWindowSwitchOnlyForViewersThatKnowIt) {
    struct Case {
        const char* viewer;
        bool newWindow;
        std::vector<std::string> args;
    };
    // Only the Acrobat and Foxit paths get "/n", and only when newWindow is set; evince gets no
    // switch even with newWindow true.
    const Case cases[] = {
        {"C:\\Program Files\\Adobe\\Reader\\AcroRd32.exe", true,
         {"C:\\Program Files\\Adobe\\Reader\\AcroRd32.exe", "/n", "tmpPdf/a.pdf"}},
        {"C:\\Program Files\\Adobe\\Reader\\AcroRd32.exe", false,
         {"C:\\Program Files\\Adobe\\Reader\\AcroRd32.exe", "tmpPdf/a.pdf"}},
        {"/opt/foxit/FoxitPhantom.exe", true, {"/opt/foxit/FoxitPhantom.exe", "/n", "tmpPdf/a.pdf"}},
        {"/usr/bin/evince", true, {"/usr/bin/evince", "tmpPdf/a.pdf"}},
        {"/usr/bin/mupdf", false, {"/usr/bin/mupdf", "tmpPdf/a.pdf"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(viewerArguments(c.viewer, "tmpPdf/a.pdf", c.newWindow), c.args) << c.viewer;
}

TEST(Viewers, CloseGraphsEndsEveryRunningViewer) {
    TempDir d;
    const std::string viewer = standInViewer(d.path);
    TARThread::Create(viewer, d.path + "/a.pdf", true);
    TARThread::Create(viewer, d.path + "/b.pdf", true);
    // Both counts must reach two before checking, because the threads start their processes
    // asynchronously.
    ASSERT_TRUE(waitFor([&] { return pidsIn(d.path).size() == 2 && viewerThreadCount() == 2; }));
    // releaseEndedViewers returns false while any viewer is still running.
    EXPECT_FALSE(releaseEndedViewers()) << "viewers still run";

    stopAllViewers();
    EXPECT_TRUE(waitFor([] { return releaseEndedViewers(); }));
    EXPECT_FALSE(viewerThreadsExist());
    for (pid_t p : pidsIn(d.path)) EXPECT_TRUE(waitFor([&] { return !running(p); })) << p;
    // Closing again with nothing open does nothing.
    stopAllViewers();
    // The two viewers start in any order; each is given its document alone.
    std::ifstream args(d.path + "/args.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(args, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{d.path + "/a.pdf", d.path + "/b.pdf"}));
}

TEST(Viewers, AViewerThatCannotStartEndsSilentlyOutsideTheList) {
    // A path that does not exist and an empty path both fail to start, and neither thread may stay
    // counted.
    TARThread::Create("/nonexistent/viewer", "x.pdf", true);
    TARThread::Create("", "x.pdf", true);
    EXPECT_TRUE(waitFor([] { return releaseEndedViewers(); }));
    EXPECT_EQ(viewerThreadCount(), 0u);
}

TEST(ExitCleanup, ClosesViewersAndDeletesTheGeneratedFiles) {
    TempDir d;
    const std::string viewer = standInViewer(d.path);
    GeneratedFiles files;
    for (const char* n : {"/a.pdf", "/b.pdf"}) {
        touch(d.path + n);
        files.add(d.path + n);
    }
    files.add(d.path + "/never-written.pdf");  // a missing file is skipped
    TARThread::Create(viewer, d.path + "/a.pdf", false);
    ASSERT_TRUE(waitFor([&] { return pidsIn(d.path).size() == 1; }));

    int rounds = 0;
    // With both flags set the viewer is closed and the files are deleted; the callback counts the
    // waiting rounds, which stop once the thread list is released.
    exitCleanup(true, true, files, [&] { ++rounds; });
    EXPECT_LT(rounds, 11) << "the list is released before the rounds run out";
    EXPECT_FALSE(viewerThreadsExist());
    EXPECT_FALSE(fs::exists(d.path + "/a.pdf"));
    EXPECT_FALSE(fs::exists(d.path + "/b.pdf"));
    EXPECT_TRUE(files.paths().empty());
}

TEST(ExitCleanup, WithoutClosingWaitsElevenRoundsAndLeavesTheViewer) {
    TempDir d;
    const std::string viewer = standInViewer(d.path);
    GeneratedFiles files;
    touch(d.path + "/a.pdf");
    files.add(d.path + "/a.pdf");
    TARThread::Create(viewer, d.path + "/a.pdf", false);
    ASSERT_TRUE(waitFor([&] { return pidsIn(d.path).size() == 1; }));

    int rounds = 0;
    const auto t0 = std::chrono::steady_clock::now();
    exitCleanup(false, false, files, [&] { ++rounds; });
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(rounds, 11);
    // Eleven rounds taking at least 1100 ms means each round waits at least 100 ms on average.
    EXPECT_GE(took, std::chrono::milliseconds(1100));
    EXPECT_TRUE(viewerThreadsExist());
    // front() is the single viewer started in this test.
    const pid_t pid = pidsIn(d.path).front();
    EXPECT_TRUE(running(pid)) << "the viewer stays open";
    EXPECT_TRUE(fs::exists(d.path + "/a.pdf")) << "files are kept when deletion is off";

    // Leave no process behind.
    stopAllViewers();
    EXPECT_TRUE(waitFor([] { return releaseEndedViewers(); }));
}
