#pragma once
// The demonstration card: a 64 MiB card image, initialised like a real card,
// with the blocks of two loggers over the last 30 days.
#include <string>

#include "common/ui.h"
#include "sdmap/simulator.h"

namespace th::sdmap {

inline constexpr std::uint64_t kDemoImageBytes = 64ull << 20;

// The two loggers of the demonstration card, ending at `endMinute`: one
// with the internal sensor alone, one with an external sensor, threshold
// records, a range setting and values that leave their bands.
std::vector<SimOptions> demoLoggers(std::uint32_t endMinute);

// Creates the image at `path` unless it exists (then returns false and
// changes nothing). Progress lines go to `log`. On a failure the partial
// image is removed and Error is thrown.
bool createDemoCard(const std::string& path, LogSink& log);

}  // namespace th::sdmap
