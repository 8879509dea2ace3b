// Reading the source and the target for the check of a backup, as this
// platform's copy tool reads them. One implementation per platform, chosen
// by the build. Paths and names are UTF-8.
//
// POSIX (the copy tool of this project): a folder is a descriptor, each
// subfolder opened relative to the one above and never through a symbolic
// link; which entries are selected is the copy tool's own rule
// (tree_walk::readEntry), so links, special files and the tool's own
// temporary files are not selected.
// Windows (xcopy.exe): a folder is a path, in the "\\?\" form that reaches
// past 260 characters; links are followed, as the tool follows them;
// hidden and system files and folders are not copied without /h, which
// tavrix never gives, so they are not listed; wildcards match as the system
// matches them for the tool.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backup_check.h"

namespace tavrix::file_tree {

// Which folder this is: device and inode on POSIX, volume serial number
// and file index on Windows.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool operator==(const FolderIdentity& other) const { return device == other.device && index == other.index; }
};

// Whether the walk follows links to folders, as the platform's copy tool
// does: then a link back up the tree could lead round for ever.
extern const bool kFollowsLinks;

// An open folder; what it holds depends on the platform.
class Folder {
public:
    virtual ~Folder() = default;
    virtual FolderIdentity identity() const = 0;
    // Its last write and mode, as read when it was opened.
    virtual FileFacts facts() const = 0;
};

struct OpenedFolder {
    std::shared_ptr<Folder> folder;  // empty when it could not be opened
    bool missing = false;            // nothing stands there, or no folder
    std::string error;               // why not, where something does
};

// The folder at `path`, links followed: it was named on the command line.
OpenedFolder openFolder(const std::string& path);

// The subfolder `name` of `parent`.
OpenedFolder openSubfolder(const Folder& parent, const std::string& name);

// What the copy command selects in a folder.
struct Selection {
    std::optional<std::string> namePattern;   // none selects every name
    bool subfolders = false;                  // /s
    std::optional<std::time_t> changedSince;  // the start of the date switch's day
    // POSIX: symbolic links whose names the pattern selects are visited
    // too (never followed); the copy tool passes them over.
    bool links = false;
};

struct Entry {
    std::string name;
    bool isFolder = false;
    bool beforeTheDate = false;  // a file that the date switch passes over
    bool isLink = false;         // with Selection::links
    std::string linkTarget;      // for a link: where it points
    FileFacts facts;             // for a file or a link
    std::string error;           // for a file that could not be read: why
};

// Calls `visit` for each subfolder of `folder` (with `subfolders`) and
// each file whose name the pattern selects, as the copy tool takes them.
// An entry that vanished while it was read is no longer part of the
// source and is passed over. `visit` returns false to stop. Returns why
// the folder could not be read, or nothing.
std::string forEachEntry(const Folder& folder, const Selection& selection,
                         const std::function<bool(const Entry&)>& visit);

// The file `name` in `folder`.
FileLookup lookUp(const Folder& folder, const std::string& name);

// A file open for reading, from its start.
class OpenFile {
public:
    virtual ~OpenFile() = default;
    // Up to `most` bytes into `into`: how many (0 at the end), or -1 with
    // error() set.
    virtual long long read(char* into, std::size_t most) = 0;
    virtual const std::string& error() const = 0;
};

// The file `name` in `folder`, not through a link on POSIX; nothing, with
// `error` set, where it cannot be opened.
std::unique_ptr<OpenFile> openFile(const Folder& folder, const std::string& name, std::string& error);

// How many folders each walking thread may keep open in each tree: the
// process's limit on descriptors, shared among `threads` threads that each
// walk two trees, with room for everything else.
std::size_t foldersKeptOpen(std::size_t threads);

}  // namespace tavrix::file_tree
