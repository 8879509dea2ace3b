// Copies one file so that no half-written file ever stands under the
// target name: the data goes to an unnamed (or, where the file system has
// none, a temporary) file in the target folder, which takes the name in one
// step later, once its data is on stable storage (see publish_batch.h).
// Holes in sparse files stay holes. A file that changes while it is copied
// is copied again; one that only grew (a log) is copied as far as it
// reached when its copy began, where those bytes are still the same. The
// copy keeps the modification time, the permission bits and the extended
// attributes (ACLs among them); as root also the owner, and with it the
// setuid, setgid and sticky bits.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "descriptor.h"

namespace copytool {

// A copied file not yet under its name. An unnamed file vanishes by itself
// whatever ends the process; a named temporary is removed when this ends
// unless it was published, and is locked as this run's while it lives.
class PartialFile {
public:
    PartialFile() = default;
    ~PartialFile();
    PartialFile(PartialFile&& other) noexcept;
    PartialFile& operator=(PartialFile&& other) noexcept;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Creates the file in `folder`, on `device`; false with errno set when
    // it cannot.
    bool create(int folder, dev_t device, mode_t mode);

    int descriptor() const { return descriptor_.get(); }

    // Gives the file its name, replacing any file of that name in one step.
    // Empty, or what failed: "cannot name it: why" or, where a file of that
    // name stood, "cannot replace the previous version: why".
    std::string publish(const char* targetName);

private:
    void release();
    void takeName(std::string name);

    int folder_ = -1;  // the folder's, held open by the one who made the file
    tree_walk::Descriptor descriptor_;
    std::string name_;  // the temporary name while the file has one
    // While it has a name, its own copy of the folder's descriptor, through
    // which the name goes whoever closes the folder first.
    tree_walk::Descriptor namedIn_;
};

struct FileCopyResult {
    enum class Outcome {
        Copied,
        Vanished,     // gone, or no longer a regular file, before it was opened: no longer part of the source
        Changed,      // it changed while it was copied, each time: the previous version stays
        Interrupted,  // stopped by a signal; nothing left behind
        Failed,
    };
    Outcome outcome = Outcome::Failed;
    std::string error;  // what failed, for Failed
    PartialFile file;   // the copy, when copied
    off_t size = 0;     // bytes the copy holds, holes included
    bool ownerNotKept = false;  // the target refused the owner: the copy is the tool's own
    bool aclNotKept = false;    // the target holds no ACLs: the copy's group bits were narrowed
    bool attributesNotKept = false;  // the target holds no other extended attributes
    mode_t modeKept = 0;        // the permission bits the copy was given, as its source's
    mode_t modeGiven = 0;       // those the target gave it instead, where wider
    bool cloned = false;        // its data is the source's, shared by the kernel (a reflink)
};

// Where a file is copied to: an open folder, the process's umask, and the
// group that a new file in that folder gets.
struct CopyTarget {
    int folder = -1;
    dev_t device = 0;
    mode_t creationMask = 0;
    gid_t newFileGroup = 0;
    bool passesOnAcl = true;  // the folder has a default ACL, which a new file takes
};

// `sourceFolder` is an open folder descriptor.
FileCopyResult copyToPartialFile(int sourceFolder, const char* sourceName, const CopyTarget& target);

// How many times a file that changes while it is copied is copied.
constexpr int kCopiesOfAChangingFile = 3;

}  // namespace copytool
