#pragma once
// The parameter sector 32 of the card, which tells the logger where the data
// file lies, the data file's header sector, and the search for the last
// sector the logger has written.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "card/blockdevice.h"
#include "card/layout.h"
#include "card/medium.h"
#include "common/ui.h"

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
    bool markersPresent = false;
    bool signatureOk = false;         // the file start sector has the signature
    std::uint32_t fileFirstSector = 0;  // from sector 32
    std::uint32_t fileLastSector = 0;   // from sector 32
    std::uint32_t usedSectors = 0;      // header sector bytes 496..499
    std::uint32_t firstFileSector = 0;  // fileFirstSector + 1
    std::uint32_t lastFileSector = 0;   // fileLastSector
    std::uint32_t lastRecordedSector = 0;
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

// The lines that show the fill level: "Информация о SD", first and last data
// sector, "Блок данных пуст" or the last recorded sector, and a blank line.
std::vector<std::string> displayParams(const FileParams& p);
void displayParams(const FileParams& p, LogSink& memo);

// The card selection: opens the medium, checks sector 32, the data file and
// its signature, writes the selection's lines to `memo2` and the box of an
// uninitialised card. The device is closed again before returning.
struct CardSelection {
    bool answered = false;      // the device opened and has sector 32
    bool writable = false;      // opened for writing (initialisation possible)
    bool initialised = false;   // markers, data file and signature present
    bool markersPresent = false;
    std::uint32_t fileFirstSector = 0;
    std::uint32_t fileLastSector = 0;
    std::uint32_t usedSectors = 0;
};
CardSelection selectCard(const Medium& m, Dialogs& dialogs, LogSink& memo2);

// Opens the medium's raw device for reading and writing. On failure: the
// error box "Ошибка доступа к устройству", the reason in `memo2` (with what
// the user can do when it is a matter of permissions), and nullptr.
std::unique_ptr<BlockDevice> openSD(const Medium& m, Dialogs& dialogs, LogSink& memo2);

}  // namespace th::card
