// Which entries of a source folder a copy takes: one rule for the POSIX
// copy tool and for tavrix's check of what it copied, so that the two
// cannot disagree on what is selected.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>

namespace tree_walk {

// What the copy selects.
struct SelectionRules {
    std::optional<std::string> namePattern;   // none selects every name
    bool subfolders = false;                  // /s
    std::optional<std::time_t> changedSince;  // files last written before this are passed over
};

enum class EntryKind { Folder, File, Link, Special };

enum class Choice {
    EnterFolder,     // a subfolder, walked with /s
    SelectFile,      // a file to copy
    NoSubfolders,    // a subfolder, passed over without /s
    OtherName,       // the pattern does not select its name
    Temporary,       // a temporary file of an unfinished copy
    BeforeTheDate,   // last written before the date switch's day
    Link,            // a symbolic link: never followed
    Special,         // a device, pipe or socket
};

// The choice for an entry of kind `kind` named `name`; `modified` is a
// file's last write, read only where rules.changedSince is set.
Choice choose(const char* name, EntryKind kind, std::time_t modified, const SelectionRules& rules);

// An entry as read from its folder.
struct EntryRead {
    Choice choice = Choice::Special;
    int error = 0;            // the errno of reading its status (ENOENT: it vanished); no choice then
    bool statusRead = false;  // `status` holds what was read
    struct stat status {};
};

// Reads the entry `name` of the open folder `folder`, whose type the
// listing gave as `direntType`, and chooses. Its status is read only where
// the type is unknown, the date decides, or `wantStatus` asks for it for a
// selected file.
EntryRead readEntry(int folder, const char* name, unsigned char direntType, const SelectionRules& rules,
                    bool wantStatus);

}  // namespace tree_walk
