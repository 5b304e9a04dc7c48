#pragma once
// A logger simulator: appends to a card's data file exactly what a logger
// writes (block headers, data sectors of 85 records, the used-sector count
// of the header sector). Values follow a daily course with noise,
// reproducible from a seed. Used by thtool simulate/demo and by the tests.
#include <cstdint>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "common/timebase.h"
#include "sdmap/records.h"

namespace th::card {
class BlockDevice;
}  // namespace th::card

namespace th::sdmap {

// Something that happens while the logger runs, `at` minutes after the
// first minute (before that minute's measurement).
struct SimEvent {
    enum class Kind {
        TimeMark,           // an extra time mark
        RangeSetting,       // new range word (`ranges`)
        TemperatureLimits,  // threshold record (`limits`, kThresholdNotSet = not set)
        HumidityLimits,
        PowerOff,           // no records for `duration` minutes; a new block follows
        ClockReset,         // the clock jumps to noon of the production day
        ControlOn,          // control flag set in the following records
        ControlOff,
        OutOfBand,          // values leave the bands for `duration` minutes
    };
    Kind kind = Kind::TimeMark;
    std::uint32_t at = 0;
    std::uint32_t duration = 0;
    std::uint16_t ranges = 0;
    Limits limits;
};

struct SimOptions {
    // Text prefix (up to 10 characters) followed by six digits.
    std::string loggerNumber = "TH000001";
    CivilDate production{2019, 8, 23};
    // Minute number of the first measurement and how many minutes pass.
    std::uint32_t firstMinute = 0;
    std::uint32_t minutes = 1440;
    // Sectors of a full block, header included (at least 2); a block closes
    // when full, at a power-off and at the end.
    std::uint32_t blockSectors = 64;
    std::uint8_t version = 0;
    bool externalSensor = false;
    // A time mark every `markEvery` minutes of the logger's clock (0: only
    // at block starts).
    std::uint32_t markEvery = 60;
    // Initial range word; 0 picks bands that the simulated values keep.
    std::uint16_t ranges = 0;
    bool control = false;
    std::uint32_t seed = 1;
    std::vector<SimEvent> events;
};

// The usual range word of the simulated values.
std::uint16_t defaultRanges(bool externalSensor);

// What was written, block by block.
struct SimBlock {
    std::uint32_t headerSector = 0;  // from the start of the data file
    std::uint32_t length = 0;        // sectors, header included
    std::uint32_t records = 0;       // records written (all kinds)
    std::uint32_t measurements = 0;
    std::uint32_t startMinute = 0;   // logger clock at the block start
    std::uint32_t endMinute = 0;     // logger clock of the last measurement
};

struct SimResult {
    std::vector<SimBlock> blocks;
    std::uint32_t usedSectors = 0;  // the header sector's count afterwards
};

// The encoded logger identity fields (number field of 16 bytes).
std::array<std::uint8_t, 16> encodeNumberField(const std::string& number);
std::array<std::uint8_t, 4> encodePackedDate(const CivilDate& d);
std::array<std::uint8_t, 6> encodeStamp(std::uint32_t minuteNumber);

// The simulated values of one minute (tenths), without events.
Measurement simulatedValues(const SimOptions& o, std::uint32_t minuteNumber);

// Appends the blocks to a data file (the header sector is sector 0). Throws
// Error(Format) without a data file signature, Error(NoSpace) when the
// blocks do not fit (nothing is written then), Error(Invalid) for bad
// options.
SimResult appendBlocks(th::RandomFile& dataFile, const SimOptions& o);

// The same on a raw card: sector 32 names the data file.
SimResult simulate(card::BlockDevice& dev, const SimOptions& o);

}  // namespace th::sdmap
