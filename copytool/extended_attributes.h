// A file's or folder's extended attributes: its ACLs (system.posix_acl_*),
// the user's own (user.*) and, copied as root only, the system's
// (security.*: capabilities, labels; trusted.*). A copy takes its
// source's, as an archive copy does; what the target disk cannot hold is
// reported, and a copy that cannot keep its source's ACL is never opened
// wider than the ACL allowed.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace copytool {

struct ExtendedAttributes {
    std::vector<std::pair<std::string, std::string>> values;  // name and value, in the order listed
};

// The attributes of the open file or folder `source` that a copy takes.
// False, with errno set, where they cannot be read.
bool readExtendedAttributes(int source, ExtendedAttributes& attributes);

struct AttributesKept {
    std::string error;         // what failed, other than a disk that cannot hold them
    bool aclNotKept = false;   // the disk holds no ACLs: the copy's group bits were narrowed
    bool othersNotKept = false;  // the disk holds no other extended attributes
};

// Gives the open copy `target`, whose permission bits are `mode` already,
// the attributes of its source: each one set, and an ACL the source lacks
// (inherited from the target folder) removed. Where the disk holds no
// ACLs, the copy's group bits become those the source's ACL gives its
// owning group, so that nobody reads the copy whom the source kept out.
// `inherits`: the copy was made in a folder with a default ACL, and may
// have taken it.
AttributesKept keepExtendedAttributes(int target, mode_t mode, const ExtendedAttributes& attributes,
                                      bool inherits = true);

// Whether files made in the open folder `folder` take an ACL from it.
bool passesOnAcl(int folder);

// The permission bits a file with `mode` and the access ACL `acl` (the
// value of system.posix_acl_access) gives its owning group, in place of
// the ACL's mask; `mode` unchanged where the ACL cannot be read.
mode_t groupBitsWithoutAcl(mode_t mode, const std::string& acl);

}  // namespace copytool
