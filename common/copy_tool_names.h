// Which names the POSIX copy tool copies: the name pattern of its source,
// and the names of its own temporary files, which it never copies. Shared
// by the tool and by tavrix's check of the backup the tool made.
#pragma once

#include <optional>
#include <string>

namespace copytool {

// Whether a file name is selected by the pattern; "*.*" also matches
// names without a dot, as on Windows. No pattern selects every name.
bool nameMatches(const std::optional<std::string>& pattern, const char* name);

// Whether a name is one of the copy tool's temporary files:
// ".xcopy-partial-" and a random number in hexadecimal (or, from earlier
// versions, a process number, "-" and a count).
bool isTemporaryName(const char* name);

// The beginning of every temporary file's name.
constexpr const char* kTemporaryNamePrefix = ".xcopy-partial-";

}  // namespace copytool
