// The checks made before the copy tool starts, so that a copy that would
// go wrong is refused instead of run: a target folder inside the source
// (with /s), on a drive or share that cannot be reached, or where something
// other than a folder stands in its way.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "copy_command.h"
#include "path_style.h"

namespace tavrix {

// What the file system says of the source and the target folder, as the
// platform reads it. Full paths are absolute and normalised, with links
// resolved in the part that exists; empty where they could not be made.
struct TargetFacts {
    // Each full path at which the folder the source names or lies in can be
    // reached, and the same for the target folder: through links, and on
    // Windows through substituted drives and the folders a volume is
    // mounted at. Empty where none could be made.
    std::vector<std::string> sourceFolders;
    std::vector<std::string> targetFolders;
    std::optional<Placement> placement;  // of the target folder with respect to the source folder, by identity
    std::string targetRootProblem;  // why the target's drive or share cannot be reached; empty where it can
    std::string blockingEntry;      // the first entry on the way to the target folder that is not a folder
    std::size_t targetLength = 0;   // of the target folder's full path as the tool reads it, in the system's units
};

// The longest full path of a folder that the Windows copy tool reaches:
// 260 characters, less a file name of 8.3 and a terminator. Past it the
// tool puts the files somewhere else, whether or not the path is written
// with "\\?\".
constexpr std::size_t kLongestToolFolder = 247;

// The length of the root of a full path: "/", "C:\" or "\\server\share\".
std::size_t rootLength(const std::string& fullPath, PathStyle style);

// Each path from the root down to `fullPath`, the root first and
// `fullPath` itself last, without separators at their ends.
std::vector<std::string> pathsOnTheWay(const std::string& fullPath, PathStyle style);

// Whether full path `inner` is `outer` or lies below it, comparing whole
// names; with Windows paths without regard to case.
bool isWithin(const std::string& inner, const std::string& outer, PathStyle style);

// Why the copy must not start, as the text of an error line; empty when it
// may.
std::string targetProblem(const CopyCommand& command, const TargetFacts& facts, PathStyle style);

// Reads the facts for `command` from the file system and checks them.
std::string checkTarget(const CopyCommand& command);

}  // namespace tavrix
