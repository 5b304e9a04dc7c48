#pragma once
// A file of the card's file system opened for positioned reads and writes:
// a file below a mount point, or a file of an unmounted volume reached
// through the program's own exFAT layer. Both give the same bytes as the raw
// sectors they occupy.
#include <cstdint>
#include <memory>
#include <string>

#include "common/bytes.h"

namespace th::card {

class RandomAccessFile {
public:
    virtual ~RandomAccessFile() = default;
    // The path shown to the user (mount point path, or image path + ":/" + name).
    virtual const std::string& name() const = 0;
    virtual std::uint64_t size() const = 0;
    // Reads up to out.size() bytes at `offset`; returns how many were read,
    // fewer only at the end of the file. Throws Error on an I/O failure.
    virtual std::size_t readAt(std::uint64_t offset, MutableByteSpan out) const = 0;
    // Writes every byte inside the file's current size; throws Error otherwise.
    virtual void writeAt(std::uint64_t offset, ByteSpan in) = 0;
    // Makes what was written durable.
    virtual void flush() = 0;
};

// A plain file of the host's file systems.
std::unique_ptr<RandomAccessFile> openHostFile(const std::string& path, bool writable);

}  // namespace th::card
