#include "common/error.h"

#include <cerrno>
#include <cstring>

namespace th {

std::string systemErrorText(int err) {
    char buf[256];
    // GNU strerror_r returns a pointer that may or may not be buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return text ? std::string(text) : std::string("Error ") + std::to_string(err);
}

Error systemError(int err, const std::string& path, std::int64_t offset) {
    ErrorCode code = ErrorCode::Io;
    switch (err) {
        case ENOENT: case ENXIO: case ENODEV: code = ErrorCode::NotFound; break;
        case EACCES: case EPERM: case EROFS: code = ErrorCode::Access; break;
        case ENOSPC: case EFBIG: code = ErrorCode::NoSpace; break;
        default: break;
    }
    std::string msg = systemErrorText(err);
    if (!path.empty()) msg += ": " + path;
    return Error(code, std::move(msg), path, offset);
}

}  // namespace th
