// Which folders and links the tool may use in the target. The path on the
// command line is the user's; but where others can change a folder's
// entries (a shared or group-writable disk, a user's own folder below a
// backup of several users), what stands in it may have been put there by
// them: a link that leads out of the target, or a folder of theirs that
// would hand them the copies. The tool follows and enters only what the
// running user, or a copy of theirs, could have put there.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace copytool {

// Whether someone other than the running user (and root) can add, remove
// or rename entries in `folder`.
bool othersMayChange(const struct stat& folder);

// Whether a link standing in `holder` may be followed: it is the running
// user's or root's own, or nobody else can have put it there.
bool mayFollowLink(const struct stat& holder, const struct stat& link);

// What a copy gives a folder it makes: the owner and mode of its source
// folder (as root), or none known (a folder above the target folder,
// which is the running user's own).
struct FolderOrigin {
    bool known = false;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
};

// Empty where an existing `found` folder, standing in `holder`, may be
// used as the copy of a folder from `origin`; otherwise why not, naming it
// as `shown`. As root, a folder that others could have put there must be
// owned by root or by the owner the copy gives it, and writable by others
// only where its source folder is too (or where it is sticky). On a disk
// that keeps no owners or modes (asked of it through `holder`), nothing
// can be told from them, and any folder is used.
std::string refusalOfFolder(int holderDescriptor, const struct stat& holder, const struct stat& found,
                            const FolderOrigin& origin, const std::string& shown);

// Whether the disk under the open folder `holder`, on `device`, keeps the
// owner and mode a folder is made with: a folder of its own, made there as
// 0700, is asked, once a disk. Where it cannot be asked, it is taken to.
bool keepsPermissions(int holder, dev_t device);

// The running user, read once.
uid_t toolUser();

}  // namespace copytool
