#pragma once
// The logger simulator and the demonstration card as thtool runs them:
// their lines and the creation of the demonstration card image.
#include <string>
#include <vector>

#include "sdmap/simulator.h"
#include "service/ui.h"

namespace th::svc {

// One line per block written and the used-sector count afterwards.
std::vector<std::string> simulationLines(const sdmap::SimResult& r);

// Creates the demonstration card image at `path` (initialised like a real
// card, with the two demonstration loggers over the last 30 days) unless it
// exists: then returns false and changes nothing. Progress lines go to `log`.
// On a failure the partial image is removed and Error(Io, "demo.failed")
// is thrown, its value the reason.
bool createDemoCard(const std::string& path, LogSink& log);

}  // namespace th::svc
