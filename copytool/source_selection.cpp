#include "source_selection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "path_text.h"

namespace copytool {

namespace {

namespace fs = std::filesystem;

bool hasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

bool pathExists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

bool sameEntry(const struct stat& first, const struct stat& second) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

std::optional<SourceSelection> selectSource(const std::string& source) {
    struct stat status;
    bool exists = stat(source.c_str(), &status) == 0;
    if (exists && S_ISDIR(status.st_mode)) {
        return SourceSelection{source, withoutTrailingSlashes(source), std::nullopt};
    }
    fs::path path(source);
    std::string name = path.filename().string();
    std::string folder = path.parent_path().string();
    bool isFile = exists && S_ISREG(status.st_mode);
    if (name.empty() || (!isFile && !hasWildcard(name))) return std::nullopt;
    struct stat folderStatus;
    if (stat(folder.empty() ? "." : folder.c_str(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode)) {
        return std::nullopt;
    }
    return SourceSelection{folder.empty() ? "." : folder, folder, name};
}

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
    int folder = open(place.existing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return Cycle::None;
    Cycle cycle = Cycle::None;
    bool first = true;
    while (true) {
        struct stat current;
        if (fstat(folder, &current) != 0) break;
        if (sameEntry(current, source)) {
            cycle = first && place.made.empty() ? Cycle::SameFolder : Cycle::Inside;
            break;
        }
        int parent = openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat parentStatus;
        bool atRoot = parent < 0 || fstat(parent, &parentStatus) != 0 || sameEntry(parentStatus, current);
        close(folder);
        folder = parent;
        if (atRoot) break;
        first = false;
    }
    if (folder >= 0) close(folder);
    return cycle;
}

}  // namespace copytool
