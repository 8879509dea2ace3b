/*
 * Implements the folder-reading interface over POSIX descriptors: each folder is an open
 * descriptor kept with the stat facts read when it was opened, and subfolders and files are opened
 * with openat relative to it, with O_NOFOLLOW so no link is passed through. forEachEntry lists a
 * folder with tree_walk::FolderListing and lets tree_walk::readEntry choose for each entry,
 * turning that choice into an Entry; links are read here, and only when the selection asks for
 * them. Every size, time and mode goes through factsOf. foldersKeptOpen turns the process's
 * descriptor limit into a per-thread budget of open folders.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "descriptor.h"
#include "entry_choice.h"
#include "file_tree.h"
#include "folder_listing.h"

namespace tavrix::file_tree {

namespace {

// Whole seconds scaled by kSecond, plus the nanosecond part: tv_sec 2 with tv_nsec 5 gives 2 *
// kSecond + 5.
Moment momentOf(const struct timespec& time) { return Moment{time.tv_sec} * kSecond + time.tv_nsec; }

FileFacts factsOf(const struct stat& status) {
    FileFacts facts;
    facts.size = static_cast<std::uint64_t>(status.st_size);
    facts.modified = momentOf(status.st_mtim);
    facts.changed = momentOf(status.st_ctim);
    facts.device = static_cast<std::uint64_t>(status.st_dev);
    facts.identity = static_cast<std::uint64_t>(status.st_ino);
    // Only the permission, setuid, setgid and sticky bits are kept, not the type: st_mode 0100644
    // becomes 0644.
    facts.mode = static_cast<std::uint32_t>(status.st_mode & 07777);
    return facts;
}

class PosixFolder : public Folder {
public:
    PosixFolder(tree_walk::Descriptor descriptor, const struct stat& status)
        : descriptor_(std::move(descriptor)), identity_{status.st_dev, status.st_ino}, facts_(factsOf(status)) {}
    int descriptor() const { return descriptor_.get(); }
    FolderIdentity identity() const override { return identity_; }
    FileFacts facts() const override { return facts_; }

private:
    tree_walk::Descriptor descriptor_;
    FolderIdentity identity_;
    FileFacts facts_;
};

// Every Folder made in this build comes from opened() below, so the cast relies on no other kind
// of Folder reaching these functions.
int descriptorOf(const Folder& folder) { return static_cast<const PosixFolder&>(folder).descriptor(); }

OpenedFolder opened(int descriptor) {
    // Takes the descriptor from open or openat, -1 included; errno is read before anything else
    // can change it, so it still belongs to the failed open or fstat.
    tree_walk::Descriptor folder(descriptor);
    struct stat status;
    if (folder.valid() && fstat(folder.get(), &status) == 0) {
        return {std::make_shared<PosixFolder>(std::move(folder), status), false, ""};
    }
    int error = errno;
    // Vanished, or no longer a folder (a link refused by O_NOFOLLOW).
    bool missing = error == ENOENT || error == ENOTDIR || error == ELOOP;
    // missing tells the caller that nothing stands there rather than that reading failed; the
    // message is kept in both cases.
    return {nullptr, missing, std::strerror(error)};
}

// The link `name` as an entry: its status and where it points. False
// where it vanished meanwhile.
bool readLink(int folder, const char* name, Entry& entry) {
    entry.isFolder = false;
    entry.isLink = true;
    struct stat status;
    if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return false;
        entry.error = std::strerror(errno);
        return true;
    }
    // A link's st_size is its target's length; one spare byte shows growth: with st_size 5 the
    // buffer holds 6, and a readlinkat result of 6 means the target changed. readlinkat adds no
    // terminator.
    std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
    ssize_t length = readlinkat(folder, name, target.data(), target.size());
    if (length < 0) {
        if (errno == ENOENT) return false;
        entry.error = std::strerror(errno);
        return true;
    }
    // Changed since its status was read: not one link to record.
    if (static_cast<std::size_t>(length) >= target.size()) {
        entry.error = "changed while it was read";
        return true;
    }
    // Cut to the bytes readlinkat wrote, dropping the spare byte.
    target.resize(static_cast<std::size_t>(length));
    entry.linkTarget = std::move(target);
    entry.facts = factsOf(status);
    return true;
}

}  // namespace

// Nothing here follows a link below the top folder, so a link back up the tree cannot make the
// walk loop.
const bool kFollowsLinks = false;

OpenedFolder openFolder(const std::string& path) {
    // No O_NOFOLLOW here: a link named on the command line is followed.
    return opened(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

OpenedFolder openSubfolder(const Folder& parent, const std::string& name) {
    return opened(openat(descriptorOf(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::string forEachEntry(const Folder& folder, const Selection& selection,
                         const std::function<bool(const Entry&)>& visit) {
    const tree_walk::SelectionRules rules{selection.namePattern, selection.subfolders, selection.changedSince};
    tree_walk::FolderListing listing(descriptorOf(folder));
    // One Entry is reused for the whole listing; name, error, beforeTheDate and isLink are reset
    // each round, and the rest is set by whichever branch applies.
    Entry entry;
    while (const dirent* found = listing.next()) {
        entry.name = found->d_name;
        entry.error.clear();
        entry.beforeTheDate = false;
        entry.isLink = false;
        tree_walk::EntryRead read = tree_walk::readEntry(descriptorOf(folder), found->d_name, found->d_type, rules, true);
        if (read.error == ENOENT) continue;  // no longer part of the source
        // Any other failure is still visited as a file entry carrying the error, so the caller can
        // report it.
        if (read.error != 0) {
            entry.isFolder = false;
            entry.error = std::strerror(read.error);
        } else if (read.choice == tree_walk::Choice::EnterFolder) {
            entry.isFolder = true;
        } else if (read.choice == tree_walk::Choice::SelectFile || read.choice == tree_walk::Choice::BeforeTheDate) {
            entry.isFolder = false;
            entry.beforeTheDate = read.choice == tree_walk::Choice::BeforeTheDate;
            entry.facts = factsOf(read.status);
        } else if (read.choice == tree_walk::Choice::Link && selection.links) {
            if (!readLink(descriptorOf(folder), found->d_name, entry)) continue;
        } else {
            // Links, when not asked for, and whatever readEntry does not select are passed over.
            continue;
        }
        // Stopping at the caller's request is not an error, so nothing is returned.
        if (!visit(entry)) return "";
    }
    // A listing error is reported only after every entry read before it has been visited.
    return listing.error() == 0 ? "" : std::strerror(listing.error());
}

FileLookup lookUp(const Folder& folder, const std::string& name) {
    FileLookup lookup;
    struct stat status;
    // Without following links, so a link here is NotAFile; ENOTDIR, where part of the path is no
    // folder, counts as Missing.
    if (fstatat(descriptorOf(folder), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            lookup.result = FileLookup::Result::Missing;
        } else {
            lookup.result = FileLookup::Result::Failed;
            lookup.error = std::strerror(errno);
        }
        return lookup;
    }
    if (!S_ISREG(status.st_mode)) {
        lookup.result = FileLookup::Result::NotAFile;
        return lookup;
    }
    lookup.result = FileLookup::Result::File;
    lookup.facts = factsOf(status);
    return lookup;
}

namespace {

class PosixFile : public OpenFile {
public:
    explicit PosixFile(tree_walk::Descriptor file) : file_(std::move(file)) {}
    long long read(char* into, std::size_t most) override {
        ssize_t count;
        do {
            count = ::read(file_.get(), into, most);
        } while (count < 0 && errno == EINTR);
        if (count < 0) error_ = std::strerror(errno);
        return count;
    }
    const std::string& error() const override { return error_; }

private:
    tree_walk::Descriptor file_;
    std::string error_;
};

}  // namespace

std::unique_ptr<OpenFile> openFile(const Folder& folder, const std::string& name, std::string& error) {
    // With O_NOFOLLOW a link at `name` fails to open instead of the file it points to being read.
    tree_walk::Descriptor file(openat(descriptorOf(folder), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) {
        error = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<PosixFile>(std::move(file));
}

std::size_t foldersKeptOpen(std::size_t threads) {
    struct rlimit limit;
    // Without a readable, finite limit the budget is the cap of 16.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 16;
    // Standard streams, a listing and a file per thread, and a few spare.
    const std::size_t reserved = 16 + 2 * threads;
    std::size_t available = limit.rlim_cur > reserved ? limit.rlim_cur - reserved : 0;
    // Limit 1024 with 4 threads: reserved 24, available 1000, 1000 / 8 = 125, capped at 16; limit
    // 64 with 8 threads: 32 / 16 = 2. Zero threads counts as one, and the result is at least 1.
    return std::clamp<std::size_t>(available / (2 * std::max<std::size_t>(threads, 1)), 1, 16);
}

}  // namespace tavrix::file_tree
