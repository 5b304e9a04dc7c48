#pragma once
// Helpers of the card tests: temporary folders, sparse card images formatted
// by the real format program, the file system checker as a judge, and a
// card device that fails on purpose.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "card/blockdevice.h"
#include "common/error.h"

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

// A card device that fails as a dying card or reader does: once
// `writeBudget` bytes have been written the device is gone (every later read
// or write fails), and every write that touches `badSector` fails with EIO.
class FaultyDevice final : public th::card::BlockDevice {
public:
    explicit FaultyDevice(std::unique_ptr<th::card::BlockDevice> inner) : inner_(std::move(inner)) {}

    std::uint64_t writeBudget = std::numeric_limits<std::uint64_t>::max();
    std::int64_t badSector = -1;

    const std::string& path() const override { return inner_->path(); }
    std::uint64_t size() const override { return inner_->size(); }
    bool writable() const override { return inner_->writable(); }
    std::size_t readAt(std::uint64_t offset, th::MutableByteSpan out) const override {
        if (gone_) throw gone(offset);
        return inner_->readAt(offset, out);
    }
    void writeAt(std::uint64_t offset, th::ByteSpan in) override {
        if (gone_) throw gone(offset);
        if (badSector >= 0) {
            const auto bad = static_cast<std::uint64_t>(badSector) * th::card::kSectorSize;
            if (offset < bad + th::card::kSectorSize && bad < offset + in.size())
                throw th::systemError(EIO, path(), static_cast<std::int64_t>(offset));
        }
        if (in.size() > writeBudget) {
            gone_ = true;
            throw gone(offset);
        }
        writeBudget -= in.size();
        inner_->writeAt(offset, in);
    }
    void flush() override { inner_->flush(); }

private:
    th::Error gone(std::uint64_t offset) const {
        return th::Error(th::ErrorCode::Io, "test.device-gone", path(), static_cast<std::int64_t>(offset));
    }
    std::unique_ptr<th::card::BlockDevice> inner_;
    mutable bool gone_ = false;
};

// Opens every device as a FaultyDevice set up by `setup`.
inline th::card::DeviceOpener faultyOpener(std::function<void(FaultyDevice&)> setup) {
    return [setup](const std::string& path, bool writable) -> std::unique_ptr<th::card::BlockDevice> {
        auto dev = std::make_unique<FaultyDevice>(th::card::openBlockDevice(path, writable));
        setup(*dev);
        return dev;
    };
}

}  // namespace cardtest
