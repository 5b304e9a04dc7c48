#include "database/dbfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/error.h"
#include "common/fileio.h"

namespace th::db {
namespace {

class HostDbFile final : public DbFile {
public:
    explicit HostDbFile(PosixFile file) : file_(std::move(file)) {}

    const std::string& path() const override { return file_.path(); }
    std::uint64_t size() const override { return file_.size(); }
    std::size_t readAt(std::uint64_t offset, MutableByteSpan out) const override {
        return file_.readAt(offset, out);
    }
    void writeAt(std::uint64_t offset, ByteSpan in) override { file_.writeAt(offset, in); }
    void resize(std::uint64_t newSize) override { file_.resize(newSize); }
    void flush() override { file_.sync(); }

private:
    PosixFile file_;
};

}  // namespace

std::unique_ptr<DbFile> openDbFile(const std::string& path, DbOpenMode mode) {
    return std::make_unique<HostDbFile>(
        PosixFile(path, mode == DbOpenMode::ReadWrite ? PosixFile::Mode::ReadWrite : PosixFile::Mode::Read));
}

void writeWholeFile(const std::string& path, ByteSpan bytes) {
    const std::string tmp = path + ".tmp";
    {
        PosixFile file = PosixFile::create(tmp);
        try {
            file.writeAt(0, bytes);
            file.sync();
        } catch (...) {
            ::unlink(tmp.c_str());
            throw;
        }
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
