#pragma once
// Positioned access to a database file on the host's file system. Writes may
// go past the end; growth goes through resize so that the empty slots stay
// holes of the file system instead of written zeros.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/bytes.h"

namespace th::db {

class DbFile {
public:
    virtual ~DbFile() = default;
    virtual const std::string& path() const = 0;
    virtual std::uint64_t size() const = 0;
    // Reads up to out.size() bytes; fewer only at the end of the file.
    virtual std::size_t readAt(std::uint64_t offset, MutableByteSpan out) const = 0;
    // Writes every byte or throws.
    virtual void writeAt(std::uint64_t offset, ByteSpan in) = 0;
    // Sets the length; new bytes read as zero and take no disk space.
    virtual void resize(std::uint64_t newSize) = 0;
    // Makes what was written durable.
    virtual void flush() = 0;
};

enum class DbOpenMode { Read, ReadWrite };

// Opens an existing file; throws Error with the platform's message.
std::unique_ptr<DbFile> openDbFile(const std::string& path, DbOpenMode mode);

// How the transfer opens database files; tests put wrappers around them.
using DbFileOpener = std::function<std::unique_ptr<DbFile>(const std::string& path, DbOpenMode)>;

// Writes `bytes` as the whole content of `path`, replacing a file of that
// name only once the new content is complete and durable (temporary file,
// flush, rename).
void writeWholeFile(const std::string& path, ByteSpan bytes);

bool fileExists(const std::string& path);

}  // namespace th::db
