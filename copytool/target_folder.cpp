#include "target_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_system_kind.h"
#include "path_text.h"
#include "temporary_name.h"

namespace copytool {

namespace {

// The folder `name` below `parent`, never through a link, if it is still
// the folder of that device and inode; -1 otherwise.
int openSameFolder(int parent, const std::string& name, dev_t device, ino_t inode) {
    tree_walk::Descriptor folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return -1;
    struct stat status;
    if (fstat(folder.get(), &status) != 0 || status.st_dev != device || status.st_ino != inode) {
        errno = ESTALE;
        return -1;
    }
    return folder.release();
}

}  // namespace

std::shared_ptr<TargetFolder> TargetFolder::named(const std::string& path, mode_t creationMask,
                                                  int mostKeptForSubfolders, bool keepsNote,
                                                  std::shared_ptr<Ends> ends) {
    std::string folder = withoutTrailingSlashes(path);
    auto named = std::shared_ptr<TargetFolder>(new TargetFolder(nullptr, folder, folder, true));
    named->creationMask_ = creationMask;
    named->allowance_ = std::make_shared<Allowance>();
    named->allowance_->most = mostKeptForSubfolders;
    named->note_ = std::make_shared<Note>();
    named->note_->kept = keepsNote;
    named->note_->ends = std::move(ends);
    return named;
}

std::shared_ptr<TargetFolder> TargetFolder::below(std::shared_ptr<TargetFolder> parent, const std::string& name,
                                                  const std::string& shown, bool keepsDescriptor) {
    mode_t creationMask = parent->creationMask_;
    std::shared_ptr<Allowance> allowance = parent->allowance_;
    {
        std::lock_guard lock(parent->mutex_);
        ++parent->subfoldersToMake_;
    }
    auto below = std::shared_ptr<TargetFolder>(new TargetFolder(std::move(parent), name, shown, keepsDescriptor));
    below->creationMask_ = creationMask;
    below->allowance_ = std::move(allowance);
    below->note_ = below->parent_->note_;
    return below;
}

TargetFolder::TargetFolder(std::shared_ptr<TargetFolder> parent, std::string name, std::string shown,
                           bool keepsDescriptor)
    : parent_(std::move(parent)), name_(std::move(name)), shown_(std::move(shown)), keepsDescriptor_(keepsDescriptor) {}

TargetFolder::~TargetFolder() {
    if (parent_ && !settled_) parent_->subfolderSettled();
    if (keptForSubfolders_) --allowance_->kept;
    const bool goes = madeHere_ && !holdsCopies_ && !holdsFolders_;
    std::string problem;
    if (!goes) problem = finish();
    // The named folder goes last: every other folder of the run is
    // finished, and the run's note goes from beside it, before the folders
    // it made may go.
    if (!parent_) endJournal();
    // One that holds nothing goes; the removal fails, as it should, if
    // anything came into it after all.
    bool removed = goes && removeEmpty();
    if (goes && !removed) problem = finish();
    if (!problem.empty() && note_->ends) {
        std::lock_guard lock(note_->ends->mutex);
        note_->ends->problems.push_back(problem);
    }
    if (parent_) parent_->subfolderLeft(madeHere_ && !removed, parent_.use_count() == 1 ? descriptor_.get() : -1);
}

// The folder takes what it is to have once its files are in: a folder this
// run made, its source folder's mode and attributes (and as root owner and
// group); one opened to the tool for the run, its own mode back. Empty, or
// what could not be given.
std::string TargetFolder::finish() {
    const bool givesOrigin = madeHere_ && origin_.known;
    if (!givesOrigin && !givesModeBack_) return "";
    if (!descriptor_.valid() && parent_) descriptor_ = reopenAlone();
    if (!descriptor_.valid()) return "cannot open the folder " + shown_ + " again to finish it: " + std::strerror(errno);
    // A disk that keeps no owners refuses them; the files said so already.
    if (givesOrigin && toolUser() == 0 && fchown(descriptor_.get(), origin_.owner, origin_.group) != 0 &&
        errno != EPERM && errno != EINVAL) {
        return "cannot give the folder " + shown_ + " its owner: " + std::strerror(errno);
    }
    const mode_t mode = givesOrigin ? origin_.mode & 03777 : modeToGiveBack_;
    if (fchmod(descriptor_.get(), mode) != 0) {
        return "cannot give the folder " + shown_ + " its mode: " + std::strerror(errno);
    }
    if (givesOrigin) {
        AttributesKept kept = keepExtendedAttributes(descriptor_.get(), mode, originAttributes_, passesOnAcl_);
        if (!kept.error.empty()) return "the folder " + shown_ + ": " + kept.error;
    }
    return "";
}

void TargetFolder::endJournal() {
    if (!note_->journal) return;
    if (!descriptor_.valid()) return;
    tree_walk::Descriptor holder(openat(descriptor_.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (holder.valid()) note_->journal->end(holder.get());
}

// Removes the folder this run made, and for the named one the folders made
// above it, while each is empty.
bool TargetFolder::removeEmpty() {
    if (parent_) {
        tree_walk::Descriptor parent = parent_->reopenAlone();
        return parent.valid() && unlinkat(parent.get(), name_.c_str(), AT_REMOVEDIR) == 0;
    }
    bool removed = false;
    std::vector<tree_walk::Descriptor> holders = madeNamedHolders();
    for (std::size_t index = 0; index < holders.size(); ++index) {
        const MadeFolder& made = madeNamed_[madeNamed_.size() - 1 - index];
        if (unlinkat(holders[index].get(), made.name.c_str(), AT_REMOVEDIR) != 0) break;
        removed = true;
    }
    return removed;
}

// A subfolder is done with: whether this run made it and it stays, and, where it was the last
// to hold this folder, its open descriptor, so that this folder, closed
// deep in the tree, is opened again a step up from it rather than all the
// way down from the top.
void TargetFolder::subfolderLeft(bool stays, int subfolder) {
    std::lock_guard lock(mutex_);
    if (stays) holdsFolders_ = true;
    if (subfolder < 0 || descriptor_.valid() || state_ != State::Made) return;
    tree_walk::Descriptor folder(openat(subfolder, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    // Moved elsewhere meanwhile: not this folder.
    if (folder.valid() && fstat(folder.get(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_) {
        descriptor_ = std::move(folder);
    }
}

// This folder's descriptor: its own, duplicated, where it is open; else
// opened again, down from the nearest folder above that is open, one name
// at a time, each folder on the way checked to be the one
// made there; nothing above it is used or changed meanwhile, so a folder
// deep in the tree costs no chain of calls for the folders above it.
tree_walk::Descriptor TargetFolder::reopenAlone() {
    struct Step {
        const std::string* name;
        dev_t device;
        ino_t inode;
    };
    std::vector<Step> below;
    tree_walk::Descriptor current;
    for (TargetFolder* above = this; above != nullptr; above = above->parent_.get()) {
        std::lock_guard lock(above->mutex_);
        if (above->descriptor_.valid()) {
            current.reset(fcntl(above->descriptor_.get(), F_DUPFD_CLOEXEC, 3));
            break;
        }
        if (above->state_ != State::Made) return {};
        below.push_back({&above->name_, above->device_, above->inode_});
    }
    for (auto step = below.rbegin(); step != below.rend() && current.valid(); ++step) {
        current.reset(openSameFolder(current.get(), *step->name, step->device, step->inode));
    }
    return current;
}

bool TargetFolder::madeHere() {
    std::lock_guard lock(mutex_);
    return madeHere_;
}

void TargetFolder::noteCopied() {
    std::lock_guard lock(mutex_);
    holdsCopies_ = true;
}

void TargetFolder::takeOriginOf(const struct stat& source, ExtendedAttributes attributes) {
    std::lock_guard lock(mutex_);
    origin_ = {true, source.st_uid, source.st_gid, source.st_mode};
    originAttributes_ = std::move(attributes);
}

TargetFolder::Use::Use(std::shared_ptr<TargetFolder> folder) : folder_(std::move(folder)), opened_(folder_->acquire()) {}

TargetFolder::Use::~Use() {
    if (folder_ && opened_.descriptor >= 0) folder_->release();
}

TargetFolder::Use::Use(Use&& other) noexcept : folder_(std::move(other.folder_)), opened_(std::move(other.opened_)) {
    other.folder_.reset();
}

TargetFolder::Use& TargetFolder::Use::operator=(Use&& other) noexcept {
    if (this != &other) {
        if (folder_ && opened_.descriptor >= 0) folder_->release();
        folder_ = std::move(other.folder_);
        opened_ = std::move(other.opened_);
        other.folder_.reset();
    }
    return *this;
}

TargetFolder::Opened TargetFolder::acquire() {
    Opened opened = acquireOnce();
    // Made, or given up: the folder above need not stay open for it.
    bool settles = false;
    {
        std::lock_guard lock(mutex_);
        if (parent_ && !settled_ && state_ != State::NotYet) settled_ = settles = true;
    }
    if (settles) parent_->subfolderSettled();
    return opened;
}

TargetFolder::Opened TargetFolder::acquireOnce() {
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Failed) return {};
        if (state_ == State::Made && descriptor_.valid()) return useOpened();
    }
    // The folder above is held while this one is made, or opened again, in
    // it; without this folder's lock, so that a deep tree never holds a
    // chain of locks.
    Use parent;
    if (parent_) parent = Use(parent_);
    // Read before this folder's lock is taken: one lock at a time.
    const std::string parentPath = parent_ ? parent_->notedPath() : "";
    std::lock_guard lock(mutex_);
    if (state_ == State::Failed) return {};
    if (state_ == State::Made && descriptor_.valid()) return useOpened();
    // One that cannot be made above is reported once, as itself.
    if (parent_ && parent.descriptor() < 0) {
        state_ = State::Failed;
        return parent.opened();
    }
    std::string problem;
    if (state_ == State::NotYet) {
        bool refused = false;
        problem = parent_ ? makeBelow(parent.descriptor(), refused) : makeNamed(refused);
        struct stat status;
        if (descriptor_.valid() && fstat(descriptor_.get(), &status) != 0) {
            problem = "cannot open the folder " + shown_ + ": " + std::strerror(errno);
            descriptor_.reset();
        }
        if (!descriptor_.valid()) {
            state_ = State::Failed;
            Opened failed;
            failed.problem = problem;
            failed.isTop = !parent_;
            failed.refused = refused;
            return failed;
        }
        device_ = status.st_dev;
        inode_ = status.st_ino;
        newFileGroup_ = (status.st_mode & S_ISGID) != 0 ? status.st_gid : getegid();
        passesOnAcl_ = passesOnAcl(descriptor_.get());
        // A folder on the same file system as the one above it is synced as
        // that one is.
        syncedWhole_ = parent_ && parent.opened().device == status.st_dev ? parent.opened().syncedWhole
                                                                          : fileSystemSyncReachesDisk(descriptor_.get());
        state_ = State::Made;
        noteInJournal(parentPath);
        // A folder of the tool's own that it cannot write into (the copy of
        // a read-only folder, from an earlier run) is opened to it for the
        // run and given its mode back after.
        if (!madeHere_ && toolUser() != 0 && status.st_uid == toolUser() && (status.st_mode & S_IRWXU) != S_IRWXU &&
            fchmod(descriptor_.get(), (status.st_mode & 07777) | S_IRWXU) == 0) {
            modeToGiveBack_ = status.st_mode & 07777;
            givesModeBack_ = true;
        }
        if (!madeHere_) removeDeadTemporaries(descriptor_.get());
        // Where only each file and folder is synced, the folders above get
        // their new names on disk now.
        if (madeHere_ && !syncedWhole_) {
            problem = parent_ ? syncFolder(parent.descriptor(), parent_->shown()) : syncNamedParents();
            if (!problem.empty()) {
                state_ = State::Failed;
                Opened failed;
                failed.problem = problem;
                failed.isTop = !parent_;
                return failed;
            }
        }
    } else {
        descriptor_.reset(openSameFolder(parent.descriptor(), name_, device_, inode_));
        if (!descriptor_.valid()) {
            state_ = State::Failed;
            Opened failed;
            failed.problem = errno == ESTALE ? "the folder " + shown_ + " was replaced while the copy ran"
                                             : "cannot open the folder " + shown_ + " again: " + std::strerror(errno);
            return failed;
        }
    }
    return useOpened();
}

// Counts one more use of the open folder; the caller holds the lock.
TargetFolder::Opened TargetFolder::useOpened() {
    ++uses_;
    Opened opened;
    opened.descriptor = descriptor_.get();
    opened.device = device_;
    opened.newFileGroup = newFileGroup_;
    opened.passesOnAcl = passesOnAcl_;
    opened.syncedWhole = syncedWhole_;
    return opened;
}

void TargetFolder::release() {
    std::lock_guard lock(mutex_);
    --uses_;
    closeUnlessNeeded();
}

TargetFolder::Pin::Pin(std::shared_ptr<TargetFolder> folder) : folder_(std::move(folder)) {
    std::lock_guard lock(folder_->mutex_);
    ++folder_->pins_;
}

TargetFolder::Pin::~Pin() {
    std::lock_guard lock(folder_->mutex_);
    --folder_->pins_;
    folder_->closeUnlessNeeded();
}

// A subfolder of this folder was made, or will not be.
void TargetFolder::subfolderSettled() {
    std::lock_guard lock(mutex_);
    --subfoldersToMake_;
    closeUnlessNeeded();
}

// Closes the descriptor of a folder deep in the tree that nothing uses
// and no subfolder waits for; the caller holds the lock.
void TargetFolder::closeUnlessNeeded() {
    if (uses_ > 0 || pins_ > 0 || keepsDescriptor_ || !descriptor_.valid()) return;
    if (subfoldersToMake_ > 0) {
        if (keptForSubfolders_) return;
        if (allowance_->kept < allowance_->most) {
            ++allowance_->kept;
            keptForSubfolders_ = true;
            return;
        }
    }
    if (keptForSubfolders_) {
        --allowance_->kept;
        keptForSubfolders_ = false;
    }
    descriptor_.reset();
}

std::string TargetFolder::syncFolder(int folder, const std::string& shown) {
    if (fsync(folder) == 0) return "";
    return "cannot sync the folder " + shown + " to disk: " + std::strerror(errno);
}

std::string TargetFolder::syncNamedParents() {
    std::vector<tree_walk::Descriptor> holders = madeNamedHolders();
    if (holders.size() != madeNamed_.size()) {
        return "cannot sync the folders above " + shown_ + " to disk: " + std::strerror(errno);
    }
    for (std::size_t index = 0; index < holders.size(); ++index) {
        std::string problem = syncFolder(holders[index].get(), madeNamed_[madeNamed_.size() - 1 - index].holderShown);
        if (!problem.empty()) return problem;
    }
    return "";
}

// The folders that hold the folders made on the way to the named folder,
// innermost first, each reached from the one below it (".."), and each
// checked to hold the folder made there: as far as that holds. The named
// folder was made here, and is open.
std::vector<tree_walk::Descriptor> TargetFolder::madeNamedHolders() {
    std::vector<tree_walk::Descriptor> holders;
    if (!madeHere_ || !descriptor_.valid()) return holders;
    int below = descriptor_.get();
    for (auto made = madeNamed_.rbegin(); made != madeNamed_.rend(); ++made) {
        tree_walk::Descriptor holder(openat(below, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat found;
        if (!holder.valid() || fstatat(holder.get(), made->name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) break;
        if (found.st_dev != made->device || found.st_ino != made->inode) {
            errno = ESTALE;
            break;
        }
        holders.push_back(std::move(holder));
        below = holders.back().get();
    }
    return holders;
}

std::string TargetFolder::makeNamed(bool& refused) {
    NamedTarget named = openNamedTarget(name_, creationMask_, origin_);
    if (!named.folder.valid()) {
        refused = named.refused;
        return named.problem;
    }
    descriptor_ = std::move(named.folder);
    madeHere_ = named.madeHere;
    madeNamed_ = std::move(named.made);
    // Beside it, what killed runs left is finished, and this run's note
    // begins.
    if (named.holder.valid()) {
        finishKilledRuns(named.holder.get());
        std::lock_guard lock(note_->mutex);
        if (note_->kept) note_->journal = RunJournal::begin(named.holder.get());
        notedPath_ = named.name;
    }
    return "";
}

std::string TargetFolder::notedPath() {
    std::lock_guard lock(mutex_);
    return notedPath_;
}

// Notes a folder just made or opened for the run, below `parentPath`; the
// caller holds the lock.
void TargetFolder::noteInJournal(const std::string& parentPath) {
    if (parent_) notedPath_ = parentPath.empty() ? "" : parentPath + "/" + name_;
    std::shared_ptr<RunJournal> journal;
    {
        std::lock_guard lock(note_->mutex);
        journal = note_->journal;
    }
    if (!journal || notedPath_.empty()) return;
    if (madeHere_) {
        journal->folderMade(notedPath_, origin_);
    } else {
        journal->folderUsed(notedPath_);
    }
}

std::string TargetFolder::makeBelow(int parent, bool& refused) {
    // Only the owner can use it until its files are in; then it takes the
    // source folder's mode.
    if (mkdirat(parent, name_.c_str(), S_IRWXU) == 0) {
        madeHere_ = true;
    } else if (errno != EEXIST) {
        return "cannot make the folder " + shown_ + ": " + std::strerror(errno);
    }
    descriptor_.reset(openat(parent, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (!descriptor_.valid()) {
        int error = errno;
        if (fstatat(parent, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
            refused = true;
            return "not following the symbolic link " + shown_ + " in the target; its files are not copied";
        }
        return "cannot make the folder " + shown_ + ": " + std::strerror(error);
    }
    if (fstat(descriptor_.get(), &status) != 0) return "cannot open the folder " + shown_ + ": " + std::strerror(errno);
    if (madeHere_) {
        // Made just now, so the running user's: one that is not was put in
        // its place by someone else meanwhile.
        if (status.st_uid != toolUser()) {
            descriptor_.reset();
            madeHere_ = false;  // not this run's to remove
            refused = true;
            return "the folder " + shown_ + " was replaced while the copy ran; its files are not copied";
        }
        // The umask may have taken bits the tool needs.
        if ((creationMask_ & S_IRWXU) != 0 && fchmod(descriptor_.get(), S_IRWXU) != 0) {
            return "cannot make the folder " + shown_ + ": " + std::strerror(errno);
        }
        return "";
    }
    struct stat parentStatus;
    if (fstat(parent, &parentStatus) != 0) return "cannot open the folder " + shown_ + ": " + std::strerror(errno);
    std::string refusal = refusalOfFolder(parent, parentStatus, status, origin_, shown_);
    if (!refusal.empty()) {
        descriptor_.reset();
        refused = true;
    }
    return refusal;
}

}  // namespace copytool
