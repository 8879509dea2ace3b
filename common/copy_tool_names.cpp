/*
 * Tells whether a file name is selected by a source pattern, through fnmatch and one case for
 * names without a dot, and whether it is one of the copy tool's temporary files.
 */
#include "copy_tool_names.h"

#include <fnmatch.h>

#include <cctype>
#include <cstring>

#include "source_parts.h"

namespace copytool {

bool nameMatches(const std::optional<std::string>& pattern, const char* name) {
    if (!pattern) return true;
    if (!tavrix::hasWildcard(*pattern)) return *pattern == name;
    if (fnmatch(pattern->c_str(), name, 0) == 0) return true;
    // "*.*" on "README": fnmatch fails and the name has no dot, so "*" is tried alone and matches.
    if (pattern->size() > 2 && pattern->compare(pattern->size() - 2, 2, ".*") == 0 &&
        std::strchr(name, '.') == nullptr) {
        return fnmatch(pattern->substr(0, pattern->size() - 2).c_str(), name, 0) == 0;
    }
    return false;
}

bool isTemporaryName(const char* name) {
    std::size_t prefixLength = std::strlen(kTemporaryNamePrefix);
    if (std::strncmp(name, kTemporaryNamePrefix, prefixLength) != 0) return false;
    const char* rest = name + prefixLength;
    std::size_t length = std::strlen(rest);
    // The rest after the prefix must be 1 to 32 lowercase hex digits or "-".
    return length > 0 && length <= 32 && std::strspn(rest, "0123456789abcdef-") == length;
}

}  // namespace copytool
