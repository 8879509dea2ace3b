// The target folder the command line names, reached one name at a time
// from where its path starts, never by the whole path: each folder on the
// way is opened below the one before it, each missing one is made there
// and opened without following a link, and a link on the way is followed
// only where `mayFollowLink` allows. So a folder or link that someone else
// puts in the path, before or while the tool makes it, is refused, never
// written through.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "descriptor.h"
#include "target_trust.h"

namespace copytool {

// A folder this run made on the way: its name, the folder that holds it as
// shown, and which folder it is.
struct MadeFolder {
    std::string name;
    std::string holderShown;
    dev_t device = 0;
    ino_t inode = 0;
};

struct NamedTarget {
    tree_walk::Descriptor folder;  // invalid where it cannot be used
    std::string problem;           // why not
    bool refused = false;          // something others could have put there stands in the way
    bool madeHere = false;         // the target folder itself was made by this run
    std::vector<MadeFolder> made;  // each folder made, outermost first
    tree_walk::Descriptor holder;  // the folder that holds it, where it has a name of its own
    std::string name;              // that name
};

// Opens `path`, making what is missing: the folders above the target
// folder as `creationMask` says (but always such that the tool can go on
// into them), the target folder as the running user's alone. An existing
// target folder must fit `origin`, as `refusalOfFolder` says.
NamedTarget openNamedTarget(const std::string& path, mode_t creationMask, const FolderOrigin& origin);

}  // namespace copytool
