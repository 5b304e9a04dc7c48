// Starting programs: standard streams, exit codes, programs that cannot be
// started, and a running program waited for and stopped from two threads.
#include "common/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/error.h"

namespace fs = std::filesystem;
using namespace th;

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder of its own for each test, removed at the end.
struct TempFolder {
    // The name joins the process id with the running test's name, so different tests never share a
    // folder. This initializer runs before the constructor body creates the folder.
    fs::path path = fs::temp_directory_path() /
                    ("thproc-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempFolder() { fs::create_directories(path); }
    ~TempFolder() {
        // The error_code form of remove_all keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

TEST(Process, StreamsGoToTheFilesAndTheExitCodeComesBack) {
    TempFolder dir;
    const fs::path in = dir.path / "in.txt", out = dir.path / "out.txt", err = dir.path / "err.txt";
    std::ofstream(in) << "OK\r\n";
    // The together field sets stderrToStdout. The expected texts show that stderr then lands in
    // out.txt after cat's output, while err.txt stays empty.
    struct Case {
        const char* what;
        bool together;
        std::string out, err;
    };
    const Case cases[] = {
        {"separate", false, "OK\r\n", "to stderr\n"},
        {"stderr with stdout", true, "OK\r\nto stderr\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessStreams s;
        s.stdinPath = in.string();
        s.stdoutPath = out.string();
        s.stderrPath = err.string();
        s.stderrToStdout = c.together;
        // Truncates err.txt before each case, so the second case's empty-err check does not see
        // the first case's text.
        std::ofstream(err).flush();
        // The shell copies stdin to stdout with cat, writes one line to stderr and exits with 7,
        // which runProcess returns as is.
        EXPECT_EQ(runProcess({"sh", "-c", "cat; echo to stderr >&2; exit 7"}, s), 7);
        EXPECT_EQ(readAll(out), c.out);
        EXPECT_EQ(readAll(err), c.err);
    }
    // Both streams go into one output string, in the order the program wrote them.
    const ProcessOutput captured = runProcessCaptured({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(captured.exitCode, 3);
    EXPECT_EQ(captured.output, "out\nerr\n");
}

TEST(Process, ProgramThatCannotStartIsAnError) {
    TempFolder dir;
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        ProcessStreams streams;
        ErrorCode code;
    };
    ProcessStreams missingInput;
    missingInput.stdinPath = (dir.path / "missing.txt").string();
    // A missing standard-input file is reported like a missing program: a NotFound code, with the
    // program name, not the input file, as the path.
    const Case cases[] = {
        {"no such program", {"th-no-such-program-here"}, {}, ErrorCode::NotFound},
        {"standard input missing", {"true"}, missingInput, ErrorCode::NotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            runProcess(c.argv, c.streams);
            ADD_FAILURE() << "started";
        } catch (const Error& e) {
            EXPECT_EQ(e.key(), "process.not-started");
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.path(), c.argv[0]);
        }
    }
}

TEST(Process, SystemFoldersAreSearchedAfterThePath) {
    // A user's PATH often lacks /usr/sbin, where the format program lives.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // With PATH pointing nowhere, findProgram must still find mkfs.exfat in a system sbin folder.
    setenv("PATH", "/nonexistent", 1);
    const std::string mkfs = findProgram("mkfs.exfat");
    setenv("PATH", oldPath.c_str(), 1);
    // The result must end in sbin/mkfs.exfat, which is 15 characters, so rfind must find it at
    // size minus 15.
    EXPECT_EQ(mkfs.rfind("sbin/mkfs.exfat"), mkfs.size() - 15) << mkfs;
    // A name containing a slash, and a name found nowhere, both come back unchanged.
    EXPECT_EQ(findProgram("./local"), "./local");
    EXPECT_EQ(findProgram("th-no-such-program-here"), "th-no-such-program-here");
}

TEST(ChildProcess, WaitedInOneThreadAndStoppedFromAnother) {
    ChildProcess child = ChildProcess::spawn({"sleep", "30"});
    EXPECT_GT(child.pid(), 0);
    EXPECT_FALSE(child.exitCode());
    int code = -2;
    // wait blocks in the waiter thread while terminate is called from this one. The 50 ms sleep
    // gives the waiter time to start waiting first.
    std::thread waiter([&] { code = child.wait(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(child.terminate());
    waiter.join();
    // A program ended by a signal reports 128 plus the signal number: 128 + 15 = 143 for SIGTERM.
    EXPECT_EQ(code, 128 + SIGTERM);
    EXPECT_EQ(child.wait(), 128 + SIGTERM) << "the same code after the end";
    EXPECT_EQ(child.exitCode(), 128 + SIGTERM);
    EXPECT_FALSE(child.terminate()) << "an ended program is not signalled again";
}

TEST(ChildProcess, SeveralWaitersSeeTheSameEnd) {
    ChildProcess child = ChildProcess::spawn({"sh", "-c", "sleep 0.1; exit 4"});
    std::vector<int> codes(3, -2);
    std::vector<std::thread> waiters;
    // Three threads wait on the same child at once, and each must get the same exit code 4.
    for (int& c : codes) waiters.emplace_back([&child, &c] { c = child.wait(); });
    for (auto& t : waiters) t.join();
    EXPECT_EQ(codes, (std::vector<int>{4, 4, 4}));
}
