/*
 * Checks saveAtomically and createAtomically in a per-test temporary folder. Each test writes
 * through one of them, then reads the target back and lists the folder, showing that the target
 * holds either its old content or the whole new content and that no temporary file is left behind.
 * The cases are a plain replacement, a writer callback that throws halfway, create refusing an
 * existing file, saving through a symbolic link, and refusing targets that are not regular files.
 * On failure the thrown Error must name the target path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/atomicfile.h"
#include "common/error.h"

using namespace th;
namespace fs = std::filesystem;

namespace {

// A fresh folder, removed with the fixture.
class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Joining the pid and the test name keeps concurrent test processes and individual tests
        // in separate folders.
        dir_ = fs::path(::testing::TempDir()) /
               ("th_atomic_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run that stopped before TearDown.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Sorted so comparisons do not depend on directory order; any extra name would be a leftover
    // temporary file.
    std::vector<std::string> names() const {
        std::vector<std::string> r;
        for (const auto& e : fs::directory_iterator(dir_)) r.push_back(e.path().filename().string());
        std::sort(r.begin(), r.end());
        return r;
    }
    static std::string read(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void put(const std::string& p, const std::string& text) { std::ofstream(p) << text; }
    // The span points into s's buffer, so s must outlive it; a temporary passed in a call lives
    // until the end of that full expression.
    static ByteSpan bytes(const std::string& s) {
        return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
    }

    fs::path dir_;
};

TEST_F(AtomicFile, ReplacesTheWholeFileAndLeavesNoTemporaryFile) {
    const std::string p = path("a.ini");
    // The old content is longer than the new, so a truncation that failed would show as a leftover
    // tail.
    put(p, "a much longer old content");
    saveAtomically(p, bytes("new"));
    EXPECT_EQ(read(p), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"a.ini"});
}

TEST_F(AtomicFile, AFailedWriteLeavesTheTargetAsItWasAndNamesIt) {
    const std::string p = path("a.pdf");
    put(p, "old");
    try {
        // Callback form: the writer gets a RandomFile, and throwing after a partial write must
        // leave the old file untouched.
        saveAtomically(p, [](RandomFile& f) {
            f.writeAt(0, bytes("half of the new"));
            throw Error(ErrorCode::Io, "io.write-no-progress", f.path(), 15);
        });
        ADD_FAILURE() << "the failure was swallowed";
    } catch (const Error& e) {
        EXPECT_EQ(e.key(), "io.write-no-progress");
        EXPECT_EQ(e.path(), p);  // not the temporary file's name
        EXPECT_EQ(e.offset(), 15);
    }
    EXPECT_EQ(read(p), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"a.pdf"});
}

TEST_F(AtomicFile, CreateNeverReplacesAnExistingFile) {
    const std::string p = path("1.THD");
    // The first create succeeds because the name does not exist yet.
    createAtomically(p, bytes("first"));
    try {
        createAtomically(p, bytes("second"));
        ADD_FAILURE() << "an existing file was replaced";
    } catch (const Error& e) {
        EXPECT_EQ(e.key(), "file.exists");
        EXPECT_EQ(e.path(), p);
    }
    EXPECT_EQ(read(p), "first");
    EXPECT_EQ(names(), std::vector<std::string>{"1.THD"});
}

TEST_F(AtomicFile, ASymbolicLinkStaysAndTheFileItNamesIsReplaced) {
    const std::string real = path("real.ini"), link = path("link.ini");
    put(real, "old");
    fs::create_symlink(real, link);
    // Saved through the link: the link must survive and the file it names must get the new
    // content.
    saveAtomically(link, bytes("new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(real), "new");
    EXPECT_EQ(names(), (std::vector<std::string>{"link.ini", "real.ini"}));
}

TEST_F(AtomicFile, OnlyRegularFilesAreReplaced) {
    // Regression: the rename put a plain file in the place of a device node
    // (as root, saving to /dev/full replaced the device).
    const std::string folder = path("folder");
    fs::create_directory(folder);
    std::vector<std::string> targets{folder};
    // /dev/full is tried only where it exists, and a device node must be refused just like a
    // folder.
    if (fs::exists("/dev/full")) targets.push_back("/dev/full");
    for (const std::string& t : targets) {
        try {
            saveAtomically(t, bytes("x"));
            ADD_FAILURE() << t << " was replaced";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), ErrorCode::Invalid) << t;
            EXPECT_EQ(e.key(), "file.not-regular") << t;
            EXPECT_EQ(e.path(), t);
        }
    }
    EXPECT_TRUE(fs::is_directory(folder));
    if (fs::exists("/dev/full")) {
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
    EXPECT_EQ(names(), std::vector<std::string>{"folder"});
}

}  // namespace
