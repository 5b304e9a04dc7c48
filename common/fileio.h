#pragma once
// Positioned reads and writes on a file descriptor that go on until every
// byte is transferred: a short write or a failed call is an Error naming
// the path and the byte position.
#include <cstdint>
#include <memory>
#include <string>

#include "common/bytes.h"

namespace th {

// Reads up to out.size() bytes at `offset`; returns how many were read,
// fewer only at the end of the file.
std::size_t preadFull(int fd, MutableByteSpan out, std::uint64_t offset, const std::string& path);

// Writes every byte of `in` at `offset`.
void pwriteFull(int fd, ByteSpan in, std::uint64_t offset, const std::string& path);

// The one interface of a file the program reads and writes at positions: a
// card's device node or image, a file of the card's file system, a database
// file. Tests put fault-injecting wrappers around it.
class RandomFile {
public:
    virtual ~RandomFile() = default;
    // The path shown to the user.
    virtual const std::string& path() const = 0;
    virtual std::uint64_t size() const = 0;
    // Reads up to out.size() bytes at `offset`; returns how many were read,
    // fewer only at the end of the file.
    virtual std::size_t readAt(std::uint64_t offset, MutableByteSpan out) const = 0;
    // Writes every byte of `in` at `offset`, or throws.
    virtual void writeAt(std::uint64_t offset, ByteSpan in) = 0;
    // Sets the length; new bytes read as zero. Error(Unsupported) where the
    // file cannot change its length.
    virtual void resize(std::uint64_t newSize);
    // Makes what was written durable.
    virtual void flush() = 0;

    // Reads exactly out.size() bytes; Error(Truncated) when the file ends first.
    void readExact(std::uint64_t offset, MutableByteSpan out) const;
};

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

    // The same file behind the RandomFile interface.
    static std::unique_ptr<RandomFile> open(std::string path, Mode mode);
    static std::unique_ptr<RandomFile> wrap(PosixFile file);

private:
    PosixFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_;
};

}  // namespace th
