#pragma once
// The one error type of the core: a code that tests check, the file or device
// concerned, a byte offset where it matters, and the message the user reads.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace th {

enum class ErrorCode {
    Io,           // a read or write of a file or device failed or came short
    NotFound,     // a file, folder or device does not exist
    Access,       // permission denied
    Format,       // the bytes are not of the expected format (damaged, foreign)
    Truncated,    // the data ends before a structure does
    Range,        // a number or position outside what is allowed
    Convert,      // a text is not a number or a date
    Invalid,      // bad input from the user or a caller
    NoSpace,      // the file system or medium is full
    Aborted,      // the user stopped the operation
    Unsupported,  // a case this program does not handle
};

class Error : public std::runtime_error {
public:
    Error(ErrorCode code, std::string message, std::string path = {},
          std::int64_t offset = -1)
        : std::runtime_error(std::move(message)), code_(code),
          path_(std::move(path)), offset_(offset) {}

    ErrorCode code() const noexcept { return code_; }
    const std::string& path() const noexcept { return path_; }
    // Byte offset in the file or device, -1 when it does not apply.
    std::int64_t offset() const noexcept { return offset_; }

private:
    ErrorCode code_;
    std::string path_;
    std::int64_t offset_;
};

// The text of the platform's own message for errno, in Russian where the C
// library has it, as a file error box shows it.
std::string systemErrorText(int err);

// An Error built from errno after a failed system call.
Error systemError(int err, const std::string& path, std::int64_t offset = -1);

}  // namespace th
