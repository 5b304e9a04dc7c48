#pragma once
// The loggers of the demonstration card: two loggers over the last 30 days.
#include <cstdint>
#include <vector>

#include "sdmap/simulator.h"

namespace th::sdmap {

// Size of the demonstration card image.
inline constexpr std::uint64_t kDemoImageBytes = 64ull << 20;
// Share of the free space its data file takes, in percent.
inline constexpr int kDemoFilePercent = 90;

// The two loggers of the demonstration card, ending at `endMinute`: one
// with the internal sensor alone, one with an external sensor, threshold
// records, a range setting and values that leave their bands.
std::vector<SimOptions> demoLoggers(std::uint32_t endMinute);

}  // namespace th::sdmap
