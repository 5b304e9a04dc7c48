#pragma once
// The Russian texts that the report pages print.
#include "reports/logbook.h"

namespace th::svc {

// The header block's texts, the same on every report page.
const reports::PageHeaderTexts& pageHeaderTexts();

// The fixed texts of a registration logbook page.
const reports::LogbookTexts& logbookTexts();

}  // namespace th::svc
