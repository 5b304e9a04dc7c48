#include "database/dbfile.h"

#include <sys/stat.h>

namespace th::db {

std::unique_ptr<RandomFile> openDbFile(const std::string& path, DbOpenMode mode) {
    return PosixFile::open(path, mode == DbOpenMode::ReadWrite ? PosixFile::Mode::ReadWrite : PosixFile::Mode::Read);
}

bool fileExists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace th::db
