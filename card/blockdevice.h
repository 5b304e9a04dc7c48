#pragma once
// Raw access to a card: positioned 512-byte sector reads and writes with
// 64-bit byte positions, on a block device node or a card image file.
#include <cstdint>
#include <memory>
#include <string>

#include "card/layout.h"
#include "common/bytes.h"
#include "common/fileio.h"

namespace th::card {


// A card's device node or image file: the file interface with the medium's
// size and whether it was opened for writing, read and written in sectors.
class BlockDevice : public RandomFile {
public:
    virtual bool writable() const = 0;
    std::uint64_t sectorCount() const { return size() / kSectorSize; }

    // Whole sectors; Error(Truncated) past the end of the medium.
    void readSector(std::uint64_t sector, MutableByteSpan out512) const {
        readExact(sector * kSectorSize, out512.first(kSectorSize));
    }
    void writeSector(std::uint64_t sector, ByteSpan in512) {
        writeAt(sector * kSectorSize, in512.first(kSectorSize));
    }
};

// Opens a device node or an image file; throws Error with the platform's
// message (code Access for permissions, NotFound when missing).
std::unique_ptr<BlockDevice> openBlockDevice(const std::string& path, bool writable);

}  // namespace th::card
