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

}  // namespace th
