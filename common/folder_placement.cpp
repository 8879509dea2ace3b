#include "folder_placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "descriptor.h"

namespace copytool {

namespace {

bool pathExists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

bool sameEntry(const struct stat& first, const struct stat& second) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

TargetPlace targetPlace(const std::string& target, bool (*exists)(const std::string&)) {
    TargetPlace place;
    place.existing.assign(1, !target.empty() && target[0] == '/' ? '/' : '.');
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t end = target.find('/', start);
        if (end == std::string::npos) end = target.size();
        if (end > start) names.push_back(target.substr(start, end - start));
        start = end + 1;
    }
    std::size_t at = 0;
    for (; at < names.size(); ++at) {
        std::string next = place.existing;
        if (next != "/") next += '/';
        next += names[at];
        if (!exists(next)) break;
        place.existing = next;
    }
    for (; at < names.size(); ++at) {
        const std::string& name = names[at];
        if (name == ".") continue;
        if (name != "..") {
            place.made.push_back(name);
        } else if (!place.made.empty()) {
            place.made.pop_back();
        } else {
            // Above the names still to be made: that folder exists.
            place.existing += "/..";
        }
    }
    return place;
}

Cycle cycleBetween(const std::string& sourceFolder, const std::string& target) {
    struct stat source;
    if (stat(sourceFolder.c_str(), &source) != 0) return Cycle::None;
    TargetPlace place = targetPlace(target, pathExists);
    // O_PATH: a folder on the way may be one that can be passed through but
    // not listed (mode 0711), and it counts like any other. Unknown sets errno.
    tree_walk::Descriptor folder(open(place.existing.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // A file in the target's place: no folder can be made there, as the
    // copy will report.
    if (!folder.valid()) return errno == ENOTDIR ? Cycle::None : Cycle::Unknown;
    Cycle cycle = Cycle::None;
    bool first = true;
    while (true) {
        struct stat current;
        if (fstat(folder.get(), &current) != 0) {
            cycle = Cycle::Unknown;
            break;
        }
        if (sameEntry(current, source)) {
            cycle = first && place.made.empty() ? Cycle::SameFolder : Cycle::Inside;
            break;
        }
        tree_walk::Descriptor parent(openat(folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat parentStatus;
        if (!parent.valid() || fstat(parent.get(), &parentStatus) != 0) {
            // Not knowing where the target lies is no reason to copy.
            cycle = Cycle::Unknown;
            break;
        }
        folder = std::move(parent);
        if (sameEntry(parentStatus, current)) break;  // the root
        first = false;
    }
    return cycle;  // for Unknown, errno tells why: closing keeps it
}

}  // namespace copytool
