// The command line of tavrix-restore, read in tavrix's option style.
#pragma once

#include <string>
#include <vector>

#include "path_style.h"

namespace tavrix {

struct RestoreArguments {
    bool usageRequested = false;  // "/?"
    bool test = false;            // "/t": compare with a live tree, copy nothing
    std::string backup;           // BACKUP\STAMP\: a dated folder of the set
    std::string tree;             // where to restore, or the live tree to compare with
    std::string error;            // why the arguments make no run, as an error line's text
};

// Element 0 of `arguments` is the program's own name. Options are case-blind;
// with POSIX paths, an argument that begins with "/" and holds a second
// "/" is a path, not an option.
RestoreArguments parseRestoreArguments(const std::vector<std::string>& arguments, PathStyle style);

// The usage text, each line ended.
const char* restoreUsageText();

}  // namespace tavrix
