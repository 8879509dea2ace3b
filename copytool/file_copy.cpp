#include "file_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "extended_attributes.h"
#include "interruption.h"
#include "target_trust.h"
#include "temporary_name.h"

namespace copytool {

namespace {

// "what failed: why", with the errno of the call that failed; the causes
// that lie in the target's file system rather than in the tool say so.
std::string failure(const char* what) {
    int error = errno;
    std::string why = std::strerror(error);
    if (error == EFBIG) why = "the target's file system cannot hold a file this large (" + why + ")";
    return std::string(what) + ": " + why;
}

// A name the target's file system refuses: characters it cannot hold
// (exFAT and NTFS in Windows mode refuse : * ? " < > |), or a name too
// long. A FUSE file system may answer such a name with ENOENT.
std::string refusedName(const char* name) {
    int error = errno;
    return std::string("the target's file system cannot hold the name ") + name + ": " + std::strerror(error);
}

bool isRefusedName(int error) { return error == EINVAL || error == EILSEQ || error == ENAMETOOLONG || error == ENOENT; }

// Where the kernel can share the data of a file between source and target
// (XFS, btrfs: a reflink), a whole file is cloned in one call, and no data
// is written. Once refused, not asked again.
std::atomic<bool> clonesRefused{false};

bool cloned(int from, int to) {
    if (clonesRefused.load(std::memory_order_relaxed)) return false;
    if (ioctl(to, FICLONE, from) == 0) return true;
    if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EXDEV || errno == EINVAL || errno == ENOSYS) {
        clonesRefused = true;
    }
    return false;
}

bool procFileDescriptorsAvailable() {
    static const bool available = access("/proc/self/fd", X_OK) == 0;
    return available;
}

// Where copy_file_range cannot serve (another file system, an old kernel,
// a file system without it), plain reads and writes go on from the same
// offsets.
bool kernelCannotCopy(int error) {
    return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == EBADF ||
           error == EPERM || error == ETXTBSY;
}

// Gives an unnamed file a name: straight from its descriptor where the
// kernel allows that (root, or a recent kernel), else through /proc.
bool linkUnnamed(int file, int folder, const char* name) {
    static std::atomic<bool> emptyPathLinks{true};
    if (emptyPathLinks.load(std::memory_order_relaxed)) {
        if (linkat(file, "", folder, name, AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT && errno != EPERM && errno != EINVAL) return false;
        emptyPathLinks = false;
    }
    std::string self = "/proc/self/fd/" + std::to_string(file);
    return linkat(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0;
}

enum class CopyEnd { Done, Changed, Interrupted, Failed };

// A read that returned nothing before `offset` reached the size the file
// had when it was opened: only the file's own size says why. Smaller now,
// it changed; as large as ever, the kernel's copy stopped short, and plain
// reads go on from there; a plain read that stops short fails.
CopyEnd endedEarly(int from, off_t offset, bool& kernelCopies, std::string& error) {
    struct stat now;
    if (fstat(from, &now) != 0) {
        error = failure("cannot read");
        return CopyEnd::Failed;
    }
    if (now.st_size <= offset) return CopyEnd::Changed;
    if (kernelCopies) {
        kernelCopies = false;
        return CopyEnd::Done;
    }
    error = "cannot read: the file ended at " + std::to_string(offset) + " of its " + std::to_string(now.st_size) +
            " bytes";
    return CopyEnd::Failed;
}

// Copies `length` bytes at `offset` from one file to the same offset of the
// other, by the kernel's copy while `kernelCopies` holds (it turns false,
// for the rest of this file, where the kernel cannot). Checks for an
// interruption between chunks, so a large file stops within a moment.
CopyEnd copyRange(int from, int to, off_t offset, off_t length, bool& kernelCopies, std::string& error) {
    constexpr std::size_t kKernelChunk = 8 << 20;
    constexpr std::size_t kBufferSize = 256 << 10;
    static thread_local char buffer[kBufferSize];
    off_t end = offset + length;
    while (offset < end) {
        if (interrupted()) return CopyEnd::Interrupted;
        std::size_t chunk = static_cast<std::size_t>(std::min<off_t>(end - offset, kKernelChunk));
        ssize_t copied;
        if (kernelCopies) {
            off_t inOffset = offset, outOffset = offset;
            copied = copy_file_range(from, &inOffset, to, &outOffset, chunk, 0);
            if (copied < 0 && errno != EINTR && kernelCannotCopy(errno)) {
                kernelCopies = false;
                continue;
            }
        } else {
            copied = pread(from, buffer, std::min(chunk, kBufferSize), offset);
            if (copied > 0) {
                for (ssize_t written = 0; written < copied;) {
                    ssize_t count = pwrite(to, buffer + written, static_cast<std::size_t>(copied - written),
                                           offset + written);
                    if (count < 0 && errno == EINTR && !interrupted()) continue;
                    if (count < 0) {
                        if (interrupted()) return CopyEnd::Interrupted;
                        error = failure("cannot write");
                        return CopyEnd::Failed;
                    }
                    written += count;
                }
            }
        }
        if (copied == 0) {
            CopyEnd early = endedEarly(from, offset, kernelCopies, error);
            if (early != CopyEnd::Done) return early;
            continue;
        }
        if (copied < 0) {
            if (errno == EINTR) continue;
            if (interrupted()) return CopyEnd::Interrupted;
            error = failure(kernelCopies ? "cannot copy the data" : "cannot read");
            return CopyEnd::Failed;
        }
        offset += copied;
    }
    return CopyEnd::Done;
}

// Copies the first `size` bytes, data only: the holes of a sparse file are
// skipped, and the target's size set at the end leaves them holes there too.
// Only a file with fewer blocks than its size can have holes; the others
// are copied without asking where their data lies.
CopyEnd copyData(int from, int to, const struct stat& opened, bool& wasCloned, std::string& error) {
    const off_t size = opened.st_size;
    wasCloned = size > 0 && cloned(from, to);
    if (wasCloned) return CopyEnd::Done;
    const bool mayHaveHoles = opened.st_blocks * 512 < size;
    off_t offset = 0;
    off_t dataEnd = 0;  // where the last data copied ends
    bool kernelCopies = true;
    while (offset < size) {
        off_t data = offset;
        off_t hole = size;
        if (mayHaveHoles) {
            data = lseek(from, offset, SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO) break;  // nothing but a hole up to the end
                data = offset;              // a file system that cannot tell: all data
            }
            if (data >= size) break;
            hole = lseek(from, data, SEEK_HOLE);
            if (hole < 0 || hole > size) hole = size;
        }
        CopyEnd end = copyRange(from, to, data, hole - data, kernelCopies, error);
        if (end != CopyEnd::Done) return end;
        dataEnd = hole;
        offset = hole;
    }
    if (dataEnd != size && ftruncate(to, size) != 0) {
        error = failure("cannot write");
        return CopyEnd::Failed;
    }
    return CopyEnd::Done;
}

bool sameTime(const struct timespec& first, const struct timespec& second) {
    return first.tv_sec == second.tv_sec && first.tv_nsec == second.tv_nsec;
}

// Whether the first `size` bytes of the two files are the same. A read
// that fails counts as a difference: the copy is made again.
bool samePrefix(int from, int to, off_t size) {
    constexpr std::size_t kBlock = 256 << 10;
    static thread_local char source[kBlock];
    static thread_local char copy[kBlock];
    for (off_t offset = 0; offset < size;) {
        std::size_t length = static_cast<std::size_t>(std::min<off_t>(size - offset, kBlock));
        ssize_t read = pread(from, source, length, offset);
        if (read <= 0 || pread(to, copy, static_cast<std::size_t>(read), offset) != read ||
            std::memcmp(source, copy, static_cast<std::size_t>(read)) != 0) {
            return false;
        }
        offset += read;
    }
    return true;
}

// Whether the copy `to` of a file is one of its versions: after the copy,
// the file under its name is the one opened, with the size and times it
// had. A file that only grew, as a log does, is copied as far as it
// reached when its copy began, where those bytes are still the same: a
// file rewritten larger meanwhile (a database, an archive made again,
// `cat new > file`) changed. A file that vanished after it was opened was
// copied whole, as it was, if it did not change before it went.
bool copiedOneVersion(int sourceFolder, const char* name, int from, int to, const struct stat& opened) {
    struct stat now;
    if (fstatat(sourceFolder, name, &now, AT_SYMLINK_NOFOLLOW) == 0) {
        if (now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) return false;
    } else if (errno != ENOENT || fstat(from, &now) != 0) {
        return false;
    }
    bool unchanged = now.st_size == opened.st_size && sameTime(now.st_mtim, opened.st_mtim) &&
                     sameTime(now.st_ctim, opened.st_ctim);
    if (unchanged) return true;
    return now.st_size > opened.st_size && samePrefix(from, to, opened.st_size);
}

// Whether a folder's file system makes unnamed files; once it has refused,
// named temporaries serve there.
std::mutex unnamedFilesMutex;
std::set<dev_t> devicesWithoutUnnamedFiles;

bool mayMakeUnnamedFiles(dev_t device) {
    std::lock_guard lock(unnamedFilesMutex);
    return devicesWithoutUnnamedFiles.count(device) == 0;
}

void noteNoUnnamedFiles(dev_t device) {
    std::lock_guard lock(unnamedFilesMutex);
    devicesWithoutUnnamedFiles.insert(device);
}

}  // namespace

PartialFile::~PartialFile() { release(); }

PartialFile::PartialFile(PartialFile&& other) noexcept
    : folder_(other.folder_),
      descriptor_(std::move(other.descriptor_)),
      name_(std::move(other.name_)),
      namedIn_(std::move(other.namedIn_)) {
    other.name_.clear();
}

PartialFile& PartialFile::operator=(PartialFile&& other) noexcept {
    if (this != &other) {
        release();
        folder_ = other.folder_;
        descriptor_ = std::move(other.descriptor_);
        name_ = std::move(other.name_);
        namedIn_ = std::move(other.namedIn_);
        other.name_.clear();
    }
    return *this;
}

void PartialFile::release() {
    descriptor_.reset();
    if (!name_.empty()) {
        unlinkat(namedIn_.valid() ? namedIn_.get() : folder_, name_.c_str(), 0);
        temporaryGone(name_);
    }
    name_.clear();
    namedIn_.reset();
}

void PartialFile::takeName(std::string name) {
    name_ = std::move(name);
    namedIn_.reset(fcntl(folder_, F_DUPFD_CLOEXEC, 3));
}

bool PartialFile::create(int folder, dev_t device, mode_t mode) {
    folder_ = folder;
    if (procFileDescriptorsAvailable() && mayMakeUnnamedFiles(device)) {
        descriptor_.reset(openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (descriptor_.valid()) return true;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
        noteNoUnnamedFiles(device);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = newTemporaryName();
        tree_walk::Descriptor file(openat(folder, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode));
        if (!file.valid()) {
            temporaryGone(name);
            if (errno == EEXIST) continue;
            return false;
        }
        // Between its making and its lock, a run that cleans up may have
        // taken it for a dead run's: it then holds the lock, or the name is
        // gone. Either way another name is made.
        struct stat opened, named;
        if (lockTemporary(file.get()) != TemporaryLock::Busy && fstat(file.get(), &opened) == 0 &&
            fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino) {
            descriptor_ = std::move(file);
            takeName(name);
            return true;
        }
        temporaryGone(name);
    }
    errno = EEXIST;
    return false;
}

std::string PartialFile::publish(const char* targetName) {
    bool replacing = false;
    if (name_.empty()) {
        if (linkUnnamed(descriptor_.get(), folder_, targetName)) return "";
        if (isRefusedName(errno)) return refusedName(targetName);
        if (errno != EEXIST) return failure("cannot name it");
        // A file of that name exists: link under a temporary name, then
        // rename over it, which replaces it in one step. Locked before it
        // has that name, so that the name is never taken for a dead run's.
        replacing = true;
        lockTemporary(descriptor_.get());
        std::string name = newTemporaryName();
        if (!linkUnnamed(descriptor_.get(), folder_, name.c_str())) {
            temporaryGone(name);
            return failure("cannot replace the previous version");
        }
        takeName(name);
    }
    if (renameat(folder_, name_.c_str(), folder_, targetName) != 0) {
        // The temporary is there: a missing name can only be the new one.
        if (isRefusedName(errno)) return refusedName(targetName);
        if (!replacing) {
            struct stat existing;
            replacing = fstatat(folder_, targetName, &existing, AT_SYMLINK_NOFOLLOW) == 0;
        }
        return failure(replacing ? "cannot replace the previous version" : "cannot name it");
    }
    temporaryGone(name_);
    name_.clear();
    namedIn_.reset();
    return "";
}

namespace {

// How long the kernel gives a lease's holder to give it up before it
// takes the lease away, in seconds; 45, the kernel's default, where it
// cannot be read (no /proc, no descriptor left).
int leaseBreakTime() {
    static const int seconds = [] {
        int value = 45;
        tree_walk::Descriptor setting(::open("/proc/sys/fs/lease-break-time", O_RDONLY | O_CLOEXEC));
        char text[16] = {};
        if (setting.valid() && read(setting.get(), text, sizeof text - 1) > 0) {
            char* end = nullptr;
            long parsed = std::strtol(text, &end, 10);
            if (end != text && parsed >= 0 && parsed < 86400) value = static_cast<int>(parsed);
        }
        return value;
    }();
    return seconds;
}

// Opens a source file without blocking: the name may have been swapped for
// a FIFO since its folder was read. A file another program holds a lease
// on (a write lease, an NFS delegation, a Samba oplock) answers EWOULDBLOCK
// and is asked to give it up; it is opened again until it has, or until
// the kernel takes the lease away. -1 with errno set otherwise.
int openSourceFile(int folder, const char* name) {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> givenUp;
    while (true) {
        int file = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file >= 0 || errno != EWOULDBLOCK || interrupted()) return file;
        if (!givenUp) givenUp = Clock::now() + std::chrono::seconds(leaseBreakTime() + 2);
        if (Clock::now() > *givenUp) {
            errno = EWOULDBLOCK;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// One copy of the file as it is when it is opened.
FileCopyResult copyOnce(int sourceFolder, const char* sourceName, const CopyTarget& copyTarget) {
    FileCopyResult result;
    tree_walk::Descriptor source(openSourceFile(sourceFolder, sourceName));
    struct stat opened;
    if (source.get() < 0 && (errno == ENOENT || errno == ELOOP)) {
        result.outcome = FileCopyResult::Outcome::Vanished;
        return result;
    }
    if (source.get() < 0 && errno == EWOULDBLOCK && interrupted()) {
        result.outcome = FileCopyResult::Outcome::Interrupted;
        return result;
    }
    if (source.get() < 0 && errno == EWOULDBLOCK) {
        result.error = "in use: another program holds a lease on it and kept it past the kernel's lease-break "
                       "time (" + std::to_string(leaseBreakTime()) + " s)";
        return result;
    }
    if (source.get() < 0 || fstat(source.get(), &opened) != 0) {
        result.error = failure("cannot open");
        return result;
    }
    if (!S_ISREG(opened.st_mode)) {
        result.outcome = FileCopyResult::Outcome::Vanished;
        return result;
    }
    // As root the owner is kept, and with it the bits that act for the
    // owner; anyone else's copy is their own, without them.
    static const bool keepsOwner = toolUser() == 0;
    const mode_t permissions = opened.st_mode & (keepsOwner ? 07777 : 0777);
    if (!result.file.create(copyTarget.folder, copyTarget.device, permissions & 0777)) {
        result.error = failure("cannot create a file in the target folder");
        return result;
    }
    int target = result.file.descriptor();
    result.size = opened.st_size;
    switch (copyData(source.get(), target, opened, result.cloned, result.error)) {
        case CopyEnd::Done:
            break;
        case CopyEnd::Changed:
            result.outcome = FileCopyResult::Outcome::Changed;
            return result;
        case CopyEnd::Interrupted:
            result.outcome = FileCopyResult::Outcome::Interrupted;
            return result;
        case CopyEnd::Failed:
            return result;
    }
    if (!copiedOneVersion(sourceFolder, sourceName, source.get(), target, opened)) {
        result.outcome = FileCopyResult::Outcome::Changed;
        return result;
    }

    // The file was made with the permissions less the umask; they need
    // setting again only where the umask took some away, or for the bits
    // that follow the owner (a change of owner clears them).
    const bool ownerDiffers = opened.st_uid != toolUser() || opened.st_gid != copyTarget.newFileGroup;
    mode_t kept = permissions;
    if (keepsOwner && ownerDiffers) {
        // A disk that keeps no owners (exFAT, NTFS without a user map, NFS
        // with root squashed) refuses them, or takes them and keeps none:
        // the copy is kept, as the tool's own, and so without the bits that
        // would act for someone else.
        struct stat owned;
        if (fchown(target, opened.st_uid, opened.st_gid) != 0) {
            if (errno != EPERM && errno != EINVAL) {
                result.error = failure("cannot keep the owner");
                return result;
            }
            result.ownerNotKept = true;
        } else if (fstat(target, &owned) == 0 && owned.st_uid != opened.st_uid) {
            result.ownerNotKept = true;
        }
        if (result.ownerNotKept) kept &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    }
    const struct timespec times[2] = {opened.st_atim, opened.st_mtim};
    bool madeRight = (kept & 07000) == 0 && (kept & ~copyTarget.creationMask) == kept;
    bool permissionsKept = madeRight || fchmod(target, kept) == 0;
    if (!permissionsKept || futimens(target, times) != 0) {
        result.error = failure("cannot keep the modification time and permissions");
        return result;
    }
    // Last: a change of owner clears capabilities, and a change of mode
    // would change an ACL's mask.
    ExtendedAttributes attributes;
    if (!readExtendedAttributes(source.get(), attributes)) {
        result.error = failure("cannot read the extended attributes");
        return result;
    }
    AttributesKept attributesKept = keepExtendedAttributes(target, kept, attributes, copyTarget.passesOnAcl);
    if (!attributesKept.error.empty()) {
        result.error = attributesKept.error;
        return result;
    }
    result.aclNotKept = attributesKept.aclNotKept;
    result.attributesNotKept = attributesKept.othersNotKept;
    // A disk that keeps no permissions (exFAT, FAT, NTFS through FUSE
    // without a user map) gives every copy the mode it was mounted with.
    struct stat made;
    result.modeKept = kept & 0777;
    if (fstat(target, &made) == 0 && (made.st_mode & 0777 & ~kept) != 0) result.modeGiven = made.st_mode & 0777;
    result.outcome = FileCopyResult::Outcome::Copied;
    return result;
}

}  // namespace

FileCopyResult copyToPartialFile(int sourceFolder, const char* sourceName, const CopyTarget& copyTarget) {
    FileCopyResult result;
    for (int copy = 0; copy < kCopiesOfAChangingFile; ++copy) {
        result = copyOnce(sourceFolder, sourceName, copyTarget);
        if (result.outcome != FileCopyResult::Outcome::Changed) break;
    }
    return result;
}

}  // namespace copytool
