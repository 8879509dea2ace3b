// What the source names, and whether the target would lie inside it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "copy_tool_names.h"
#include "folder_placement.h"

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

}  // namespace copytool
