#include "database/dbfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include "common/fileio.h"
#include <cstdio>

#include "common/error.h"

namespace th::db {
namespace {

class HostDbFile final : public DbFile {
public:
    HostDbFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~HostDbFile() override { ::close(fd_); }

    const std::string& path() const override { return path_; }

    std::uint64_t size() const override {
        struct stat st{};
        if (::fstat(fd_, &st) != 0) throw systemError(errno, path_);
        return static_cast<std::uint64_t>(st.st_size);
    }

    std::size_t readAt(std::uint64_t offset, MutableByteSpan out) const override {
        return preadFull(fd_, out, offset, path_);
    }

    void writeAt(std::uint64_t offset, ByteSpan in) override {
        pwriteFull(fd_, in, offset, path_);
    }

    void resize(std::uint64_t newSize) override {
        if (::ftruncate(fd_, static_cast<off_t>(newSize)) != 0)
            throw systemError(errno, path_, static_cast<std::int64_t>(newSize));
    }

    void flush() override {
        if (::fsync(fd_) != 0) throw systemError(errno, path_);
    }

private:
    std::string path_;
    int fd_;
};

}  // namespace

std::unique_ptr<DbFile> openDbFile(const std::string& path, DbOpenMode mode) {
    int fd = ::open(path.c_str(), (mode == DbOpenMode::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) throw systemError(errno, path);
    return std::make_unique<HostDbFile>(path, fd);
}

void writeWholeFile(const std::string& path, ByteSpan bytes) {
    const std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw systemError(errno, path);
    try {
        HostDbFile file(tmp, fd);
        file.writeAt(0, bytes);
        file.flush();
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw systemError(err, path);
    }
}

bool fileExists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace th::db
