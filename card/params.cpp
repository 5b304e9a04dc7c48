#include "card/params.h"

#include <algorithm>
#include <cstring>


namespace th::card {

FileRange decodeParamSector(ByteSpan sector) {
    FileRange p;
    p.markersPresent = le32(sector, kSecondMarkerOffset) == kSecondMarker && le32(sector, kFirstMarkerOffset) == kFirstMarker;
    p.fileFirstSector = le32(sector, kFileStartOffset);
    p.fileLastSector = le32(sector, kFileEndOffset);
    return p;
}

Sector encodeParamSector(std::uint32_t fileStart, std::uint32_t fileEnd) {
    Sector s{};
    std::memcpy(s.data(), kParamText.data(), kParamText.size());
    putLE32(s, kFirstMarkerOffset, kFirstMarker);
    putLE32(s, kFileStartOffset, fileStart);
    putLE32(s, kFileEndOffset, fileEnd);
    putLE32(s, kSecondMarkerOffset, kSecondMarker);
    return s;
}

bool hasFileSignature(ByteSpan sector) {
    return sector.size() >= kFileSignature.size() &&
           std::equal(kFileSignature.begin(), kFileSignature.end(), sector.begin(),
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

std::uint32_t SectorTime(const BlockDevice& dev, std::uint32_t sector) {
    Sector buf{};
    dev.readSector(sector, buf);
    return le32(buf, 0);
}

std::uint32_t lastRecordedSector(const BlockDevice& dev, std::uint32_t first, std::uint32_t end) {
    std::uint32_t t = SectorTime(dev, first);
    if (t == 0) return first;
    // 64-bit bounds: the midpoint of sectors above 2^31 and bounds that are
    // the wrong way round (a damaged sector 32) stay exact.
    std::uint64_t lo = first, hi = end;
    do {
        auto mid = static_cast<std::uint32_t>((lo + hi) / 2);
        std::uint32_t tm = SectorTime(dev, mid);
        if (tm >= t) {
            lo = mid;
            t = tm;
        } else {
            hi = mid;
        }
    } while (hi > lo + 1);
    return static_cast<std::uint32_t>(lo);
}

FileParams readFileParams(const BlockDevice& dev) {
    FileParams p;
    Sector buf{};
    dev.readSector(kParamSector, buf);
    p.range = decodeParamSector(buf);
    if (p.range.fileFirstSector < dev.sectorCount()) {
        dev.readSector(p.range.fileFirstSector, buf);
        p.signatureOk = hasFileSignature(buf);
        p.usedSectors = le32(buf, kUsedSectorsOffset);
    }
    p.lastRecordedSector = lastRecordedSector(dev, p.firstFileSector(), p.lastFileSector());
    return p;
}

}  // namespace th::card
