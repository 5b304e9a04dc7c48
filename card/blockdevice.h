#pragma once
// Raw access to a card: positioned 512-byte sector reads and writes with
// 64-bit byte positions, on a block device node or a card image file.
#include <cstdint>
#include <memory>
#include <string>

#include "card/layout.h"
#include "common/bytes.h"

namespace th::card {


class BlockDevice {
public:
    virtual ~BlockDevice() = default;
    // The device node or image file.
    virtual const std::string& path() const = 0;
    // Size of the medium in bytes.
    virtual std::uint64_t sizeBytes() const = 0;
    std::uint64_t sectorCount() const { return sizeBytes() / kSectorSize; }
    virtual bool writable() const = 0;
    // Reads `out.size()` bytes at byte position `offset`; throws Error (Io,
    // Truncated past the end) unless every byte was read.
    virtual void readAt(std::uint64_t offset, MutableByteSpan out) const = 0;
    // Writes every byte of `in` at `offset`; a short write is an Error.
    virtual void writeAt(std::uint64_t offset, ByteSpan in) = 0;
    // Makes what was written durable (fsync).
    virtual void flush() = 0;

    void readSector(std::uint64_t sector, MutableByteSpan out512) const {
        readAt(sector * kSectorSize, out512.first(kSectorSize));
    }
    void writeSector(std::uint64_t sector, ByteSpan in512) {
        writeAt(sector * kSectorSize, in512.first(kSectorSize));
    }
};

// Opens a device node or an image file; throws Error with the platform's
// message (code Access for permissions, NotFound when missing).
std::unique_ptr<BlockDevice> openBlockDevice(const std::string& path, bool writable);

}  // namespace th::card
