// What the source names, and whether the target would lie inside it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "copy_tool_names.h"

namespace copytool {

// Every file of a folder, or the files of a folder whose names match a
// pattern (a file's own name is a pattern without wildcards).
struct SourceSelection {
    std::string folder;
    std::string folderShown;  // as the user wrote it, for the listing
    std::optional<std::string> namePattern;
};

// Empty when the source names nothing that can be copied.
std::optional<SourceSelection> selectSource(const std::string& source);

// The names of a path, and where they lead once made: `existing` is the
// part that exists (resolved by the system, links and ".." included) and
// `made` the names that will be made below it, with "." and ".." taken
// out by hand. "new1/../../x" in an existing folder gives "..", then "x".
struct TargetPlace {
    std::string existing;
    std::vector<std::string> made;
};

// Splits `target` at the first name that does not exist. `exists` tells
// whether a path exists.
TargetPlace targetPlace(const std::string& target, bool (*exists)(const std::string&));

enum class Cycle { None, SameFolder, Inside, Unknown };

// Whether the target folder would be the source folder or lie below it,
// told by device and inode number from the existing part of the target up
// to the root: relative paths, links and bind mounts are all seen through.
// Unknown where a folder on the way cannot be looked at.
Cycle cycleBetween(const std::string& sourceFolder, const std::string& target);

}  // namespace copytool
