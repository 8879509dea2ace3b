// What a source argument names, as the copy tool reads it: a folder whose
// files are copied, or a folder and a pattern for the names of the files
// in it (a file's own name is a pattern without wildcards).
#pragma once

#include <optional>
#include <string>

#include "path_style.h"

namespace tavrix {

// A path as the copy tool reads it: the POSIX copy tool takes a backslash
// for a separator, as Windows does.
std::string toolPath(const std::string& path, PathStyle style);

struct SourceParts {
    std::string folder;  // as written; "." for the current folder
    bool folderWritten = false;  // the source names its folder ("data\a.txt"), not just a name ("a.txt")
    std::optional<std::string> namePattern;
};

// `source` is in the tool's form (toolPath); `kind` is what stands there.
// A folder that exists is a folder, whatever its name holds ("What?");
// only the last name of a source that is not a folder can be a pattern:
// a file's own name, or wildcards where nothing stands.
SourceParts sourceParts(const std::string& source, EntryKind kind, PathStyle style);

// Whether a name holds the wildcards "*" or "?".
bool hasWildcard(const std::string& name);

}  // namespace tavrix
