#include "card/cardfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace th::card {
namespace {

class HostFile final : public RandomAccessFile {
public:
    HostFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~HostFile() override { ::close(fd_); }

    const std::string& name() const override { return path_; }

    std::uint64_t size() const override {
        struct stat st{};
        if (::fstat(fd_, &st) != 0) throw systemError(errno, path_);
        return static_cast<std::uint64_t>(st.st_size);
    }

    std::size_t readAt(std::uint64_t offset, MutableByteSpan out) const override {
        std::size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                                static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw systemError(errno, path_, static_cast<std::int64_t>(offset + done));
            }
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

    void writeAt(std::uint64_t offset, ByteSpan in) override {
        if (offset + in.size() > size())
            throw Error(ErrorCode::Range, "запись за концом файла " + path_, path_,
                        static_cast<std::int64_t>(offset));
        std::size_t done = 0;
        while (done < in.size()) {
            ssize_t n = ::pwrite(fd_, in.data() + done, in.size() - done,
                                 static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw systemError(errno, path_, static_cast<std::int64_t>(offset + done));
            }
            done += static_cast<std::size_t>(n);
        }
    }

    void flush() override {
        if (::fsync(fd_) != 0) throw systemError(errno, path_);
    }

private:
    std::string path_;
    int fd_;
};

}  // namespace

std::unique_ptr<RandomAccessFile> openHostFile(const std::string& path, bool writable) {
    int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) throw systemError(errno, path);
    return std::make_unique<HostFile>(path, fd);
}

}  // namespace th::card
