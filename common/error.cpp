/*
 * Maps error codes to their ASCII names and turns errno values into Errors. Each Error keeps its
 * what() text current by rebuilding it in describe() after the constructor and after every with*
 * setter. The runtime_error base is given an empty message, and what() returns the rebuilt text
 * instead.
 */
#include "common/error.h"

#include <cerrno>
#include <cstring>

namespace th {

const char* codeName(ErrorCode code) noexcept {
    switch (code) {
        case ErrorCode::Io: return "io";
        case ErrorCode::NotFound: return "not-found";
        case ErrorCode::Access: return "access";
        case ErrorCode::Format: return "format";
        case ErrorCode::Truncated: return "truncated";
        case ErrorCode::Range: return "range";
        case ErrorCode::Convert: return "convert";
        case ErrorCode::Invalid: return "invalid";
        case ErrorCode::NoSpace: return "no-space";
        case ErrorCode::Aborted: return "aborted";
        case ErrorCode::Unsupported: return "unsupported";
        case ErrorCode::Busy: return "busy";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

Error::Error(ErrorCode code, std::string key, std::string path, std::int64_t offset)
    : std::runtime_error(std::string()), code_(code), key_(std::move(key)), path_(std::move(path)),
      offset_(offset) {
    describe();
}

Error& Error::withValue(std::string v) {
    value_ = std::move(v);
    describe();
    return *this;
}

Error& Error::withSector(std::int64_t s) {
    sector_ = s;
    describe();
    return *this;
}

Error& Error::withErrno(int e) {
    errno_ = e;
    describe();
    return *this;
}

Error& Error::withPath(std::string p) {
    path_ = std::move(p);
    describe();
    return *this;
}

void Error::describe() {
    // A system error reads as the C library's text plus the path, with no key, value, sector or
    // offset.
    if (errno_ != 0 && key_ == "system") {
        what_ = systemErrorText(errno_);
        if (!path_.empty()) what_ += ": " + path_;
        return;
    }
    what_ = key_;
    // A key that is a finished text (not a dotted name) stands alone.
    for (char c : key_)
        if (static_cast<unsigned char>(c) >= 0x80) return;
    // Example: key time.bad-date with value 31.02 and offset 12 gives time.bad-date '31.02' @12.
    if (!value_.empty()) what_ += " '" + value_ + "'";
    if (errno_ != 0) what_ += ": " + systemErrorText(errno_);
    if (!path_.empty()) what_ += ": " + path_;
    if (sector_ >= 0) what_ += " sector " + std::to_string(sector_);
    if (offset_ >= 0) what_ += " @" + std::to_string(offset_);
}

std::string systemErrorText(int err) {
    char buf[256];
    // GNU strerror_r returns a pointer that may or may not be buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return text ? std::string(text) : std::string("Error ") + std::to_string(err);
}

Error systemError(int err, const std::string& path, std::int64_t offset) {
    ErrorCode code = ErrorCode::Io;
    // Example: ENOSPC gives NoSpace, while an errno not listed here, such as EIO, stays Io.
    switch (err) {
        case ENOENT: case ENXIO: case ENODEV: code = ErrorCode::NotFound; break;
        case EACCES: case EPERM: case EROFS: code = ErrorCode::Access; break;
        case ENOSPC: case EFBIG: case EDQUOT: code = ErrorCode::NoSpace; break;
        case EBUSY: case ETXTBSY: case EWOULDBLOCK: code = ErrorCode::Busy; break;
        default: break;
    }
    Error e(code, "system", path, offset);
    e.withErrno(err);
    return e;
}

}  // namespace th
