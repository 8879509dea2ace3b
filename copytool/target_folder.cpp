#include "target_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "path_text.h"
#include "temporary_name.h"

namespace copytool {

std::shared_ptr<TargetFolder> TargetFolder::named(const std::string& path) {
    std::string folder = withoutTrailingSlashes(path);
    return std::shared_ptr<TargetFolder>(new TargetFolder(nullptr, folder, folder));
}

std::shared_ptr<TargetFolder> TargetFolder::below(std::shared_ptr<TargetFolder> parent, const std::string& name,
                                                  const std::string& shown) {
    return std::shared_ptr<TargetFolder>(new TargetFolder(std::move(parent), name, shown));
}

TargetFolder::TargetFolder(std::shared_ptr<TargetFolder> parent, std::string name, std::string shown)
    : parent_(std::move(parent)), name_(std::move(name)), shown_(std::move(shown)) {}

TargetFolder::~TargetFolder() {
    if (descriptor_ >= 0) close(descriptor_);
    if (!madeHere_) return;
    // Fails, as it should, for a folder that holds anything.
    if (parent_) {
        if (parent_->descriptor_ >= 0) unlinkat(parent_->descriptor_, name_.c_str(), AT_REMOVEDIR);
        return;
    }
    if (rmdir(name_.c_str()) != 0) return;
    for (auto made = madeParents_.rbegin(); made != madeParents_.rend(); ++made) {
        if (rmdir(made->c_str()) != 0) return;
    }
}

bool TargetFolder::madeHere() {
    std::lock_guard lock(mutex_);
    return madeHere_;
}

TargetFolder::Opened TargetFolder::open() {
    std::lock_guard lock(mutex_);
    if (state_ == State::Open) return {descriptor_, "", false, device_, newFileGroup_};
    if (state_ == State::Failed) return {-1, "", false, 0, 0};
    std::string problem;
    if (parent_) {
        // A folder above that cannot be made is reported once, as itself.
        Opened parent = parent_->open();
        if (parent.descriptor < 0) {
            state_ = State::Failed;
            return parent;
        }
        problem = makeBelow(parent.descriptor);
    } else {
        problem = makeNamed();
    }
    struct stat status;
    if (descriptor_ >= 0 && fstat(descriptor_, &status) != 0) {
        problem = "cannot open the folder " + shown_ + ": " + std::strerror(errno);
        close(descriptor_);
        descriptor_ = -1;
    }
    if (descriptor_ < 0) {
        state_ = State::Failed;
        return {-1, problem, !parent_, 0, 0};
    }
    device_ = status.st_dev;
    newFileGroup_ = (status.st_mode & S_ISGID) != 0 ? status.st_gid : getegid();
    state_ = State::Open;
    if (!madeHere_) removeLeftovers(descriptor_);
    return {descriptor_, "", false, device_, newFileGroup_};
}

// Each missing folder of the path is made, and the first that cannot be
// is reported with its own cause (a read-only or full disk, no permission).
std::string TargetFolder::makeNamed() {
    for (std::size_t end = name_.find('/', 1); ; end = name_.find('/', end + 1)) {
        std::string folder = name_.substr(0, end);
        if (mkdir(folder.c_str(), 0777) == 0) {
            if (end == std::string::npos) {
                madeHere_ = true;
            } else {
                madeParents_.push_back(folder);
            }
        } else if (errno != EEXIST) {
            return "cannot make the target folder " + folder + ": " + std::strerror(errno);
        }
        if (end == std::string::npos) break;
    }
    descriptor_ = ::open(name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor_ < 0) return "cannot open the target folder " + shown_ + ": " + std::strerror(errno);
    return "";
}

std::string TargetFolder::makeBelow(int parent) {
    if (mkdirat(parent, name_.c_str(), 0777) == 0) {
        madeHere_ = true;
    } else if (errno != EEXIST) {
        return "cannot make the folder " + shown_ + ": " + std::strerror(errno);
    }
    descriptor_ = openat(parent, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor_ >= 0) return "";
    int error = errno;
    struct stat status;
    if (fstatat(parent, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
        return "not following the symbolic link " + shown_ + " in the target; its files are not copied";
    }
    return "cannot open the folder " + shown_ + ": " + std::strerror(error);
}

void removeLeftovers(int folder) {
    int listingDescriptor = dup(folder);
    if (listingDescriptor < 0) return;
    DIR* listing = fdopendir(listingDescriptor);
    if (listing == nullptr) {
        close(listingDescriptor);
        return;
    }
    std::vector<std::string> dead;
    while (const dirent* entry = readdir(listing)) {
        std::optional<pid_t> owner = temporaryNameOwner(entry->d_name);
        if (owner && owner != getpid() && kill(*owner, 0) != 0 && errno == ESRCH) dead.emplace_back(entry->d_name);
    }
    closedir(listing);
    for (const std::string& name : dead) unlinkat(folder, name.c_str(), 0);
}

}  // namespace copytool
