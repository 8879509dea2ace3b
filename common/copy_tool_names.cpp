#include "copy_tool_names.h"

#include <fnmatch.h>

#include <cctype>
#include <cstring>

namespace copytool {

namespace {

bool hasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// The digits at `text`, and where they end; empty if there are none.
std::optional<unsigned long long> number(const char*& text) {
    if (!std::isdigit(static_cast<unsigned char>(*text))) return std::nullopt;
    unsigned long long value = 0;
    while (std::isdigit(static_cast<unsigned char>(*text))) {
        if (value > 100000000000ULL) return std::nullopt;
        value = value * 10 + static_cast<unsigned long long>(*text++ - '0');
    }
    return value;
}

}  // namespace

bool nameMatches(const std::optional<std::string>& pattern, const char* name) {
    if (!pattern) return true;
    if (!hasWildcard(*pattern)) return *pattern == name;
    if (fnmatch(pattern->c_str(), name, 0) == 0) return true;
    if (pattern->size() > 2 && pattern->compare(pattern->size() - 2, 2, ".*") == 0 &&
        std::strchr(name, '.') == nullptr) {
        return fnmatch(pattern->substr(0, pattern->size() - 2).c_str(), name, 0) == 0;
    }
    return false;
}

std::optional<pid_t> temporaryNameOwner(const char* name) {
    std::size_t prefixLength = std::strlen(kTemporaryNamePrefix);
    if (std::strncmp(name, kTemporaryNamePrefix, prefixLength) != 0) return std::nullopt;
    const char* at = name + prefixLength;
    std::optional<unsigned long long> owner = number(at);
    if (!owner || *owner == 0 || *owner > 4194304 || *at++ != '-' || !number(at) || *at != '\0') return std::nullopt;
    return static_cast<pid_t>(*owner);
}

}  // namespace copytool
