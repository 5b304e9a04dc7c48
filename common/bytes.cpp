/*
 * Reads and writes IEEE doubles by reinterpreting the bits of the 64-bit little-endian helpers.
 */
#include "common/bytes.h"

#include <bit>

namespace th {

double leDouble(ByteSpan b, std::size_t off) {
    return std::bit_cast<double>(le64(b, off));
}

void putLEDouble(MutableByteSpan b, std::size_t off, double v) {
    putLE64(b, off, std::bit_cast<std::uint64_t>(v));
}

}  // namespace th
