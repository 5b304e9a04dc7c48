#pragma once
// Helpers of the card tests: temporary folders, sparse card images formatted
// by the real format program, and the file system checker as a judge.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace cardtest {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "thcard-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// Runs a shell command; returns its exit code and its output.
inline int run(const std::string& cmd, std::string* out = nullptr) {
    std::string full = cmd + " 2>&1";
    FILE* p = ::popen(full.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::string text;
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    int st = ::pclose(p);
    if (out) *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

// A sparse image of `bytes` (zeros).
inline std::string makeSparseImage(const TempDir& dir, const std::string& name, std::uint64_t bytes) {
    std::string path = dir.file(name);
    { std::FILE* f = std::fopen(path.c_str(), "wb"); if (f) std::fclose(f); }
    fs::resize_file(fs::path(path), bytes);
    return path;
}

// A sparse image of `bytes`, formatted as exFAT by mkfs.exfat.
inline std::string makeExfatImage(const TempDir& dir, const std::string& name, std::uint64_t bytes,
                                  const std::string& mkfsOptions = {}) {
    std::string path = makeSparseImage(dir, name, bytes);
    std::string out;
    int rc = run("mkfs.exfat " + mkfsOptions + " -L KorvelaSD " + shellQuoted(path), &out);
    if (rc != 0) ADD_FAILURE() << "mkfs.exfat failed: " << out;
    return path;
}

// fsck.exfat -n: true when the image is clean; the report in `out`.
inline bool fsckClean(const std::string& image, std::string* out = nullptr) {
    std::string text;
    int rc = run("fsck.exfat -n " + shellQuoted(image), &text);
    if (out) *out = text;
    return rc == 0;
}

}  // namespace cardtest
