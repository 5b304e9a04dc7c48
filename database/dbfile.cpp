/*
 * Opens database files, replaces a whole file atomically, and checks for a regular file.
 */
#include "database/dbfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/error.h"
#include "common/atomicfile.h"
#include "common/fileio.h"

namespace th::db {

std::unique_ptr<RandomFile> openDbFile(const std::string& path, DbOpenMode mode) {
    return PosixFile::open(path, mode == DbOpenMode::ReadWrite ? PosixFile::Mode::ReadWrite : PosixFile::Mode::Read);
}

void writeWholeFile(const std::string& path, ByteSpan bytes) { saveAtomically(path, bytes); }

bool fileExists(const std::string& path) {
    struct stat st{};
    // stat follows symbolic links; folders and devices do not count.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace th::db
