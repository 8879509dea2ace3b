// Reading the source and the target for the check of a backup, as this
// platform's copy tool reads them. One implementation per platform, chosen
// by the build. Paths and names are UTF-8.
//
// POSIX (the copy tool of this project): a folder is a descriptor, each
// subfolder opened relative to the one above and never through a symbolic
// link; symbolic links, special files and the tool's own temporary files
// are not copied, so they are not listed.
// Windows (xcopy.exe): a folder is a path, in the "\\?\" form that reaches
// past 260 characters; links are followed, as the tool follows them;
// hidden and system files and folders are not copied without /h, which
// tavrix never gives, so they are not listed; wildcards match as the system
// matches them for the tool.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backup_check.h"

namespace tavrix::file_tree {

// An open folder; what it holds depends on the platform.
class Folder;

struct OpenedFolder {
    std::shared_ptr<Folder> folder;  // empty when it could not be opened
    bool missing = false;            // nothing stands there
    std::string error;               // why not, where something does
};

// The folder at `path`, links followed: it was named on the command line.
OpenedFolder openFolder(const std::string& path);

// The subfolder `name` of `parent`.
OpenedFolder openSubfolder(const std::shared_ptr<Folder>& parent, const std::string& name);

struct Entry {
    std::string name;
    bool isFolder = false;
    FileFacts facts;    // for a file
    std::string error;  // for a file that could not be read: why
};

// Calls `visit` for each entry of `folder` that the copy tool takes: each
// subfolder (with `subfolders`) and each file whose name `pattern` selects
// (no pattern selects every name). An entry that vanished while it was
// read is no longer part of the source and is passed over. `visit` returns
// false to stop. Returns why the folder could not be read, or nothing.
std::string forEachEntry(const Folder& folder, const std::optional<std::string>& pattern, bool subfolders,
                         const std::function<bool(const Entry&)>& visit);

// The file at `relativePath` below `root`, with the platform's separators.
FileLookup lookUp(const Folder& root, const std::string& relativePath);

}  // namespace tavrix::file_tree
