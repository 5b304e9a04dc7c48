#pragma once
// The one error type of the core: a code that callers branch on, a key that
// names the fault exactly, and the context the user's message is built from
// (the file or device, the byte offset, the sector, the offending value, the
// system's error number). The core holds no interface text: what() is a
// plain technical line for logs and tests; the service layer's messages turn
// the key and its context into the text the user reads.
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
    Busy,         // the file or device is in use by another program
};

// ASCII name of a code ("io", "not-found", ...), for logs and thtool.
const char* codeName(ErrorCode code) noexcept;

class Error : public std::runtime_error {
public:
    // `key` names the fault in dotted ASCII ("exfat.boot-signature",
    // "time.bad-date"); "system" for a failed system call (see sysErrno).
    Error(ErrorCode code, std::string key, std::string path = {}, std::int64_t offset = -1);

    ErrorCode code() const noexcept { return code_; }
    const std::string& key() const noexcept { return key_; }
    const std::string& path() const noexcept { return path_; }
    // Byte offset in the file or device, -1 when it does not apply.
    std::int64_t offset() const noexcept { return offset_; }
    // Sector number on the card, -1 when it does not apply.
    std::int64_t sector() const noexcept { return sector_; }
    // The offending value as text (a date, a number, a logger number), or
    // a second detail the message needs; empty when none.
    const std::string& value() const noexcept { return value_; }
    // errno of a failed system call, 0 otherwise.
    int sysErrno() const noexcept { return errno_; }

    Error& withValue(std::string v);
    Error& withSector(std::int64_t s);
    Error& withErrno(int e);
    Error& withPath(std::string p);

    const char* what() const noexcept override { return what_.c_str(); }

private:
    void describe();

    ErrorCode code_;
    std::string key_;
    std::string path_;
    std::int64_t offset_;
    std::int64_t sector_ = -1;
    std::string value_;
    int errno_ = 0;
    std::string what_;
};

// The C library's text for errno (English: the program keeps the "C"
// message locale; the service layer's messages give the Russian texts).
std::string systemErrorText(int err);

// An Error with key "system" built from errno after a failed system call;
// the code follows errno (NotFound, Access, NoSpace, Busy, else Io).
Error systemError(int err, const std::string& path, std::int64_t offset = -1);

}  // namespace th
