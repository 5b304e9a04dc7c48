#pragma once
// The steps of a card's initialisation (format program, parameter sector,
// data file) and of the clearing of its data, as values and errors: the
// questions and the lines the user reads are the service layer's.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card/blockdevice.h"
#include "card/cardfile.h"
#include "card/layout.h"
#include "common/fileio.h"

namespace th::card {

inline constexpr std::string_view kOkFileName = "OK.txt";
inline constexpr std::string_view kLogFileName = "log.txt";

// `name` in the folder `dir` ("." or empty: the current folder).
std::string workFilePath(const std::string& dir, std::string_view name);

// Writes a text file holding the single line "OK" + CR LF.
void writeOkFile(const std::string& path);
void deleteFileIfExists(const std::string& path);
// "log.txt" then "OK.txt" in `dir`.
void createTmpFiles(const std::string& dir);
void deleteTmpFiles(const std::string& dir);

// The lines of the format program's log from the third on, decoded from
// CP866 unless the log is valid UTF-8 (its signs from 0xF4 on become blanks).
std::vector<std::string> formatLogLines(const std::string& logPath);

// Runs the format program on `target` with `okPath` as its standard input
// and its output in `logPath`; returns its exit code. Throws Error when the
// program cannot be started.
using Formatter = std::function<int(const std::string& target, const std::string& okPath,
                                    const std::string& logPath)>;
// mkfs.exfat -L KorvelaSD.
int runMkfsExfat(const std::string& target, const std::string& okPath,
                 const std::string& logPath);

// Unmounts a mount point; throws Error(Io, "card.umount-failed") with the
// program's answer as value on failure.
using Unmounter = std::function<void(const std::string& mountPoint)>;
void runUmount(const std::string& mountPoint);

// Sector 32 is free of the file system's structures only when it lies
// between the backup boot region (sectors 12..23) and the FAT. Throws
// Error(Format, "card.param-sector-busy") with the FAT's first sector
// otherwise, or the boot sector's error when sector 0 is not an exFAT boot
// sector.
void checkParamSectorFree(const BlockDevice& dev);

// Zeroes sector 32: the card reads as not initialised.
void clearParamSector(BlockDevice& dev);

// The sector where the data file begins: among the sectors 0..20000 whose
// bytes up to the first zero byte are the file signature, the first one, or
// `knownStart` (where the file system put the file) when it is one of them:
// a quick format leaves older copies of the header in place. nullopt when
// none fits.
std::optional<std::uint32_t> findDataFileStart(const BlockDevice& dev,
                                               std::optional<std::uint64_t> knownStart = {});

// Writes sector 32 for a data file of `recordedBlocks` chunks from `start`
// and returns the range it describes. Throws Error(Range,
// "card.data-file-past-sectors") when the end is not a sector of the card.
FileRange writeParamSector(BlockDevice& dev, std::uint32_t start, std::uint32_t recordedBlocks);

// Chunks of the data file for `percent` of `freeBytes`, at least one.
std::uint64_t dataFileChunks(std::uint64_t freeBytes, int percent);

// The state of a data file creation, kept up to date while it runs, so that
// it tells how far it came also when an error stops it.
struct DataFileCreation {
    std::uint64_t chunks = 0;          // chunks planned
    std::uint32_t recordedBlocks = 0;  // chunks written, the first included
    std::uint64_t size = 0;            // bytes written (set at the end)
    bool aborted = false;              // stopped by the caller
    // Where the file system put the file, when it can tell.
    std::optional<std::uint64_t> firstSector;
};

struct DataFileHooks {
    // Runs after every chunk but the first; true stops the creation.
    std::function<bool()> stopAfterChunk;
    // Whole percentages done, each time the number changes.
    std::function<void(int percent)> progress;
};

// Creates "TH_Data.bin" over `percent` of `freeBytes` in whole chunks of
// 1 MiB: the signature at the start of the first chunk, zeros everywhere
// else. Throws Error(NoSpace, "card.no-room-for-data-file") when less than
// one chunk is free, and the file system's errors.
void createDataFile(CardFileSystem& fs, std::uint64_t freeBytes, int percent,
                    DataFileCreation& state, const DataFileHooks& hooks = {});

// The clearing of a data file: its used-sector count and its first 128 data
// sectors become zero; the header's first 496 bytes stay. Throws
// Error(Range, "card.data-file-short") or Error(Format,
// "card.data-file-no-signature") before writing anything to a file that is
// not a data file.
void clearDataFile(RandomFile& f);

}  // namespace th::card
