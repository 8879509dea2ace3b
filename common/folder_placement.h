// Where a target folder stands with respect to a source folder: told by
// device and inode number from the part of the target that exists up to
// the root, so relative paths, links and bind mounts are all seen through.
// The POSIX copy tool refuses to copy into its own source with it, and
// tavrix reaches the same verdict before it starts the tool.
#pragma once

#include <string>
#include <vector>

namespace copytool {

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
