#pragma once
// The Russian texts that the graph pages print.
#include "reports/graph.h"

namespace th::svc {

const reports::GraphTexts& graphTexts();

}  // namespace th::svc
