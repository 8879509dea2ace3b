/*
 * Carries extended attributes from an open source to its open copy. readExtendedAttributes lists
 * the source's names, keeps those isCopied accepts and reads each value; both reads go through
 * readGrowing. keepExtendedAttributes then sets each attribute on the copy and notes which kinds
 * the target disk refused. Where the access ACL cannot be kept, it narrows the copy's group bits
 * with groupBitsWithoutAcl. Last, it removes any ACL the copy took from its folder that the source
 * lacks.
 */
#include "extended_attributes.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "target_trust.h"

namespace copytool {

namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Which of the source's attributes a copy takes: the system's own only as
// root, who alone can set them.
bool isCopied(const std::string& name) {
    if (name == kAccessAcl || name == kDefaultAcl || startsWith(name, "user.")) return true;
    // security.* and trusted.* are taken only when toolUser() returns user id 0.
    return toolUser() == 0 && (startsWith(name, "security.") || startsWith(name, "trusted."));
}

// Both codes are checked, since a platform may give them different values.
bool diskCannotHold(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// Reads with a buffer as large as the call says it needs, asked again if
// it grew meanwhile.
template <typename Read>
bool readGrowing(std::string& text, Read read) {
    // At most eight rounds. A value that keeps growing between the size query and the read gives
    // false, with errno still ERANGE.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // A null buffer of size 0 asks only for the size.
        ssize_t size = read(nullptr, 0);
        if (size < 0) return false;
        if (size == 0) {
            text.clear();
            return true;
        }
        text.assign(static_cast<std::size_t>(size), '\0');
        // got may be smaller than size where the value shrank meanwhile; the text is cut to got.
        ssize_t got = read(text.data(), text.size());
        if (got >= 0) {
            text.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    return false;
}

}  // namespace

bool readExtendedAttributes(int source, ExtendedAttributes& attributes) {
    attributes.values.clear();
    std::string names;
    // On any other failure to list, the result is false and errno is kept for the caller.
    if (!readGrowing(names, [source](char* buffer, std::size_t size) { return flistxattr(source, buffer, size); })) {
        // A file system without extended attributes has none to copy.
        return diskCannotHold(errno);
    }
    for (std::size_t start = 0; start < names.size();) {
        // names holds NUL-terminated names back to back. For "user.a\0user.b\0", the first name is
        // "user.a" and start moves to 7.
        std::string name(names.c_str() + start);
        start += name.size() + 1;
        if (!isCopied(name)) continue;
        std::string value;
        if (!readGrowing(value, [source, &name](char* buffer, std::size_t size) {
                return fgetxattr(source, name.c_str(), buffer, size);
            })) {
            if (errno == ENODATA) continue;  // removed since it was listed
            return false;
        }
        attributes.values.emplace_back(std::move(name), std::move(value));
    }
    return true;
}

mode_t groupBitsWithoutAcl(mode_t mode, const std::string& acl) {
    // A version, then entries of a tag, the permissions and an id.
    constexpr std::size_t kHeader = 4;
    constexpr std::size_t kEntry = 8;
    constexpr std::uint16_t kOwningGroup = 0x04;
    constexpr std::uint16_t kMask = 0x10;
    // The value must be the header plus whole entries (4 + 3 × 8 = 28 bytes for three); any other
    // size leaves mode unchanged.
    if (acl.size() < kHeader || (acl.size() - kHeader) % kEntry != 0) return mode;
    // The defaults of 7 mean that a missing mask entry narrows nothing.
    unsigned owningGroup = 7;
    unsigned mask = 7;
    bool found = false;
    for (std::size_t at = kHeader; at < acl.size(); at += kEntry) {
        std::uint16_t tag;
        std::uint16_t permissions;
        std::memcpy(&tag, acl.data() + at, sizeof tag);
        std::memcpy(&permissions, acl.data() + at + 2, sizeof permissions);
        if (tag == kOwningGroup) {
            owningGroup = permissions & 7u;
            found = true;
        }
        if (tag == kMask) mask = permissions & 7u;
    }
    if (!found) return mode;
    // Example: the owning group has 6 and the mask 4, so 6 & 4 = 4 and mode 0664 becomes 0644; the
    // owner and other bits stay as they are.
    return (mode & ~static_cast<mode_t>(S_IRWXG)) | static_cast<mode_t>((owningGroup & mask) << 3);
}

// The size query succeeds where a default ACL exists, and ERANGE also means one exists; any other
// failure gives false.
bool passesOnAcl(int folder) { return fgetxattr(folder, kDefaultAcl, nullptr, 0) >= 0 || errno == ERANGE; }

AttributesKept keepExtendedAttributes(int target, mode_t mode, const ExtendedAttributes& attributes, bool inherits) {
    AttributesKept kept;
    bool sourceHasAccessAcl = false;
    bool sourceHasDefaultAcl = false;
    for (const auto& [name, value] : attributes.values) {
        sourceHasAccessAcl |= name == kAccessAcl;
        sourceHasDefaultAcl |= name == kDefaultAcl;
        // Flags 0 create the attribute or replace one already there.
        if (fsetxattr(target, name.c_str(), value.data(), value.size(), 0) == 0) continue;
        // Any other failure ends the call at once, so attributes later in the list stay unset.
        if (!diskCannotHold(errno)) {
            kept.error = "cannot keep the extended attribute " + name + ": " + std::strerror(errno);
            return kept;
        }
        if (name == kAccessAcl) {
            kept.aclNotKept = true;
            mode_t narrowed = groupBitsWithoutAcl(mode, value);
            // fchmod is called only where narrowing changes the mode.
            if (narrowed != mode && fchmod(target, narrowed) != 0) {
                kept.error = std::string("cannot narrow the permissions of a copy without its ACL: ") +
                             std::strerror(errno);
                return kept;
            }
        } else if (name == kDefaultAcl) {
            kept.aclNotKept = true;
        } else {
            kept.othersNotKept = true;
        }
    }
    // An ACL the copy took from the folder it was made in, and its source
    // lacks, goes; the permission bits are then the source's again.
    std::string present;
    // There is nothing to remove where no ACL could be inherited or the source has both kinds.
    if (!inherits || (sourceHasAccessAcl && sourceHasDefaultAcl)) return kept;
    if (!readGrowing(present, [target](char* buffer, std::size_t size) { return flistxattr(target, buffer, size); })) {
        return kept;  // none to remove where the disk holds none
    }
    for (const char* acl : {kAccessAcl, kDefaultAcl}) {
        bool sourceHas = acl == kAccessAcl ? sourceHasAccessAcl : sourceHasDefaultAcl;
        // Only an ACL that the copy lists and the source lacks is removed.
        if (sourceHas || present.find(acl) == std::string::npos) continue;
        // ENODATA means the ACL is already gone.
        if (fremovexattr(target, acl) != 0 && errno != ENODATA) {
            kept.error = std::string("cannot remove an ACL the source lacks: ") + std::strerror(errno);
            return kept;
        }
        // While the access ACL was present, the group bits showed its mask; fchmod sets them back
        // to mode.
        if (acl == kAccessAcl && fchmod(target, mode) != 0) {
            kept.error = std::string("cannot keep the permissions: ") + std::strerror(errno);
            return kept;
        }
    }
    return kept;
}

}  // namespace copytool
