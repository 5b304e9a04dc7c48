#pragma once
// The structure of a logger's database file as the maintenance viewer shows
// it: the header in readable form and the runs of filled record slots with
// their positions.
//
// The file is opened for reading only and read in large blocks; where the
// file system tells where the file's data lie, the holes between them (the
// years of empty slots before a logger was built) are skipped, not read.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/fileio.h"

namespace th::reports {

// A maximal sequence of consecutive slots whose stored minute is not 0.
struct SlotRun {
    std::uint64_t firstSlot = 0;  // slot i lies at byte 512 + 16·i
    std::uint64_t lastSlot = 0;
    std::uint32_t firstMinute = 0;  // the minutes stored in the two slots
    std::uint32_t lastMinute = 0;
    friend bool operator==(const SlotRun&, const SlotRun&) = default;
};

struct FileStructure {
    std::vector<std::string> lines;      // the eleven header lines (UTF-8); missing ones empty
    std::uint32_t productionMinute = 0;  // bytes 480-483
    double lastWrite = 0;                // bytes 484-491
    std::uint8_t fileVersion = 0;        // byte 496
    std::uint64_t size = 0;              // bytes
    std::vector<SlotRun> runs;           // in file order
    bool runsCut = false;                // more runs than kMaxSlotRuns: the list stops there
};

// The viewer lists at most this many runs (a damaged file of alternating
// filled and empty slots would otherwise give millions of lines).
inline constexpr std::size_t kMaxSlotRuns = 200000;

// Where a file holds data: the first range [begin, end) of data at or after
// byte `from`, or nothing when only a hole follows. Bytes outside the
// ranges read as zero.
using DataRegions = std::function<std::optional<std::pair<std::uint64_t, std::uint64_t>>(std::uint64_t from)>;

// Reads the header and the runs of the file. A file shorter than its header
// shows what it has (the rest of the header read as zeros) and no run; a
// slot cut off by the end of the file is not looked at. Without `regions`
// every byte is read. Errors as the file gives them.
FileStructure readFileStructure(const RandomFile& file, const DataRegions& regions = {});
// The same for a file opened by its path for reading only, skipping the
// holes where the file system reports them (SEEK_DATA / SEEK_HOLE).
FileStructure readFileStructure(const std::string& path);

// The minute whose record position is that of `slot` in the file's layout:
// the slot number in version 0; in version 1 the minute of an hour's slot,
// and for the two slots that follow every hour the hour's last minute, the
// minute of the record they come after. Other versions place every minute
// at the first slot: the slot number is given.
std::uint64_t logicalMinute(std::uint64_t slot, std::uint8_t fileVersion);

// The fixed texts of the viewer (the service layer holds their values).
struct FileStructTexts {
    std::string number;          // before header line 1
    std::string productionDate;  // before header line 2
    std::string dateCopy;        // before the production minute as a date
    std::string location;        // before header line 3
    std::string company;         // line 4
    std::string person;          // line 5
    std::string internalSensor;  // title of the internal sensor
    std::string externalSensor;  // title of the external sensor
    std::string sensorNumber;    // before lines 6 and 8
    std::string sensorDate;      // before lines 7 and 9
    std::string lastWrite;       // before the last write access
    std::string fileSize;        // before the size in bytes
    std::string runStart;        // first line of a run
    std::string runEnd;          // second line of a run
    std::string logical;         // before the slot's logical time
    std::string physical;        // before the stored minute's time
    std::string address;         // before the slot's byte position ("0x" and hexadecimal digits follow)
    std::string runsCut;         // after the last run listed when the list was cut
};

// The viewer's lines: the header block, then two lines and a blank line
// per run.
std::vector<std::string> fileStructLines(const FileStructure& s, const FileStructTexts& texts);

}  // namespace th::reports
