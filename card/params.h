#pragma once
// The parameter sector 32 of the card, which tells the logger where the data
// file lies, the data file's header sector, and the search for the last
// sector the logger has written.
#include <array>
#include <cstdint>

#include "card/blockdevice.h"
#include "card/layout.h"

namespace th::card {

using Sector = std::array<std::uint8_t, kSectorSize>;


FileRange decodeParamSector(ByteSpan sector);
Sector encodeParamSector(std::uint32_t fileStart, std::uint32_t fileEnd);

// True when the sector begins with the data file's signature.
bool hasFileSignature(ByteSpan sector);

// The first four bytes of a sector as little-endian number: 0 means the
// logger has not written it, larger means newer.
std::uint32_t SectorTime(const BlockDevice& dev, std::uint32_t sector);

// What sector 32 and the data file's header say, and where the logger
// stopped writing.
struct FileParams {
    FileRange range;                    // sector 32
    bool signatureOk = false;           // the file start sector has the signature
    std::uint32_t usedSectors = 0;      // header sector bytes 496..499
    std::uint32_t lastRecordedSector = 0;

    // The first data sector (after the header) and the file end.
    std::uint32_t firstFileSector() const { return range.firstDataSector(); }
    std::uint32_t lastFileSector() const { return range.fileLastSector; }
    bool initialised() const { return range.markersPresent && signatureOk; }
};

// Reads sector 32 and the header sector, then searches the last recorded
// sector by bisection between firstFileSector and lastFileSector: it keeps
// to sectors whose time is not older than the newest accepted so far, reads
// about log2(end - first) sectors and always ends (one probe when
// end <= first). Throws Error on a failed read (for instance a sector past
// the end of a truncated image).
FileParams readFileParams(const BlockDevice& dev);

// The bisection alone, from `first` (whose time is `t`, not 0) to `end`.
std::uint32_t lastRecordedSector(const BlockDevice& dev, std::uint32_t first,
                                 std::uint32_t end);

}  // namespace th::card
