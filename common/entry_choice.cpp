/*
 * Chooses what a copy does with one folder entry: its kind comes from the listing's type where
 * that is known, else from fstatat without following links, and choose applies the rules in a
 * fixed order. readEntry calls choose first without the date, so that a status is read only for a
 * file the name already selects.
 */
#include "entry_choice.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>

#include "copy_tool_names.h"

namespace tree_walk {

namespace {

EntryKind kindOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISLNK(mode)) return EntryKind::Link;
    return EntryKind::Special;
}

std::optional<EntryKind> kindOfType(unsigned char type) {
    switch (type) {
        case DT_DIR: return EntryKind::Folder;
        case DT_REG: return EntryKind::File;
        case DT_LNK: return EntryKind::Link;
        case DT_UNKNOWN: return std::nullopt;
        default: return EntryKind::Special;
    }
}

}  // namespace

Choice choose(const char* name, EntryKind kind, std::time_t modified, const SelectionRules& rules) {
    // Subfolders are walked whatever their names; the pattern is for files.
    if (kind == EntryKind::Folder) return rules.subfolders ? Choice::EnterFolder : Choice::NoSubfolders;
    // The order sets the reason reported: a link that the pattern "*.txt" passes over is
    // OtherName, not Link.
    if (!copytool::nameMatches(rules.namePattern, name)) return Choice::OtherName;
    if (copytool::isTemporaryName(name)) return Choice::Temporary;
    if (kind == EntryKind::Link) return Choice::Link;
    if (kind == EntryKind::Special) return Choice::Special;
    // With no status, modified is 0 and a set date would pass the file over; readEntry reads the
    // status whenever the date can decide.
    if (rules.changedSince && modified < *rules.changedSince) return Choice::BeforeTheDate;
    return Choice::SelectFile;
}

EntryRead readEntry(int folder, const char* name, unsigned char direntType, const SelectionRules& rules,
                    bool wantStatus) {
    EntryRead read;
    auto readStatus = [&] {
        read.statusRead = fstatat(folder, name, &read.status, AT_SYMLINK_NOFOLLOW) == 0;
        if (!read.statusRead) read.error = errno;
        return read.statusRead;
    };
    std::optional<EntryKind> kind = kindOfType(direntType);
    if (!kind) {
        if (!readStatus()) return read;
        kind = kindOfMode(read.status.st_mode);
    }
    // The name decides before the status is read, so that a file the
    // pattern passes over costs nothing.
    Choice byName = choose(name, *kind, 0, {rules.namePattern, rules.subfolders, std::nullopt});
    if (byName == Choice::SelectFile && !read.statusRead && (rules.changedSince || wantStatus)) {
        if (!readStatus()) return read;
        // Another kind of entry may stand there by now.
        kind = kindOfMode(read.status.st_mode);
    }
    // The date applies now, and an entry that became a folder since the listing gets a folder's
    // choice.
    read.choice = choose(name, *kind, read.statusRead ? read.status.st_mtime : 0, rules);
    return read;
}

}  // namespace tree_walk
