#pragma once
// The layout that the card shares with the logger: sector size, the
// parameter sector 32 and what it holds, the data file's name, signature and
// header fields, the volume label. Every other place takes these from here.
#include <cstdint>
#include <string_view>

namespace th::card {

inline constexpr std::uint32_t kSectorSize = 512;

// ---- parameter sector 32
inline constexpr std::uint32_t kParamSector = 32;
inline constexpr std::string_view kParamText =
    "Sector contains KorVela VariziRirideduvu private data, please do not modify";
inline constexpr std::size_t kFirstMarkerOffset = 112;
inline constexpr std::uint32_t kFirstMarker = 0xCCBBAAF0;
inline constexpr std::size_t kFileStartOffset = 128;
inline constexpr std::size_t kFileEndOffset = 132;
inline constexpr std::size_t kSecondMarkerOffset = 136;
inline constexpr std::uint32_t kSecondMarker = 0xFDFCFBFA;

// ---- the data file
inline constexpr std::string_view kDataFileName = "TH_Data.bin";
// At the start of the data file's header sector (its first sector).
inline constexpr std::string_view kFileSignature = "TH_Data.bin - data file for VariziRirideduvu";
// Used-sector count in the header sector (little-endian, 4 bytes).
inline constexpr std::size_t kUsedSectorsOffset = 496;
// The file is created in chunks of 1 MiB; sector 32's end is start + 2048 x chunks.
inline constexpr std::uint32_t kChunkBytes = 1048576;
inline constexpr std::uint32_t kSectorsPerChunk = kChunkBytes / kSectorSize;

// ---- the volume
inline constexpr std::string_view kVolumeLabel = "KorvelaSD";

// What sector 32 says about the data file: its header sector and the first
// sector after it. The one record of this range that the card selection, the
// fill level, the map and the windows share.
struct FileRange {
    bool markersPresent = false;
    std::uint32_t fileFirstSector = 0;  // the data file's header sector
    std::uint32_t fileLastSector = 0;   // the first sector after the file

    // The first sector the logger writes data into, after the header.
    std::uint32_t firstDataSector() const { return fileFirstSector + 1; }
};

}  // namespace th::card
