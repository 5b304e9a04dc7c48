#include "common/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/error.h"

namespace th {

namespace {

std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A unique temporary name beside the target: the process id keeps two
// programs saving the same file from writing into one temporary file.
std::string temporaryName(const std::string& path) {
    return path + ".tmp" + std::to_string(::getpid());
}

void syncFolder(const std::string& path) {
    int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // a folder that cannot be opened cannot be synchronised either
    ::fsync(fd);
    ::close(fd);
}

// The file a replacing save writes: a symbolic link is followed, so that the
// link stays and the file it names is replaced. An existing target that is
// not a regular file (a device node, a folder) is never replaced: renaming
// over /dev/full would put a plain file in the device's place.
std::string replaceTarget(const std::string& path) {
    std::string target = path;
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
        if (!ec) target = resolved.string();
    }
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw Error(ErrorCode::Invalid, "file.not-regular", path);
    return target;
}

enum class Commit { Replace, CreateOnly };

void save(const std::string& path, const std::function<void(RandomFile&)>& write, Commit how,
          Durability durability = Durability::Durable) {
    const std::string target = how == Commit::Replace ? replaceTarget(path) : path;
    const std::string tmp = temporaryName(target);
    try {
        auto file = PosixFile::wrap(PosixFile::create(tmp));
        write(*file);
        if (durability == Durability::Durable) file->flush();
    } catch (Error& e) {
        ::unlink(tmp.c_str());
        // The user knows the file being saved, not its temporary twin.
        if (e.path() == tmp) e.withPath(path);
        throw;
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    if (how == Commit::Replace) {
        if (::rename(tmp.c_str(), target.c_str()) != 0) {
            int err = errno;
            ::unlink(tmp.c_str());
            throw systemError(err, path);
        }
    } else {
        // link() fails with EEXIST instead of replacing an existing file.
        int rc = ::link(tmp.c_str(), target.c_str());
        int err = errno;
        ::unlink(tmp.c_str());
        if (rc != 0) {
            if (err == EEXIST) throw Error(ErrorCode::Invalid, "file.exists", path);
            throw systemError(err, path);
        }
    }
    if (durability == Durability::Durable) syncFolder(target);
}

}  // namespace

void saveAtomically(const std::string& path, const std::function<void(RandomFile&)>& write,
                    Durability durability) {
    save(path, write, Commit::Replace, durability);
}

void saveAtomically(const std::string& path, ByteSpan bytes) {
    save(path, [&](RandomFile& f) { f.writeAt(0, bytes); }, Commit::Replace);
}

void createAtomically(const std::string& path, ByteSpan bytes) {
    save(path, [&](RandomFile& f) { f.writeAt(0, bytes); }, Commit::CreateOnly);
}

}  // namespace th
