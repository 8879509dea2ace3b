#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "copy_tool_names.h"
#include "file_tree.h"

namespace tavrix::file_tree {

class Folder {
public:
    explicit Folder(int descriptor) : descriptor_(descriptor) {}
    ~Folder() { close(descriptor_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int descriptor() const { return descriptor_; }

private:
    int descriptor_;
};

namespace {

Moment momentOf(const struct timespec& time) { return Moment{time.tv_sec} * kSecond + time.tv_nsec; }

FileFacts factsOf(const struct stat& status) {
    FileFacts facts;
    facts.size = static_cast<std::uint64_t>(status.st_size);
    facts.modified = momentOf(status.st_mtim);
    facts.changed = momentOf(status.st_ctim);
    facts.device = static_cast<std::uint64_t>(status.st_dev);
    facts.identity = static_cast<std::uint64_t>(status.st_ino);
    return facts;
}

OpenedFolder opened(int descriptor) {
    if (descriptor >= 0) return {std::make_shared<Folder>(descriptor), false, ""};
    int error = errno;
    // Vanished, or no longer a folder (a link refused by O_NOFOLLOW).
    bool missing = error == ENOENT || error == ENOTDIR || error == ELOOP;
    return {nullptr, missing, std::strerror(error)};
}

bool isDotOrDotDot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

}  // namespace

OpenedFolder openFolder(const std::string& path) {
    return opened(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

OpenedFolder openSubfolder(const std::shared_ptr<Folder>& parent, const std::string& name) {
    return opened(openat(parent->descriptor(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::string forEachEntry(const Folder& folder, const std::optional<std::string>& pattern, bool subfolders,
                         const std::function<bool(const Entry&)>& visit) {
    // A listing of its own, so that the folder's descriptor stays as it is.
    int listingDescriptor = fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 3);
    DIR* listing = listingDescriptor >= 0 ? fdopendir(listingDescriptor) : nullptr;
    if (listing == nullptr) {
        int error = errno;
        if (listingDescriptor >= 0) close(listingDescriptor);
        return std::strerror(error);
    }
    std::string problem;
    Entry entry;
    while (true) {
        errno = 0;
        const dirent* found = readdir(listing);
        if (found == nullptr) {
            if (errno != 0) problem = std::strerror(errno);
            break;
        }
        const char* name = found->d_name;
        if (isDotOrDotDot(name)) continue;
        entry.name = name;
        entry.error.clear();
        // The type comes with the entry on most file systems; the status is
        // read where it does not, and for the files that the name selects.
        unsigned char type = found->d_type;
        struct stat status;
        bool statusRead = false;
        auto readStatus = [&] {
            statusRead = fstatat(folder.descriptor(), name, &status, AT_SYMLINK_NOFOLLOW) == 0;
            if (!statusRead && errno != ENOENT) entry.error = std::strerror(errno);
            return statusRead;
        };
        if (type == DT_UNKNOWN) {
            if (readStatus()) type = IFTODT(status.st_mode);
        }
        bool keepGoing = true;
        if (type == DT_DIR) {
            entry.isFolder = true;
            if (subfolders) keepGoing = visit(entry);
        } else if ((type == DT_REG || type == DT_UNKNOWN) && copytool::nameMatches(pattern, name) &&
                   !copytool::isTemporaryName(name)) {
            // Links and special files are not copied; a name that vanished
            // is no longer part of the source.
            entry.isFolder = false;
            if (statusRead || (type == DT_REG && readStatus())) {
                if (S_ISREG(status.st_mode)) {
                    entry.facts = factsOf(status);
                    keepGoing = visit(entry);
                }
            } else if (!entry.error.empty()) {
                keepGoing = visit(entry);
            }
        }
        if (!keepGoing) break;
    }
    closedir(listing);
    return problem;
}

FileLookup lookUp(const Folder& root, const std::string& relativePath) {
    FileLookup lookup;
    struct stat status;
    if (fstatat(root.descriptor(), relativePath.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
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

}  // namespace tavrix::file_tree
