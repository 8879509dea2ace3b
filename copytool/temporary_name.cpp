#include "temporary_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "descriptor.h"
#include "folder_listing.h"

namespace copytool {

namespace {

// An open file description's own lock (not the process's): it goes with the
// last descriptor of the file, and two opens conflict even in one process.
bool setLock(int file, short type) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return fcntl(file, F_OFD_SETLK, &lock) == 0;
}

constexpr const char* kJournalNamePrefix = ".xcopy-journal-";

std::string randomDigits() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(generator()));
    return digits;
}

// The names of this run's temporaries that may still stand.
std::mutex ownNamesMutex;
std::unordered_set<std::string> ownNames;

bool isOwnTemporary(const std::string& name) {
    std::lock_guard lock(ownNamesMutex);
    return ownNames.count(name) != 0;
}

bool locksUnsupported(int error) { return error == ENOLCK || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS; }

}  // namespace

std::string newTemporaryName() {
    std::string name = kTemporaryNamePrefix + randomDigits();
    std::lock_guard lock(ownNamesMutex);
    ownNames.insert(name);
    return name;
}

std::string newJournalName() { return kJournalNamePrefix + randomDigits(); }

bool isJournalName(const std::string& name) { return name.rfind(kJournalNamePrefix, 0) == 0; }

void temporaryGone(const std::string& name) {
    std::lock_guard lock(ownNamesMutex);
    ownNames.erase(name);
}

TemporaryLock lockTemporary(int file) {
    if (setLock(file, F_WRLCK)) return TemporaryLock::Taken;
    return locksUnsupported(errno) ? TemporaryLock::Unsupported : TemporaryLock::Busy;
}

bool takenFromADeadRun(int file) { return setLock(file, F_RDLCK); }

void removeDeadTemporaries(int folder) {
    std::vector<std::string> temporaries;
    {
        tree_walk::FolderListing listing(folder);
        while (const dirent* entry = listing.next()) {
            if (isTemporaryName(entry->d_name) && !isOwnTemporary(entry->d_name)) temporaries.emplace_back(entry->d_name);
        }
    }
    for (const std::string& name : temporaries) {
        tree_walk::Descriptor file(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file.valid()) continue;
        // Removed only while this run holds it, and only if the name is still
        // that file's: a run that is just making it cannot take it meanwhile,
        // and will see its name gone.
        struct stat opened, named;
        if (takenFromADeadRun(file.get()) && fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
            fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino) {
            unlinkat(folder, name.c_str(), 0);
        }
    }
}

}  // namespace copytool
