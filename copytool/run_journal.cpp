#include "run_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <vector>

#include "field_escape.h"
#include "folder_below.h"
#include "folder_listing.h"
#include "temporary_name.h"

namespace copytool {

namespace {

// Larger than any note a run writes for a tree that fits a disk's folders.
constexpr off_t kMostJournalBytes = off_t{256} << 20;

// Finishes one line of a killed run's note.
void finishNoted(int holder, const std::string& line) {
    std::istringstream fields(line);
    std::string kind;
    std::string escaped;
    unsigned mode = 0;
    long long owner = 0;
    long long group = 0;
    fields >> kind;
    if (kind == "made") fields >> std::oct >> mode >> std::dec >> owner >> group;
    fields >> escaped;
    std::optional<std::string> path = tree_walk::unescapeField(escaped);
    if (!fields || !path || (kind != "made" && kind != "used")) return;
    tree_walk::Descriptor folder = tree_walk::openFolderBelow(holder, *path);
    if (!folder.valid()) return;
    removeDeadTemporaries(folder.get());
    struct stat status;
    // Still as the killed run made it: the running user's, open to it alone.
    if (kind != "made" || fstat(folder.get(), &status) != 0 || status.st_uid != toolUser() ||
        (status.st_mode & 07777) != S_IRWXU) {
        return;
    }
    if (toolUser() == 0) fchown(folder.get(), static_cast<uid_t>(owner), static_cast<gid_t>(group));
    fchmod(folder.get(), static_cast<mode_t>(mode & 03777));
}

void finishJournal(int holder, const std::string& name) {
    tree_walk::Descriptor file(openat(holder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (!file.valid() || !takenFromADeadRun(file.get()) || fstat(file.get(), &status) != 0 ||
        !S_ISREG(status.st_mode) || status.st_uid != toolUser() || status.st_size > kMostJournalBytes) {
        return;
    }
    // One that others could have written is not followed, where the disk
    // keeps who can write (on one that keeps no modes, every file shows
    // 0777, and no owner or mode is there to give).
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && keepsPermissions(holder, status.st_dev)) return;
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t read = 0;
    while (read < text.size()) {
        ssize_t got = pread(file.get(), text.data() + read, text.size() - read, static_cast<off_t>(read));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        read += static_cast<std::size_t>(got);
    }
    // Innermost first: a folder takes its mode after those below it.
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) finishNoted(holder, *line);
    struct stat named;
    if (fstatat(holder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == status.st_ino &&
        named.st_dev == status.st_dev) {
        unlinkat(holder, name.c_str(), 0);
    }
}

}  // namespace

std::shared_ptr<RunJournal> RunJournal::begin(int holder) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = newJournalName();
        tree_walk::Descriptor file(openat(holder, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_APPEND | O_CLOEXEC,
                                          S_IRUSR | S_IWUSR));
        if (!file.valid() && errno == EEXIST) continue;
        if (!file.valid() || lockTemporary(file.get()) == TemporaryLock::Busy) break;
        return std::shared_ptr<RunJournal>(new RunJournal(std::move(file), std::move(name)));
    }
    return std::shared_ptr<RunJournal>(new RunJournal(tree_walk::Descriptor(), ""));
}

RunJournal::RunJournal(tree_walk::Descriptor file, std::string name) : file_(std::move(file)), name_(std::move(name)) {}

void RunJournal::end(int holder) {
    std::lock_guard lock(mutex_);
    if (!file_.valid()) return;
    struct stat own;
    struct stat named;
    // Its own name, still: never another file that took it.
    if (fstat(file_.get(), &own) == 0 && fstatat(holder, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        own.st_dev == named.st_dev && own.st_ino == named.st_ino) {
        unlinkat(holder, name_.c_str(), 0);
    }
    file_.reset();
}

void RunJournal::add(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (!file_.valid()) return;
    // A note that cannot be written only leaves what a kill always left.
    for (std::size_t written = 0; written < line.size();) {
        ssize_t count = write(file_.get(), line.data() + written, line.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        written += static_cast<std::size_t>(count);
    }
}

void RunJournal::folderMade(const std::string& path, const FolderOrigin& origin) {
    if (!origin.known) return;
    char fields[64];
    std::snprintf(fields, sizeof fields, "made %04o %lld %lld ", static_cast<unsigned>(origin.mode & 07777),
                  static_cast<long long>(origin.owner), static_cast<long long>(origin.group));
    add(fields + tree_walk::escapeField(path) + "\n");
}

void RunJournal::folderUsed(const std::string& path) { add("used " + tree_walk::escapeField(path) + "\n"); }

void finishKilledRuns(int holder) {
    std::vector<std::string> journals;
    {
        tree_walk::FolderListing listing(holder);
        while (const dirent* entry = listing.next()) {
            if (isJournalName(entry->d_name)) journals.emplace_back(entry->d_name);
        }
    }
    for (const std::string& name : journals) finishJournal(holder, name);
}

}  // namespace copytool
