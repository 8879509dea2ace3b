#include "source_selection.h"

#include <sys/stat.h>

#include <filesystem>

#include "path_text.h"

namespace copytool {

namespace {

namespace fs = std::filesystem;

bool hasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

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

}  // namespace copytool
