/*
 * Turns a source argument into a selection: an existing folder is taken whole, and anything else
 * is split into a folder and a name pattern, kept only where that folder exists as a folder.
 */
#include "source_selection.h"

#include <sys/stat.h>

#include "path_text.h"
#include "source_parts.h"

namespace copytool {

std::optional<SourceSelection> selectSource(const std::string& source) {
    struct stat status;
    bool exists = stat(source.c_str(), &status) == 0;
    // Only a file's own name can stand for a pattern without wildcards; a
    // device or a pipe is not copied.
    tavrix::EntryKind kind = !exists                  ? tavrix::EntryKind::Missing
                             : S_ISDIR(status.st_mode) ? tavrix::EntryKind::Folder
                             : S_ISREG(status.st_mode) ? tavrix::EntryKind::Other
                                                       : tavrix::EntryKind::Missing;
    tavrix::SourceParts parts = tavrix::sourceParts(source, kind, tavrix::PathStyle::Posix);
    // A folder is taken whole, with no pattern.
    if (kind == tavrix::EntryKind::Folder) return SourceSelection{source, withoutTrailingSlashes(source), std::nullopt};
    if (!parts.namePattern) return std::nullopt;
    struct stat folderStatus;
    // The pattern's folder must exist and be a folder, or nothing is selected.
    if (stat(parts.folder.c_str(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode)) return std::nullopt;
    // Shown only where the argument wrote a folder; otherwise empty.
    std::string shown = parts.folderWritten ? withoutTrailingSlashes(parts.folder) : "";
    return SourceSelection{parts.folder, shown, parts.namePattern};
}

}  // namespace copytool
