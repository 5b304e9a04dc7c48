#pragma once
// Start-up helpers of the main window that need no window: the file search
// of the viewer discovery and the set-up of the program's folders.
#include <string>
#include <vector>

namespace th::shell {

// Appends to `list` the full path of every file below `folder` whose name
// matches `mask` (wildcards * and ?, letter case ignored); folders are
// searched depth first when met when `recursive` is set. Both '\' and '/'
// count as separators of `folder`.
void findFiles(const std::string& folder, const std::string& mask,
               std::vector<std::string>& list, bool recursive);

// Case-insensitive wildcard match of a file name (ASCII letters).
bool maskMatches(const std::string& mask, const std::string& name);

// The places a viewer is searched in, in order: the four Windows program
// folders first (harmless where absent), then the usual PDF viewers of a
// Linux desktop on PATH. Returns the first found, or "" when none is.
std::string findPdfViewer(const std::string& pathEnv);

// The Linux viewers looked for, in order of preference.
const std::vector<std::string>& linuxPdfViewers();

}  // namespace th::shell
