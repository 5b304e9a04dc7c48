#pragma once
// Positioned access to a database file on the host's file system. Writes may
// go past the end; growth goes through resize so that the empty slots stay
// holes of the file system instead of written zeros.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/bytes.h"
#include "common/fileio.h"

namespace th::db {


enum class DbOpenMode { Read, ReadWrite };

// Opens an existing file; throws Error with the platform's message.
std::unique_ptr<RandomFile> openDbFile(const std::string& path, DbOpenMode mode);

// How the transfer opens database files; tests put wrappers around them.
using DbFileOpener = std::function<std::unique_ptr<RandomFile>(const std::string& path, DbOpenMode)>;

// Writes `bytes` as the whole content of `path`, replacing a file of that
// name only once the new content is complete and durable (temporary file,
// flush, rename).
void writeWholeFile(const std::string& path, ByteSpan bytes);

bool fileExists(const std::string& path);

}  // namespace th::db
