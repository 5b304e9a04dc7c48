#pragma once
// The Russian texts of the detailed table's lines.
#include "reports/daytable.h"

namespace th::svc {

const reports::DayTableTexts& dayTableTexts();

}  // namespace th::svc
