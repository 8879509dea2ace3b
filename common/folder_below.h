// A folder below an open folder, reached a name at a time through
// descriptors, never through a link.
#pragma once

#include <string>

#include "descriptor.h"

namespace tree_walk {

// The folder `path` (names joined by "/"; empty for `root` itself) below
// the open folder `root`. Invalid, with errno set, where a name on the way
// is missing, not a folder, a link, or empty, "." or "..".
Descriptor openFolderBelow(int root, const std::string& path);

}  // namespace tree_walk
