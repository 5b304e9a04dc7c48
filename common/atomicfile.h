#pragma once
// Saving a file as a whole, all or nothing: the content goes into a
// temporary file beside the target, is made durable, and replaces the target
// in one rename, after which the folder itself is made durable. A failure at
// any step leaves the target as it was and no temporary file behind; its
// Error names the target, not the temporary file. A target that is a
// symbolic link has the file it names replaced; one that exists but is not
// a regular file (a device node, a folder) is refused with Error(code
// Invalid, key "file.not-regular").
#include <functional>
#include <string>

#include "common/bytes.h"
#include "common/fileio.h"

namespace th {

// Writes `bytes` as the whole content of `path`.
void saveAtomically(const std::string& path, ByteSpan bytes);

// Whether a save waits until its bytes are on the medium. Files that are
// made again at will (the generated report pages) skip the waits: the
// rename still never shows a partial file under the target's name while the
// program runs, and a power loss can at worst lose the page.
enum class Durability { Durable, Generated };

// Lets `write` fill the temporary file (positioned writes from 0), then
// commits it as `path`. An exception from `write` abandons the save.
void saveAtomically(const std::string& path, const std::function<void(RandomFile&)>& write,
                    Durability durability = Durability::Durable);

// Like saveAtomically, but never replaces an existing file: the rename is a
// link that fails with Error(code Invalid, key "file.exists") when `path`
// already exists (another program created it meanwhile).
void createAtomically(const std::string& path, ByteSpan bytes);

}  // namespace th
