#pragma once
// The database file structure viewer as the window and thtool run it.
#include <optional>
#include <string>
#include <vector>

#include "service/ui.h"

namespace th::svc {

// showFileStruct: the viewer's lines for the database file `path`, read
// without ever being written. When the file cannot be opened or read, the
// error's text goes to dialogs.error and nothing is returned.
std::optional<std::vector<std::string>> fileStructure(const std::string& path, Dialogs& dialogs);

}  // namespace th::svc
