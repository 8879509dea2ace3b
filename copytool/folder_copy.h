// The copy of one folder: one pass over its entries, each file copied into
// the batch of the worker, and its subfolders handed back for later. The
// walk goes by descriptors: each folder is opened relative to the folder
// above it and never through a symbolic link, so a link swapped in while
// the tool runs leads nowhere outside the source, and trees deeper than
// any path can name copy too.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "copy_options.h"
#include "descriptor.h"
#include "publish_batch.h"
#include "publish_queue.h"
#include "target_folder.h"

namespace copytool {

// A folder of the source tree. Its descriptor is open while its entries
// are copied; near the top of the tree it stays open for the folders below
// it. Deeper down it is handed to its subfolders' tasks, and closes once
// the last of them is done, so a chain of folders costs a step a folder;
// past the run's allowance of those it is closed, and the folders below
// are reached again from the nearest folder above that is still open,
// checked folder by folder: the tool holds a bounded number of descriptors
// whatever the depth of the tree.
struct SourceFolder {
    std::shared_ptr<SourceFolder> parent;  // empty for the folder the command line names
    std::string name;                      // below the parent; for the named folder, its path
    std::string shown;                     // for the listing and messages
    int depth = 0;                         // 0 for the named folder
    tree_walk::Descriptor descriptor;      // its own, while it keeps it
    std::weak_ptr<const tree_walk::Descriptor> handedDown;  // once given to its subfolders
    dev_t device = 0;  // which folder it is, once opened
    ino_t inode = 0;
    struct stat status = {};  // its owner, group and mode, once opened
};

// One source folder to copy into one target folder.
struct FolderTask {
    std::shared_ptr<SourceFolder> source;
    std::shared_ptr<TargetFolder> target;
    std::shared_ptr<const tree_walk::Descriptor> parentOpen;  // the folder above, where it was handed down
};

// What every worker shares: the options, the console, and how the run is
// going.
struct CopyRun {
    CopyRun(const CopyOptions& options, Console& console, std::optional<std::string> namePattern,
            mode_t creationMask)
        : options(options), console(console), namePattern(std::move(namePattern)), creationMask(creationMask) {}
    CopyRun(const CopyRun&) = delete;
    CopyRun& operator=(const CopyRun&) = delete;

    const CopyOptions& options;
    Console& console;
    std::optional<std::string> namePattern;
    mode_t creationMask = 0;
    int keptDepth = 64;  // folders above this depth keep their descriptors open
    // Folders deeper down whose descriptors wait for their subfolders: how
    // many now, and how many at most.
    std::atomic<int> handedDown{0};
    int mostHandedDown = 64;

    std::atomic<int> filesSelected{0};
    std::atomic<int> filesCopied{0};
    // Links in the source are never followed; they are counted, not named
    // one by one, so that a run with nothing wrong writes no error line.
    std::atomic<int> linksNotFollowed{0};
    std::atomic<bool> fileFailed{false};
    std::atomic<bool> targetUnusable{false};
    std::atomic<bool> targetRefused{false};  // the named target folder is not one to write into
    std::atomic<bool> ownersNotKept{false};  // said once
    std::atomic<bool> aclsNotKept{false};  // said once
    std::atomic<bool> permissionsNotKept{false};  // said once
    std::atomic<bool> attributesNotKept{false};  // said once

    // Whether to stop now: interrupted, the target unusable or refused, or
    // a file failed without /c.
    bool stopped();

    void fail(const std::string& message);

    // Keeps, from before the first file is written to the disk of the open
    // folder `folder`, a descriptor of that disk of its own: a sync through
    // it reports every write-back error on the disk since then, where one
    // through a file opened later would miss those before it. False, said,
    // where it cannot.
    bool watchDisk(dev_t device, int folder);

    // Publishes a worker's batch, synced through the disks' own
    // descriptors, and counts what it published.
    void publish(PublishBatch& batch);

    // The same for a file whose data is safe already (see PublishBatch).
    void publishAtOnce(PublishBatch::Entry entry);

    // Syncs every file system that received a file. False, with an error
    // line, when a sync fails.
    bool syncWrittenFileSystems();


private:
    int diskDescriptor(dev_t device);
    void count(const PublishBatch::Outcome& outcome);

    std::mutex fileSystemsMutex_;
    std::map<dev_t, tree_walk::Descriptor> writtenFileSystems_;  // each watched disk's own descriptor
};

// Copies the selected files of the task's folder into `copied`, to be
// named there, and returns its subfolders (with /s) as tasks.
std::vector<FolderTask> copyFolder(FolderTask& task, CopyRun& run, PublishQueue& copied);

}  // namespace copytool
