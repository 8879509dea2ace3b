#include "target_check.h"

#include <cctype>

#include "platform.h"

namespace tavrix {

namespace {

// Both styles take both: Windows does, and the POSIX copy tool reads a
// backslash as a separator too.
bool isSeparator(char character) { return character == '/' || character == '\\'; }

bool hasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// The names of a path below its root, empty ones (doubled separators) left out.
std::vector<std::string> namesBelowRoot(const std::string& fullPath, PathStyle style) {
    std::vector<std::string> names;
    std::string name;
    for (std::size_t at = rootLength(fullPath, style); at <= fullPath.size(); ++at) {
        if (at == fullPath.size() || isSeparator(fullPath[at])) {
            if (!name.empty()) names.push_back(name);
            name.clear();
        } else {
            name += fullPath[at];
        }
    }
    return names;
}

bool sameName(const std::string& first, const std::string& second, PathStyle style) {
    if (style == PathStyle::Posix) return first == second;
    if (first.size() != second.size()) return false;
    for (std::size_t at = 0; at < first.size(); ++at) {
        if (std::tolower(static_cast<unsigned char>(first[at])) !=
            std::tolower(static_cast<unsigned char>(second[at]))) {
            return false;
        }
    }
    return true;
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

std::string sourceFolderOf(const std::string& source, EntryKind sourceKind, PathStyle style) {
    std::size_t lastSeparator = std::string::npos;
    for (std::size_t at = 0; at < source.size(); ++at) {
        if (isSeparator(source[at]) || (style == PathStyle::Windows && source[at] == ':')) {
            lastSeparator = at;
        }
    }
    std::string lastName = lastSeparator == std::string::npos ? source : source.substr(lastSeparator + 1);
    if (!hasWildcard(lastName) && sourceKind != EntryKind::Other) return source;
    if (lastSeparator == std::string::npos) return ".";
    // "C:x" lies in "C:", "\x" in "\", "a\x" in "a\".
    return source.substr(0, lastSeparator + 1);
}

std::size_t rootLength(const std::string& fullPath, PathStyle style) {
    if (style == PathStyle::Posix) return !fullPath.empty() && fullPath[0] == '/' ? 1 : 0;
    if (fullPath.size() >= 2 && std::isalpha(static_cast<unsigned char>(fullPath[0])) && fullPath[1] == ':') {
        return fullPath.size() >= 3 && isSeparator(fullPath[2]) ? 3 : 2;
    }
    if (fullPath.size() >= 2 && isSeparator(fullPath[0]) && isSeparator(fullPath[1])) {
        // \\server\share\: the server and the share belong to the root.
        std::size_t at = 2;
        for (int names = 0; names < 2 && at < fullPath.size(); ++names) {
            while (at < fullPath.size() && !isSeparator(fullPath[at])) ++at;
            if (at < fullPath.size()) ++at;
        }
        return at;
    }
    return !fullPath.empty() && isSeparator(fullPath[0]) ? 1 : 0;
}

std::vector<std::string> pathsOnTheWay(const std::string& fullPath, PathStyle style) {
    std::string path = fullPath.substr(0, rootLength(fullPath, style));
    std::vector<std::string> paths = {path};
    char separator = style == PathStyle::Windows ? '\\' : '/';
    for (const std::string& name : namesBelowRoot(fullPath, style)) {
        if (!path.empty() && !isSeparator(path.back())) path += separator;
        path += name;
        paths.push_back(path);
    }
    return paths;
}

bool isWithin(const std::string& inner, const std::string& outer, PathStyle style) {
    std::size_t innerRoot = rootLength(inner, style);
    std::size_t outerRoot = rootLength(outer, style);
    std::string innerRootText = inner.substr(0, innerRoot);
    std::string outerRootText = outer.substr(0, outerRoot);
    for (std::string* root : {&innerRootText, &outerRootText}) {
        for (char& character : *root) {
            if (character == '/') character = '\\';
        }
    }
    if (!sameName(innerRootText, outerRootText, style)) return false;
    std::vector<std::string> innerNames = namesBelowRoot(inner, style);
    std::vector<std::string> outerNames = namesBelowRoot(outer, style);
    if (outerNames.size() > innerNames.size()) return false;
    for (std::size_t at = 0; at < outerNames.size(); ++at) {
        if (!sameName(innerNames[at], outerNames[at], style)) return false;
    }
    return true;
}

std::string targetProblem(const CopyCommand& command, const TargetFacts& facts, PathStyle style) {
    if (!facts.targetRootProblem.empty()) {
        return "the drive or share of the target folder " + quoted(command.targetFolder) +
               " cannot be reached: " + facts.targetRootProblem;
    }
    if (!facts.blockingEntry.empty()) {
        return quoted(facts.blockingEntry) + " is not a folder, so the target folder " +
               quoted(command.targetFolder) + " cannot be made";
    }
    if (facts.sourceFolder.empty() || facts.targetFolder.empty()) return "";
    if (isWithin(facts.sourceFolder, facts.targetFolder, style) &&
        isWithin(facts.targetFolder, facts.sourceFolder, style)) {
        return "the target folder " + quoted(command.targetFolder) + " is the source folder";
    }
    if (copiesSubfolders(command) && isWithin(facts.targetFolder, facts.sourceFolder, style)) {
        return "the target folder " + quoted(command.targetFolder) + " lies inside the source " +
               quoted(command.source) + "; with /s the copy would copy itself";
    }
    return "";
}

std::string checkTarget(const CopyCommand& command) {
    PathStyle style = platform::pathStyle();
    TargetFacts facts;
    // As written: a drive or share that cannot be reached resolves to nothing.
    facts.targetRootProblem = platform::rootProblem(command.targetFolder).value_or("");
    if (std::optional<std::string> target = platform::fullPath(command.targetFolder)) {
        facts.targetFolder = *target;
        for (const std::string& path : pathsOnTheWay(*target, style)) {
            EntryKind kind = platform::entryKind(path);
            if (kind == EntryKind::Missing) break;
            if (kind == EntryKind::Other) {
                facts.blockingEntry = path;
                break;
            }
        }
    }
    std::string sourceFolder =
        sourceFolderOf(command.source, platform::entryKind(command.source), style);
    if (std::optional<std::string> source = platform::fullPath(sourceFolder)) facts.sourceFolder = *source;
    return targetProblem(command, facts, style);
}

}  // namespace tavrix
