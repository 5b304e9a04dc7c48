#pragma once
// The Russian texts of the database file structure viewer.
#include "reports/filestruct.h"

namespace th::svc {

const reports::FileStructTexts& fileStructTexts();

}  // namespace th::svc
