#pragma once
// The Russian texts that the report pages print.
#include "reports/logbook.h"

namespace th::svc {

// The fixed texts of a registration logbook page.
const reports::LogbookTexts& logbookTexts();

}  // namespace th::svc
