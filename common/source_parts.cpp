#include "source_parts.h"

#include <algorithm>

namespace tavrix {

std::string toolPath(const std::string& path, PathStyle style) {
    std::string read = path;
    if (style == PathStyle::Posix) std::replace(read.begin(), read.end(), '\\', '/');
    return read;
}

bool hasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

SourceParts sourceParts(const std::string& source, EntryKind kind, PathStyle style) {
    if (kind == EntryKind::Folder) return {source, true, std::nullopt};
    // The name after the last separator; on Windows "C:x" is x on drive C:.
    const char* separators = style == PathStyle::Windows ? "\\/:" : "/";
    std::size_t lastSeparator = source.find_last_of(separators);
    std::string lastName = lastSeparator == std::string::npos ? source : source.substr(lastSeparator + 1);
    bool isPattern = !lastName.empty() && (kind == EntryKind::Other || hasWildcard(lastName));
    if (!isPattern) return {source, true, std::nullopt};
    if (lastSeparator == std::string::npos) return {".", false, lastName};
    // "C:x" lies in "C:", "\x" in "\", "a\x" in "a\".
    return {source.substr(0, lastSeparator + 1), true, lastName};
}

}  // namespace tavrix
