/*
 * Opens a card's device node or image file as a BlockDevice whose size is fixed at the moment it
 * is opened. For a regular file, the size is the length reported by fstat. For a block device
 * node, it is asked from the kernel with BLKGETSIZE64, because fstat does not report the medium's
 * size there. FdDevice owns the PosixFile and forwards positioned reads, writes and flushes to it.
 */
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
    FdDevice(PosixFile file, std::uint64_t size, bool writable)
        : file_(std::move(file)), size_(size), writable_(writable) {}

    const std::string& path() const override { return file_.path(); }
    std::uint64_t size() const override { return size_; }
    bool writable() const override { return writable_; }

    std::size_t readAt(std::uint64_t offset, MutableByteSpan out) const override {
        return file_.readAt(offset, out);
    }
    void writeAt(std::uint64_t offset, ByteSpan in) override { file_.writeAt(offset, in); }
    void flush() override { file_.sync(); }

private:
    PosixFile file_;
    std::uint64_t size_;
    // Records whether the file was opened read-write, as reported by writable().
    bool writable_;
};

}  // namespace

std::unique_ptr<BlockDevice> openBlockDevice(const std::string& path, bool writable) {
    PosixFile file(path, writable ? PosixFile::Mode::ReadWrite : PosixFile::Mode::Read);
    struct stat st{};
    if (::fstat(file.fd(), &st) != 0) throw systemError(errno, path);
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // The ioctl replaces size only for block device nodes. A failure of either fstat or the ioctl
    // throws with the errno and the path.
    if (S_ISBLK(st.st_mode) && ::ioctl(file.fd(), BLKGETSIZE64, &size) != 0) throw systemError(errno, path);
    return std::make_unique<FdDevice>(std::move(file), size, writable);
}

}  // namespace th::card
