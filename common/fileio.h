#pragma once
// Positioned reads and writes on a file descriptor that go on until every
// byte is transferred: a short write or a failed call is an Error naming
// the path and the byte position.
#include <cstdint>
#include <string>

#include "common/bytes.h"

namespace th {

// Reads up to out.size() bytes at `offset`; returns how many were read,
// fewer only at the end of the file.
std::size_t preadFull(int fd, MutableByteSpan out, std::uint64_t offset, const std::string& path);

// Writes every byte of `in` at `offset`.
void pwriteFull(int fd, ByteSpan in, std::uint64_t offset, const std::string& path);

// An open file or device node with its path, closed with the object. Every
// failure is an Error with the platform's message.
class PosixFile {
public:
    enum class Mode { Read, ReadWrite };
    // Opens an existing file.
    PosixFile(std::string path, Mode mode);
    // Creates the file (or empties it) for reading and writing.
    static PosixFile create(std::string path);
    ~PosixFile();
    PosixFile(PosixFile&& other) noexcept;
    PosixFile& operator=(PosixFile&&) = delete;
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    std::uint64_t size() const;
    std::size_t readAt(std::uint64_t offset, MutableByteSpan out) const {
        return preadFull(fd_, out, offset, path_);
    }
    void writeAt(std::uint64_t offset, ByteSpan in) { pwriteFull(fd_, in, offset, path_); }
    // New bytes read as zero and take no disk space.
    void resize(std::uint64_t newSize);
    // Makes what was written durable; a device that cannot be synchronised
    // (EINVAL) counts as synchronised.
    void sync();

private:
    PosixFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_;
};

}  // namespace th
