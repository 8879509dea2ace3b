#include "target_trust.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "temporary_name.h"

namespace copytool {

namespace {

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

bool isTrustedOwner(uid_t owner) { return owner == toolUser() || owner == 0; }

std::string ownerName(uid_t owner) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[1024];
    if (getpwuid_r(owner, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return std::string(found->pw_name) + " (uid " + std::to_string(owner) + ")";
    }
    return "uid " + std::to_string(owner);
}

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

bool keepsPermissions(int holder, dev_t device) {
    static std::mutex mutex;
    static std::map<dev_t, bool> known;
    std::lock_guard lock(mutex);
    auto answer = known.find(device);
    if (answer != known.end()) return answer->second;
    std::string probe = newTemporaryName();
    if (mkdirat(holder, probe.c_str(), S_IRWXU) != 0) {
        temporaryGone(probe);
        return true;  // cannot tell: the modes stand
    }
    struct stat made;
    bool keeps = fstatat(holder, probe.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0 ||
                 ((made.st_mode & 077) == 0 && made.st_uid == toolUser());
    unlinkat(holder, probe.c_str(), AT_REMOVEDIR);
    temporaryGone(probe);
    known.emplace(device, keeps);
    return keeps;
}

uid_t toolUser() {
    static const uid_t user = geteuid();
    return user;
}

bool othersMayChange(const struct stat& folder) {
    return !isTrustedOwner(folder.st_uid) || (folder.st_mode & kWritableByOthers) != 0;
}

bool mayFollowLink(const struct stat& holder, const struct stat& link) {
    return isTrustedOwner(link.st_uid) || !othersMayChange(holder);
}

std::string refusalOfFolder(int holderDescriptor, const struct stat& holder, const struct stat& found,
                            const FolderOrigin& origin, const std::string& shown) {
    if (toolUser() != 0 || !othersMayChange(holder)) return "";
    bool ownerFits = isTrustedOwner(found.st_uid) || (origin.known && found.st_uid == origin.owner);
    mode_t writable = found.st_mode & kWritableByOthers;
    bool asItsSource = origin.known && (writable & ~origin.mode) == 0 &&
                       ((writable & S_IWGRP) == 0 || found.st_gid == origin.group);
    bool modeFits = writable == 0 || (found.st_mode & S_ISVTX) != 0 || asItsSource;
    if (ownerFits && modeFits) return "";
    if (!keepsPermissions(holderDescriptor, found.st_dev)) return "";
    return "not using the folder " + shown + " in the target, owned by " + ownerName(found.st_uid) +
           " with mode " + modeText(found.st_mode) +
           ": others could read or replace what is copied into it; its files are not copied";
}

}  // namespace copytool
