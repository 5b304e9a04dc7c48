/*
 * Wraps POSIX descriptors. preadFull and pwriteFull loop over pread and pwrite until the span is
 * done. PosixFile owns one descriptor and its path and routes its reads and writes through those
 * loops. HostFile adapts a PosixFile to the RandomFile interface, and open and wrap hand these out
 * on the heap.
 */
#include "common/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/error.h"

namespace th {

std::size_t preadFull(int fd, MutableByteSpan out, std::uint64_t offset, const std::string& path) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            // An interrupted call is retried at the same position; any other failure reports
            // offset + done, the first byte not read.
            if (errno == EINTR) continue;
            throw systemError(errno, path, static_cast<std::int64_t>(offset + done));
        }
        // End of file: a 4096-byte read that starts 100 bytes before the end returns 100.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void pwriteFull(int fd, ByteSpan in, std::uint64_t offset, const std::string& path) {
    std::size_t done = 0;
    while (done < in.size()) {
        ssize_t n = ::pwrite(fd, in.data() + done, in.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw systemError(errno, path, static_cast<std::int64_t>(offset + done));
        }
        // A write that moves no byte would otherwise loop forever.
        if (n == 0)
            throw Error(ErrorCode::Io, "io.write-no-progress", path, static_cast<std::int64_t>(offset + done));
        done += static_cast<std::size_t>(n);
    }
}

PosixFile::PosixFile(std::string path, Mode mode) : path_(std::move(path)) {
    // O_CLOEXEC keeps the descriptor out of programs this process starts.
    fd_ = ::open(path_.c_str(), (mode == Mode::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd_ < 0) throw systemError(errno, path_);
}

PosixFile PosixFile::create(std::string path) {
    // Mode 0644 is further narrowed by the umask; O_TRUNC empties an existing file.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw systemError(errno, path);
    return PosixFile(std::move(path), fd);
}

PosixFile::~PosixFile() {
    if (fd_ >= 0) ::close(fd_);
}

PosixFile::PosixFile(PosixFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
    // The moved-from object gets -1 so its destructor closes nothing.
    other.fd_ = -1;
}

std::uint64_t PosixFile::size() const {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) throw systemError(errno, path_);
    return static_cast<std::uint64_t>(st.st_size);
}

void PosixFile::resize(std::uint64_t newSize) {
    if (::ftruncate(fd_, static_cast<off_t>(newSize)) != 0)
        throw systemError(errno, path_, static_cast<std::int64_t>(newSize));
}

void PosixFile::sync() {
    if (::fsync(fd_) != 0 && errno != EINVAL) throw systemError(errno, path_);
}

void RandomFile::resize(std::uint64_t) {
    throw Error(ErrorCode::Unsupported, "file.no-resize", path());
}

void RandomFile::readExact(std::uint64_t offset, MutableByteSpan out) const {
    std::size_t n = readAt(offset, out);
    // The offset in the Error is the first byte that was not there.
    if (n < out.size())
        throw Error(ErrorCode::Truncated, "file.truncated", path(), static_cast<std::int64_t>(offset + n));
}

namespace {

class HostFile final : public RandomFile {
public:
    explicit HostFile(PosixFile file) : file_(std::move(file)) {}
    const std::string& path() const override { return file_.path(); }
    std::uint64_t size() const override { return file_.size(); }
    std::size_t readAt(std::uint64_t offset, MutableByteSpan out) const override {
        return file_.readAt(offset, out);
    }
    void writeAt(std::uint64_t offset, ByteSpan in) override { file_.writeAt(offset, in); }
    void resize(std::uint64_t newSize) override { file_.resize(newSize); }
    // flush maps to PosixFile::sync, keeping its tolerance of EINVAL.
    void flush() override { file_.sync(); }

private:
    PosixFile file_;
};

}  // namespace

std::unique_ptr<RandomFile> PosixFile::open(std::string path, Mode mode) {
    return wrap(PosixFile(std::move(path), mode));
}

std::unique_ptr<RandomFile> PosixFile::wrap(PosixFile file) {
    return std::make_unique<HostFile>(std::move(file));
}

}  // namespace th
