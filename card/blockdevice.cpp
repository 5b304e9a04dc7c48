#include "card/blockdevice.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/fileio.h"

namespace th::card {
namespace {

class FdDevice final : public BlockDevice {
public:
    FdDevice(std::string path, int fd, std::uint64_t size, bool writable)
        : path_(std::move(path)), fd_(fd), size_(size), writable_(writable) {}
    ~FdDevice() override { ::close(fd_); }

    const std::string& path() const override { return path_; }
    std::uint64_t sizeBytes() const override { return size_; }
    bool writable() const override { return writable_; }

    void readAt(std::uint64_t offset, MutableByteSpan out) const override {
        if (preadFull(fd_, out, offset, path_) < out.size())
            throw Error(ErrorCode::Truncated, "чтение за концом носителя: " + path_, path_,
                        static_cast<std::int64_t>(offset));
    }

    void writeAt(std::uint64_t offset, ByteSpan in) override {
        pwriteFull(fd_, in, offset, path_);
    }

    void flush() override {
        if (::fsync(fd_) != 0 && errno != EINVAL) throw systemError(errno, path_);
    }

private:
    std::string path_;
    int fd_;
    std::uint64_t size_;
    bool writable_;
};

}  // namespace

std::unique_ptr<BlockDevice> openBlockDevice(const std::string& path, bool writable) {
    int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) throw systemError(errno, path);
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        throw systemError(e, path);
    }
    std::uint64_t size = 0;
    if (S_ISBLK(st.st_mode)) {
        if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
            int e = errno;
            ::close(fd);
            throw systemError(e, path);
        }
    } else {
        size = static_cast<std::uint64_t>(st.st_size);
    }
    return std::make_unique<FdDevice>(path, fd, size, writable);
}

}  // namespace th::card
