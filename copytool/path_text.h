// Paths as texts, for the names the tool makes and shows.
#pragma once

#include <string>

namespace copytool {

// "dst/" and "dst//" are "dst"; "/" stays "/".
inline std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// `name` inside `folder`; an empty folder stands for none.
inline std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace copytool
