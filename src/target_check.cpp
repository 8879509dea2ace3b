/*
 * Decides whether a copy may start by comparing the target folder with the source folder as full
 * paths. checkTarget asks the platform layer for the facts and fills a TargetFacts: whether the
 * target's root can be reached, the written length of the target, every full path of both folders,
 * the first non-folder on the way to the target, and the placement by identity. It then passes
 * them to targetProblem, which returns the first problem found, checked in a fixed order, or an
 * empty string. Path comparisons split each path into a root and the names below it, so on Windows
 * "C:\a" and "c:/A/" compare equal.
 */
#include "target_check.h"

#include <cctype>

#include "ascii_case.h"
#include "platform.h"
#include "source_parts.h"

namespace tavrix {

namespace {

// Both styles take both: Windows does, and the POSIX copy tool reads a
// backslash as a separator too.
bool isSeparator(char character) { return character == '/' || character == '\\'; }

// The names of a path below its root, empty ones (doubled separators) left out.
std::vector<std::string> namesBelowRoot(const std::string& fullPath, PathStyle style) {
    std::vector<std::string> names;
    std::string name;
    // The index runs one past the end so the last name, which has no separator after it, is still
    // pushed; C:\a\\b gives "a" and "b", the empty name between the doubled separators being
    // dropped.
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
    // POSIX names match only byte for byte; on Windows names of different length differ at once,
    // and only names of equal length are lowered and compared.
    if (style == PathStyle::Posix) return first == second;
    if (first.size() != second.size()) return false;
    return tree_walk::lowerCase(first) == tree_walk::lowerCase(second);
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

std::size_t rootLength(const std::string& fullPath, PathStyle style) {
    // POSIX: "/x" has a root of 1, "x" of 0. Windows: "C:\x" gives 3, drive-relative "C:x" gives
    // 2, "\x" gives 1.
    if (style == PathStyle::Posix) return !fullPath.empty() && fullPath[0] == '/' ? 1 : 0;
    if (fullPath.size() >= 2 && std::isalpha(static_cast<unsigned char>(fullPath[0])) && fullPath[1] == ':') {
        return fullPath.size() >= 3 && isSeparator(fullPath[2]) ? 3 : 2;
    }
    if (fullPath.size() >= 2 && isSeparator(fullPath[0]) && isSeparator(fullPath[1])) {
        // \\server\share\: the server and the share belong to the root.
        std::size_t at = 2;
        // Two names are skipped, each with the separator after it: for \\srv\sh\x, "at" stops at
        // 5, then 6, then 8, and the root is 9 long. A bare \\srv stops at the end, 5.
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
        // A separator is added only when the path so far does not end in one, so the root "C:\" is
        // not doubled. For a relative path the root is "", and the first entry is that empty
        // string.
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
    // The roots are made alike before comparing, so "C:/" and "c:\" match. A POSIX root "/"
    // becomes "\" on both sides, which leaves that comparison unchanged.
    for (std::string* root : {&innerRootText, &outerRootText}) {
        for (char& character : *root) {
            if (character == '/') character = '\\';
        }
    }
    if (!sameName(innerRootText, outerRootText, style)) return false;
    std::vector<std::string> innerNames = namesBelowRoot(inner, style);
    std::vector<std::string> outerNames = namesBelowRoot(outer, style);
    // Comparing whole names means C:\ab is not within C:\a; an outer path with more names than
    // inner cannot contain it.
    if (outerNames.size() > innerNames.size()) return false;
    for (std::size_t at = 0; at < outerNames.size(); ++at) {
        if (!sameName(innerNames[at], outerNames[at], style)) return false;
    }
    return true;
}

namespace {

// Each folder may have several full paths (links, substituted drives, mount folders), and one pair
// of paths lying within each other is enough.
bool anyWithin(const std::vector<std::string>& inner, const std::vector<std::string>& outer, PathStyle style) {
    for (const std::string& innerPath : inner) {
        for (const std::string& outerPath : outer) {
            if (isWithin(innerPath, outerPath, style)) return true;
        }
    }
    return false;
}

}  // namespace

std::string targetProblem(const CopyCommand& command, const TargetFacts& facts, PathStyle style) {
    if (!facts.targetRootProblem.empty()) {
        return "the drive or share of the target folder " + quoted(command.targetFolder) +
               " cannot be reached: " + facts.targetRootProblem;
    }
    // This check applies only to Windows-style paths; a POSIX target of any length passes it.
    if (style == PathStyle::Windows && facts.targetLength > kLongestToolFolder) {
        return "the target folder " + quoted(command.targetFolder) + " is too long for the copy tool: " +
               std::to_string(facts.targetLength) + " characters as a full path, " +
               std::to_string(kLongestToolFolder) + " at most";
    }
    if (!facts.blockingEntry.empty()) {
        return quoted(facts.blockingEntry) + " is not a folder, so the target folder " +
               quoted(command.targetFolder) + " cannot be made";
    }
    // The target counts as within the source when any path pair shows it, or when the platform's
    // identity check says Same or Inside. It is the same folder only when containment holds both
    // ways or the placement is Same. Target C:\data\bk with source C:\data is within but not the
    // same, so it is refused only when subfolders are copied.
    bool targetWithin = anyWithin(facts.targetFolders, facts.sourceFolders, style) ||
                        facts.placement == Placement::Same || facts.placement == Placement::Inside;
    bool sameFolder = (targetWithin && anyWithin(facts.sourceFolders, facts.targetFolders, style)) ||
                      facts.placement == Placement::Same;
    if (sameFolder) {
        return "the target folder " + quoted(command.targetFolder) + " is the source folder";
    }
    if (copiesSubfolders(command) && targetWithin) {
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
    facts.targetLength = platform::writtenFullPathLength(command.targetFolder);
    facts.targetFolders = platform::fullPaths(command.targetFolder);
    // The walk follows only the first full path of the target, from its root down. It stops at the
    // first missing entry, since nothing below it can exist, and records the first entry of kind
    // Other as blocking the target.
    if (!facts.targetFolders.empty()) {
        for (const std::string& path : pathsOnTheWay(facts.targetFolders.front(), style)) {
            EntryKind kind = platform::entryKind(path);
            if (kind == EntryKind::Missing) break;
            if (kind == EntryKind::Other) {
                facts.blockingEntry = path;
                break;
            }
        }
    }
    // The source as the copy tool reads it: a folder, or a file or pattern
    // in its folder.
    std::string source = toolPath(command.source, style);
    std::string sourceFolder = sourceParts(source, platform::entryKind(source), style).folder;
    facts.sourceFolders = platform::fullPaths(sourceFolder);
    // The placement compares the target as written with the source folder, not with their full
    // paths.
    facts.placement = platform::placement(command.targetFolder, sourceFolder);
    return targetProblem(command, facts, style);
}

}  // namespace tavrix
