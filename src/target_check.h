// The checks made before the copy tool starts, so that a copy that would
// go wrong is refused instead of run: a target folder inside the source
// (with /s), on a drive or share that cannot be reached, or where something
// other than a folder stands in its way.
#pragma once

#include <string>
#include <vector>

#include "copy_command.h"
#include "path_style.h"

namespace tavrix {

// What the file system says of the source and the target folder, as the
// platform reads it. Full paths are absolute and normalised, with links
// resolved in the part that exists; empty where they could not be made.
struct TargetFacts {
    std::string sourceFolder;      // the folder the source names or lies in
    std::string targetFolder;
    std::string targetRootProblem;  // why the target's drive or share cannot be reached; empty where it can
    std::string blockingEntry;     // the first entry on the way to the target folder that is not a folder
};

// The folder a source stands for: the source itself, or for a file or a
// pattern with wildcards, the folder it lies in (as written).
std::string sourceFolderOf(const std::string& source, EntryKind sourceKind, PathStyle style);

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
