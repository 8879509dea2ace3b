// New names for the tool's temporary files: ".xcopy-partial-PID-N", where
// PID is the process that made it (see copy_tool_names.h for reading them).
#pragma once

#include <string>

#include "copy_tool_names.h"

namespace copytool {

// A new name for a temporary file of this process.
std::string newTemporaryName();

}  // namespace copytool
