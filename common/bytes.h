/*
 * Every reader and writer goes through checkBounds, then readLE/readBE or writeLE/writeBE. These
 * move n bytes (1 to 8) one at a time through a uint64_t, and the fixed-width helpers only choose
 * n and cast the result. The signed readers reinterpret the unsigned value, so a 16-bit 0xFFFF
 * read by les16 gives -1.
 */
#pragma once
// Explicit little- and big-endian readers and writers over byte spans.
// Every access is bounds-checked; a read past the end throws
// Error(ErrorCode::Truncated) naming the offset.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/error.h"

namespace th {

using ByteSpan = std::span<const std::uint8_t>;
using MutableByteSpan = std::span<std::uint8_t>;

// Tests off first so that size - off cannot wrap: with size 4, off 2 and n 3, 3 > 2 throws, while
// off equal to size with n 0 passes. The Error's offset is off, and the writers raise this same
// Truncated error.
inline void checkBounds(std::size_t size, std::size_t off, std::size_t n) {
    if (off > size || n > size - off)
        throw Error(ErrorCode::Truncated,
                    "read of " + std::to_string(n) + " bytes at offset " +
                        std::to_string(off) + " past the end (" +
                        std::to_string(size) + " bytes)",
                    {}, static_cast<std::int64_t>(off));
}

inline std::uint64_t readLE(ByteSpan b, std::size_t off, std::size_t n) {
    checkBounds(b.size(), off, n);
    std::uint64_t v = 0;
    // Walks from the last byte to the first so the first byte ends up lowest: bytes 01 02 give
    // 0x0201.
    for (std::size_t i = n; i-- > 0;) v = (v << 8) | b[off + i];
    return v;
}

inline std::uint64_t readBE(ByteSpan b, std::size_t off, std::size_t n) {
    checkBounds(b.size(), off, n);
    std::uint64_t v = 0;
    // The first byte ends up highest: bytes 01 02 give 0x0102, and six bytes fill the low 48 bits
    // for be48.
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[off + i];
    return v;
}

inline std::uint8_t le8(ByteSpan b, std::size_t off) { return static_cast<std::uint8_t>(readLE(b, off, 1)); }
inline std::uint16_t le16(ByteSpan b, std::size_t off) { return static_cast<std::uint16_t>(readLE(b, off, 2)); }
inline std::uint32_t le32(ByteSpan b, std::size_t off) { return static_cast<std::uint32_t>(readLE(b, off, 4)); }
inline std::uint64_t le64(ByteSpan b, std::size_t off) { return readLE(b, off, 8); }
inline std::int16_t les16(ByteSpan b, std::size_t off) { return static_cast<std::int16_t>(le16(b, off)); }
inline std::int32_t les32(ByteSpan b, std::size_t off) { return static_cast<std::int32_t>(le32(b, off)); }
inline std::int64_t les64(ByteSpan b, std::size_t off) { return static_cast<std::int64_t>(le64(b, off)); }

inline std::uint16_t be16(ByteSpan b, std::size_t off) { return static_cast<std::uint16_t>(readBE(b, off, 2)); }
inline std::uint32_t be32(ByteSpan b, std::size_t off) { return static_cast<std::uint32_t>(readBE(b, off, 4)); }
// The card's 6-byte big-endian records and stamps.
inline std::uint64_t be48(ByteSpan b, std::size_t off) { return readBE(b, off, 6); }

inline void writeLE(MutableByteSpan b, std::size_t off, std::size_t n, std::uint64_t v) {
    checkBounds(b.size(), off, n);
    // Stores the low byte first and shifts right; any bits of v beyond n bytes are dropped without
    // error.
    for (std::size_t i = 0; i < n; ++i) { b[off + i] = static_cast<std::uint8_t>(v); v >>= 8; }
}

inline void writeBE(MutableByteSpan b, std::size_t off, std::size_t n, std::uint64_t v) {
    checkBounds(b.size(), off, n);
    // Fills from the last byte backwards, so the low byte of v lands at off + n - 1; putBE48 keeps
    // only the low six bytes of its value.
    for (std::size_t i = n; i-- > 0;) { b[off + i] = static_cast<std::uint8_t>(v); v >>= 8; }
}

inline void putLE16(MutableByteSpan b, std::size_t off, std::uint16_t v) { writeLE(b, off, 2, v); }
inline void putLE32(MutableByteSpan b, std::size_t off, std::uint32_t v) { writeLE(b, off, 4, v); }
inline void putLE64(MutableByteSpan b, std::size_t off, std::uint64_t v) { writeLE(b, off, 8, v); }
inline void putBE16(MutableByteSpan b, std::size_t off, std::uint16_t v) { writeBE(b, off, 2, v); }
inline void putBE32(MutableByteSpan b, std::size_t off, std::uint32_t v) { writeBE(b, off, 4, v); }
inline void putBE48(MutableByteSpan b, std::size_t off, std::uint64_t v) { writeBE(b, off, 6, v); }

// IEEE double stored little-endian (the date values of database headers).
double leDouble(ByteSpan b, std::size_t off);
void putLEDouble(MutableByteSpan b, std::size_t off, double v);

}  // namespace th
