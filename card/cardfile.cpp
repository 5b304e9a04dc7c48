/*
 * Gives a medium's files through one CardFileSystem interface, in two ways. When the medium has a
 * mount point, names resolve to paths below it and go through POSIX calls. FixedLengthFile wraps
 * such a host file so writes cannot extend it, and HostWriter streams a new file with write() and
 * makes it durable with fsync in finish(). Otherwise, the device is opened through the given
 * opener and mounted as an ExfatVolume, and every call is forwarded to that volume, which the
 * files and writers handed out keep alive through shared pointers. firstSectorOf gives an answer
 * only on the exFAT path, where it checks that the file's clusters are consecutive.
 */
#include "card/cardfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "card/blockdevice.h"
#include "card/exfat.h"
#include "common/fileio.h"

namespace th::card {
namespace {

// A file of a mounted card: the host file, kept to its length. The card's
// files never grow: a write past the end is refused.
class FixedLengthFile final : public RandomFile {
public:
    explicit FixedLengthFile(std::unique_ptr<RandomFile> file) : file_(std::move(file)) {}

    const std::string& path() const override { return file_->path(); }
    std::uint64_t size() const override { return file_->size(); }
    std::size_t readAt(std::uint64_t offset, MutableByteSpan out) const override {
        return file_->readAt(offset, out);
    }
    // A write must end at or before the current size. For example, with size 1000, offset 990 and
    // 10 bytes passes, while 11 bytes throws Range with the offset.
    void writeAt(std::uint64_t offset, ByteSpan in) override {
        if (offset + in.size() > size())
            throw Error(ErrorCode::Range, "card.write-past-end", path(), static_cast<std::int64_t>(offset));
        file_->writeAt(offset, in);
    }
    void flush() override { file_->flush(); }

private:
    std::unique_ptr<RandomFile> file_;
};

}  // namespace

// Opened read-write or read-only according to `writable`. The returned wrapper refuses any write
// beyond the file's end.
std::unique_ptr<RandomFile> openHostFile(const std::string& path, bool writable) {
    return std::make_unique<FixedLengthFile>(
        PosixFile::open(path, writable ? PosixFile::Mode::ReadWrite : PosixFile::Mode::Read));
}

namespace {

// A new file of a mounted file system, written in pieces.
class HostWriter final : public SequentialFileWriter {
public:
    HostWriter(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~HostWriter() override {
        if (fd_ >= 0) ::close(fd_);
    }
    // Loops because write() may accept fewer bytes than asked, and EINTR retries the same piece.
    // On any error, the reported offset is where the failed write began in the file, written_ +
    // done.
    void append(ByteSpan data) override {
        std::size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                int e = errno;
                // A full file system becomes NoSpace, with the path also attached as the error's
                // value. Every other errno goes through systemError.
                if (e == ENOSPC)
                    throw Error(ErrorCode::NoSpace, "card.file-no-space", path_,
                                static_cast<std::int64_t>(written_ + done))
                        .withValue(path_);
                throw systemError(e, path_, static_cast<std::int64_t>(written_ + done));
            }
            done += static_cast<std::size_t>(n);
        }
        // written_ grows only after the whole piece is written. On an exception, it counts only
        // the bytes of earlier pieces.
        written_ += done;
    }
    std::uint64_t written() const override { return written_; }
    // Must come after the last append. fd_ is cleared before close, so the destructor does not
    // close the descriptor again, even when close itself fails.
    void finish() override {
        if (::fsync(fd_) != 0) throw systemError(errno, path_);
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw systemError(errno, path_);
    }

private:
    std::string path_;
    int fd_;
    std::uint64_t written_ = 0;
};

class MountedFileSystem final : public CardFileSystem {
public:
    explicit MountedFileSystem(std::string root) : root_(std::move(root)) {}
    // Errors from the host file system give false instead of throwing, and so does a name that is
    // a directory.
    bool exists(const std::string& name) override {
        std::error_code ec;
        return std::filesystem::is_regular_file(path(name), ec);
    }
    std::unique_ptr<RandomFile> open(const std::string& name, bool writable) override {
        return openHostFile(path(name), writable);
    }
    void remove(const std::string& name) override {
        if (::unlink(path(name).c_str()) != 0) throw systemError(errno, path(name));
    }
    // f_blocks and f_bavail count in units of f_frsize. f_bavail is the space left to unprivileged
    // users, which can be less than the free total. Each call asks statvfs afresh.
    std::uint64_t totalBytes() override { return stat().f_blocks * stat().f_frsize; }
    std::uint64_t freeBytes() override { return stat().f_bavail * stat().f_frsize; }
    // O_TRUNC empties an existing file of the same name, so the new data replaces it. The file is
    // created with mode 0644, subject to the umask.
    std::unique_ptr<SequentialFileWriter> create(const std::string& name, std::uint64_t) override {
        std::string p = path(name);
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw systemError(errno, p);
        return std::make_unique<HostWriter>(p, fd);
    }
    // A mounted file system gives no way here to learn where a file lies on the medium, so the
    // answer is always nullopt.
    std::optional<std::uint64_t> firstSectorOf(const std::string&) override { return std::nullopt; }

private:
    // Names are joined to the mount point unchanged and no case folding is done here, so lookups
    // follow the host file system's rules.
    std::string path(const std::string& name) const { return root_ + "/" + name; }
    struct statvfs stat() const {
        struct statvfs st{};
        if (::statvfs(root_.c_str(), &st) != 0) throw systemError(errno, root_);
        return st;
    }
    std::string root_;
};

class ExfatFileSystem final : public CardFileSystem {
public:
    explicit ExfatFileSystem(std::shared_ptr<ExfatVolume> vol) : vol_(std::move(vol)) {}
    // A directory found under the name counts as absent.
    bool exists(const std::string& name) override {
        auto f = vol_->find(name);
        return f && !f->isDirectory();
    }
    std::unique_ptr<RandomFile> open(const std::string& name, bool writable) override {
        return vol_->openFile(name, writable);
    }
    void remove(const std::string& name) override { vol_->remove(name); }
    std::uint64_t totalBytes() override { return vol_->totalBytes(); }
    std::uint64_t freeBytes() override { return vol_->freeBytes(); }
    std::unique_ptr<SequentialFileWriter> create(const std::string& name, std::uint64_t maxBytes) override {
        return vol_->createContiguous(name, maxBytes);
    }
    // An empty file has no cluster, so it gives nullopt. For a FAT chain, clusters 7, 8, 9 pass,
    // while 7, 9, 10 give nullopt at 9. The result is the first cluster's byte position divided by
    // kSectorSize.
    std::optional<std::uint64_t> firstSectorOf(const std::string& name) override {
        auto f = vol_->find(name);
        if (!f || f->dataLength == 0) return std::nullopt;
        if (!f->noFatChain) {
            // A chained file counts as contiguous when its chain does not jump.
            auto chain = vol_->clusterChain(f->firstCluster, f->dataLength, false);
            for (std::size_t i = 1; i < chain.size(); ++i)
                if (chain[i] != chain[i - 1] + 1) return std::nullopt;
        }
        return vol_->clusterPos(f->firstCluster) / kSectorSize;
    }

private:
    std::shared_ptr<ExfatVolume> vol_;
};

}  // namespace

// A mount point takes precedence over the device path. Only the unmounted case opens the device,
// through the caller's opener, and mounting throws when the volume fails the exFAT checks.
std::unique_ptr<CardFileSystem> openCardFileSystem(const Medium& m, bool writable, const DeviceOpener& open) {
    if (!m.mountPoint.empty()) return std::make_unique<MountedFileSystem>(m.mountPoint);
    std::shared_ptr<BlockDevice> dev = open(m.devicePath, writable);
    return std::make_unique<ExfatFileSystem>(ExfatVolume::mount(std::move(dev)));
}

// The file system object is temporary. An exFAT file keeps its volume alive through its own shared
// pointer, so it outlives this call.
std::unique_ptr<RandomFile> openCardFile(const Medium& m, const std::string& name, bool writable) {
    return openCardFileSystem(m, writable)->open(name, writable);
}

// The unmounted form matches the path that ExfatFile reports: device path + ":/" + name.
std::string cardFilePath(const Medium& m, const std::string& name) {
    if (!m.mountPoint.empty()) return m.mountPoint + "/" + name;
    return m.devicePath + ":/" + name;
}

}  // namespace th::card
