// The names of the tool's temporary files: ".xcopy-partial-PID-N", where
// PID is the process that made it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace copytool {

// A new name for a temporary file of this process.
std::string newTemporaryName();

// The process that made a temporary file of this name; empty for any
// other name.
std::optional<pid_t> temporaryNameOwner(const char* name);

// Whether a name is one of this tool's temporary files.
inline bool isTemporaryName(const char* name) { return temporaryNameOwner(name).has_value(); }

}  // namespace copytool
