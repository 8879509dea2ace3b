// Restoring on POSIX: the dated folders and the destination are reached
// through descriptors, a name at a time, following no link; files are
// copied by the copy tool's own code, then given the listing's mode and
// time and named; the tree is synced as a whole at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "backup_reach.h"
#include "descriptor.h"
#include "folder_below.h"
#include "file_copy.h"
#include "folder_listing.h"
#include "restore_run.h"
#include "source_parts.h"

namespace tavrix {

namespace {

using tree_walk::Descriptor;
using tree_walk::openFolderBelow;

// The folders of the dated folders that hold the files' versions; the
// last one stays open, since a folder's files come one after another.
class BackupFolders {
public:
    explicit BackupFolders(int shelf) : shelf_(shelf) {}

    // The open folder `folderPath` in the dated folder `holder`; -1 with
    // errno set where it cannot be opened.
    int folderOf(const std::string& holder, const std::string& folderPath) {
        if (holder == holder_ && folderPath == path_ && folder_.valid()) return folder_.get();
        holder_ = holder;
        path_ = folderPath;
        if (!isPlainName(holder)) {
            folder_.reset();
            errno = EINVAL;
            return -1;
        }
        Descriptor dated(openat(shelf_, holder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        folder_ = dated.valid() ? openFolderBelow(dated.get(), folderPath) : Descriptor();
        return folder_.get();
    }

private:
    int shelf_;
    std::string holder_;
    std::string path_;
    Descriptor folder_;
};

struct Tally {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t links = 0;
    std::uint64_t problems = 0;
};

void problem(Tally& tally, const std::string& line) {
    if (++tally.problems <= kShownNames * 2) writeError(line);
}

// A folder being restored, and its record, applied once all it holds is in.
struct OpenFolder {
    std::string path;
    Descriptor descriptor;
    std::optional<ListingRecord> record;
};

void closeFolder(OpenFolder& folder, Tally& tally) {
    if (folder.record) {
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {folder.record->modified / 1'000'000'000,
                                           folder.record->modified % 1'000'000'000}};
        if (fchmod(folder.descriptor.get(), folder.record->mode & 07777) != 0 ||
            futimens(folder.descriptor.get(), times) != 0) {
            problem(tally, "cannot set the mode or time of " + shown(folder.path) + ": " + why(errno));
        }
    }
}

// The deepest folders being restored stay open, and the destination; those
// between are closed and opened again by name when the walk comes back to
// them, so that depth is not limited by the descriptors a process may hold.
constexpr std::size_t kFoldersKeptOpen = 32;

// The descriptor of `folders[index]`, opened again from the nearest open
// folder above it where it was closed; -1 with errno set where it cannot be.
int reachFolder(std::vector<OpenFolder>& folders, std::size_t index) {
    std::size_t open = index;
    while (!folders[open].descriptor.valid()) --open;  // the destination stays open
    for (std::size_t next = open + 1; next <= index; ++next) {
        std::string name = splitLast(folders[next].path).second;
        folders[next].descriptor.reset(openat(folders[next - 1].descriptor.get(), name.c_str(),
                                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folders[next].descriptor.valid()) return -1;
        // Those above the kept ones close again on the way down.
        if (next - 1 > 0 && next - 1 + kFoldersKeptOpen < index) folders[next - 1].descriptor.reset();
    }
    return folders[index].descriptor.get();
}

// A folder made: it goes on the stack, and one above the kept ones closes.
void pushFolder(std::vector<OpenFolder>& folders, OpenFolder folder) {
    folders.push_back(std::move(folder));
    if (folders.size() > kFoldersKeptOpen + 1) folders[folders.size() - kFoldersKeptOpen - 1].descriptor.reset();
}

bool within(const std::string& path, const std::string& folder) {
    return folder.empty() || path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                                                path[folder.size()] == '/');
}

void restoreFile(const ListingRecord& record, int folder, dev_t device, BackupFolders& backup, Tally& tally) {
    auto [folderPath, name] = splitLast(record.path);
    int holderFolder = backup.folderOf(record.holder, folderPath);
    if (holderFolder < 0) {
        problem(tally, "cannot restore " + shown(record.path) + ": the folder " + shown(record.holder) +
                           " that holds it cannot be opened: " + why(errno));
        return;
    }
    mode_t mask = umask(0);
    umask(mask);
    copytool::FileCopyResult copy =
        copytool::copyToPartialFile(holderFolder, name.c_str(), {folder, device, mask, getegid()});
    if (copy.outcome != copytool::FileCopyResult::Outcome::Copied) {
        std::string reason = copy.outcome == copytool::FileCopyResult::Outcome::Vanished ? "it is not in " + record.holder
                             : copy.error.empty()                                            ? "it could not be copied"
                                                                                              : copy.error;
        problem(tally, "cannot restore " + shown(record.path) + ": " + shown(reason));
        return;
    }
    int file = copy.file.descriptor();
    struct stat status;
    if (fstat(file, &status) != 0) {
        problem(tally, "cannot restore " + shown(record.path) + ": " + why(errno));
        return;
    }
    // The version in the dated folder must be the one the listing names.
    std::int64_t copied = std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
    std::int64_t apart = copied > record.modified ? copied - record.modified : record.modified - copied;
    if (static_cast<std::uint64_t>(status.st_size) != record.size || apart > 2'000'000'000) {
        problem(tally, "cannot restore " + shown(record.path) + ": the copy in " + shown(record.holder) +
                           " is not the version of the listing (size or time differ)");
        return;
    }
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {record.modified / 1'000'000'000, record.modified % 1'000'000'000}};
    // The whole tree is synced at once at the end: one file system, made by us.
    if (fchmod(file, record.mode & 07777) != 0 || futimens(file, times) != 0) {
        problem(tally, "cannot restore " + shown(record.path) + ": " + why(errno));
        return;
    }
    if (std::string error = copy.file.publish(name.c_str()); !error.empty()) {
        problem(tally, "cannot restore " + shown(record.path) + ": " + shown(error));
        return;
    }
    ++tally.files;
}

// The destination: absent (then made) or an empty folder.
Descriptor openDestination(const std::string& tree) {
    std::string path = toolPath(tree, PathStyle::Posix);
    // The destination is made with the folders above it that are missing.
    for (std::size_t end = path.find('/', 1); end != std::string::npos; end = path.find('/', end + 1)) {
        mkdir(path.substr(0, end).c_str(), 0777);
    }
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        writeError("cannot make " + shown(tree) + ": " + why(errno));
        return {};
    }
    Descriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        writeError("cannot open " + shown(tree) + ": " + why(errno));
        return {};
    }
    tree_walk::FolderListing listing(folder.get());
    if (listing.next() != nullptr || listing.error() != 0) {
        writeError("the destination " + shown(tree) + " is not empty; a restore goes into an empty folder");
        return {};
    }
    return folder;
}

}  // namespace

int restoreTree(const RestoreArguments& arguments) {
    std::optional<RunListing> listing = openRunListing(arguments.backup);
    if (!listing) return kRestoreRefused;
    Descriptor destination = openDestination(arguments.tree);
    if (!destination.valid()) return kRestoreRefused;
    struct stat status;
    if (fstat(destination.get(), &status) != 0) {
        writeError("cannot read " + shown(arguments.tree) + ": " + why(errno));
        return kRestoreRefused;
    }
    Descriptor shelf(open(listing->shelfPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!shelf.valid()) {
        writeError("cannot open " + shown(listing->shelfPath) + ": " + why(errno));
        return kRestoreRefused;
    }
    RecordStream records(reopenListing(*listing));
    BackupFolders backup(shelf.get());
    Tally tally;
    std::vector<OpenFolder> folders;
    folders.push_back({"", std::move(destination), std::nullopt});
    for (; const ListingRecord* record = records.current(); records.advance()) {
        if (!isPlainPath(record->path)) {
            problem(tally, "a path of the listing is not below the tree: " + shown(record->path));
            continue;
        }
        auto [folderPath, name] = splitLast(record->path);
        while (folders.size() > 1 && !within(folderPath, folders.back().path)) {
            if (reachFolder(folders, folders.size() - 1) >= 0) closeFolder(folders.back(), tally);
            folders.pop_back();
        }
        if (reachFolder(folders, folders.size() - 1) < 0) {
            problem(tally, "cannot open the folder " + shown(folders.back().path) + " again: " + why(errno));
            continue;
        }
        // A folder the listing has no record of (it could not be read) is made plain.
        bool reached = true;
        while (reached && folders.back().path != folderPath) {
            std::size_t start = folders.back().path.empty() ? 0 : folders.back().path.size() + 1;
            std::string next = folderPath.substr(0, folderPath.find('/', start));
            std::string nextName = next.substr(start);
            mkdirat(folders.back().descriptor.get(), nextName.c_str(), 0700);
            Descriptor made(openat(folders.back().descriptor.get(), nextName.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!made.valid()) {
                problem(tally, "cannot make the folder " + shown(next) + ": " + why(errno));
                reached = false;
                break;
            }
            pushFolder(folders, {next, std::move(made), std::nullopt});
        }
        if (!reached) continue;
        int folder = folders.back().descriptor.get();
        switch (record->kind) {
            case RecordKind::Folder: {
                Descriptor made;
                if (mkdirat(folder, name.c_str(), 0700) == 0) {
                    made.reset(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                }
                if (!made.valid()) {
                    problem(tally, "cannot make the folder " + shown(record->path) + ": " + why(errno));
                    break;
                }
                ++tally.folders;
                pushFolder(folders, {record->path, std::move(made), *record});
                break;
            }
            case RecordKind::Link: {
                const struct timespec times[2] = {{0, UTIME_OMIT},
                                                  {record->modified / 1'000'000'000, record->modified % 1'000'000'000}};
                if (symlinkat(record->linkTarget.c_str(), folder, name.c_str()) != 0 ||
                    utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
                    problem(tally, "cannot make the link " + shown(record->path) + ": " + why(errno));
                    break;
                }
                ++tally.links;
                break;
            }
            case RecordKind::File:
                restoreFile(*record, folder, status.st_dev, backup, tally);
                break;
        }
    }
    Descriptor tree(fcntl(folders.front().descriptor.get(), F_DUPFD_CLOEXEC, 0));
    while (!folders.empty()) {
        if (reachFolder(folders, folders.size() - 1) >= 0) closeFolder(folders.back(), tally);
        else problem(tally, "cannot open the folder " + shown(folders.back().path) + " again: " + why(errno));
        folders.pop_back();
    }
    // Status 0 only once the tree is on stable storage: everything below
    // the destination is on its file system, and the destination's own
    // entry in the folder above it.
    std::string parent = splitLast(toolPath(arguments.tree, PathStyle::Posix)).first;
    Descriptor above(open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!tree.valid() || syncfs(tree.get()) != 0) problem(tally, "cannot sync the restored tree: " + why(errno));
    if (!above.valid() || (fsync(above.get()) != 0 && errno != EINVAL)) {
        problem(tally, "cannot sync the folder that holds " + shown(arguments.tree) + ": " + why(errno));
    }
    if (tally.problems > 0) {
        if (tally.problems > kShownNames * 2) writeError("and " + std::to_string(tally.problems - kShownNames * 2) + " more");
        writeError("the tree in " + shown(arguments.tree) + " is incomplete: " + std::to_string(tally.problems) +
                   " problem(s)");
        return kRestoreShort;
    }
    writeOut("restored " + std::to_string(tally.files) + " file(s), " + std::to_string(tally.folders) +
             " folder(s), " + std::to_string(tally.links) + " link(s) into " + shown(arguments.tree));
    return kRestoreWhole;
}

}  // namespace tavrix
