#include "folder_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "entry_choice.h"
#include "extended_attributes.h"
#include "folder_listing.h"
#include "interruption.h"
#include "path_text.h"
#include "source_selection.h"
#include "temporary_name.h"

namespace copytool {

namespace {

// A folder's descriptor for as long as it is needed: its own, the one it
// handed to its subfolders, or one opened again.
struct HeldDescriptor {
    int descriptor = -1;
    tree_walk::Descriptor reopened;
    std::shared_ptr<const tree_walk::Descriptor> handedDown;
};

int openBelow(int folder, const std::string& name) {
    return openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The descriptor of `folder`, a folder above the one being opened: open
// already where it is; else opened again, down from the nearest folder
// above that is open, never through a link, each folder checked to be the
// one first opened there.
HeldDescriptor descriptorOf(const SourceFolder& folder) {
    HeldDescriptor held;
    std::vector<const SourceFolder*> below;
    const SourceFolder* at = &folder;
    while (true) {
        if (at->descriptor.valid()) {
            held.descriptor = at->descriptor.get();
            break;
        }
        if ((held.handedDown = at->handedDown.lock())) {
            held.descriptor = held.handedDown->get();
            break;
        }
        if (!at->parent) return held;  // not open: a folder that failed
        below.push_back(at);
        at = at->parent.get();
    }
    for (auto next = below.rbegin(); next != below.rend(); ++next) {
        tree_walk::Descriptor opened(openBelow(held.descriptor, (*next)->name));
        struct stat status;
        if (!opened.valid()) return {};
        if (fstat(opened.get(), &status) != 0 || status.st_dev != (*next)->device || status.st_ino != (*next)->inode) {
            errno = ESTALE;
            return {};
        }
        held.reopened = std::move(opened);
        held.handedDown.reset();
        held.descriptor = held.reopened.get();
    }
    return held;
}

// Opens the task's source folder: the named one as named (it may be a
// link), any other relative to the folder above and never through a link.
bool openSource(const FolderTask& task, CopyRun& run) {
    SourceFolder& folder = *task.source;
    if (!folder.parent) {
        folder.descriptor.reset(open(folder.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    } else if (task.parentOpen) {
        folder.descriptor.reset(openBelow(task.parentOpen->get(), folder.name));
    } else {
        HeldDescriptor parent = descriptorOf(*folder.parent);
        folder.descriptor.reset(parent.descriptor < 0 ? -1 : openBelow(parent.descriptor, folder.name));
    }
    struct stat status;
    if (folder.descriptor.valid() && fstat(folder.descriptor.get(), &status) == 0) {
        folder.device = status.st_dev;
        folder.inode = status.st_ino;
        folder.status = status;
        return true;
    }
    int error = errno;
    if (error == ENOENT || error == ENOTDIR || error == ESTALE) {
        // Gone, or another folder now stands there: no longer part of the source.
        run.console.report("vanished before it was copied: " + folder.shown);
        return false;
    }
    if (folder.parent && error == ELOOP) {
        // Swapped for a link since its folder was read.
        run.console.report("not following the symbolic link " + folder.shown);
        return false;
    }
    run.fail("cannot read " + folder.shown + ": " + std::strerror(error));
    return false;
}

// The descriptor of a deep folder, shared by its subfolders' tasks and
// closed when the last of them is done; counted in `count`.
std::shared_ptr<const tree_walk::Descriptor> handDown(tree_walk::Descriptor descriptor, std::atomic<int>& count) {
    ++count;
    return std::shared_ptr<const tree_walk::Descriptor>(new tree_walk::Descriptor(std::move(descriptor)),
                                                        [&count](const tree_walk::Descriptor* shared) {
                                                            delete shared;
                                                            --count;
                                                        });
}

// Says once for the run each thing the target's disk does not keep, first
// seen on the copy of `shown`.
void reportWhatTheDiskDidNotKeep(const FileCopyResult& result, const std::string& shown, CopyRun& run) {
    const std::string firstSeen = " (first seen on " + shown;
    auto once = [&run](bool happened, std::atomic<bool>& said, const std::string& text) {
        if (happened && !said.exchange(true)) run.console.report("the target's file system keeps no " + text);
    };
    once(result.ownerNotKept, run.ownersNotKept,
         "owners: the copies are this tool's own, without setuid and setgid bits" + firstSeen + ")");
    char modes[64];
    std::snprintf(modes, sizeof modes, ", mode %04o where its source has %04o", static_cast<unsigned>(result.modeGiven),
                  static_cast<unsigned>(result.modeKept & 0777));
    const bool everyoneReads = (result.modeGiven & ~result.modeKept & S_IROTH) != 0;
    once(result.modeGiven != 0, run.permissionsNotKept,
         std::string("permissions: ") +
             (everyoneReads ? "every local user can read the copies"
                            : "the copies are open to more users than their sources") +
             firstSeen + modes + "); mount the disk with umask=077 to close it");
    once(result.aclNotKept, run.aclsNotKept,
         "ACLs: a copy's group permissions are its owning group's, and those its ACL named lose their access" +
             firstSeen + ")");
    once(result.attributesNotKept, run.attributesNotKept, "extended attributes: they are not copied" + firstSeen + ")");
}

void copyFile(const FolderTask& task, const char* name, CopyRun& run, PublishQueue& copied) {
    ++run.filesSelected;
    TargetFolder::Use target(task.target);
    const TargetFolder::Opened& opened = target.opened();
    if (opened.descriptor < 0) {
        // Reported once, for the folder; its files fail with it.
        if (!opened.problem.empty()) run.console.report(opened.problem);
        if (opened.isTop && !opened.problem.empty()) {
            (opened.refused ? run.targetRefused : run.targetUnusable) = true;
        } else {
            run.fileFailed = true;
        }
        return;
    }
    std::string shown = joinPath(task.source->shown, name);
    struct stat existing;
    if (!task.target->madeHere() && fstatat(opened.descriptor, name, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        std::string targetPath = joinPath(task.target->shown(), name);
        if (S_ISDIR(existing.st_mode)) {
            run.fail("cannot overwrite the folder " + targetPath + " with a file");
            return;
        }
        if (!run.options.overwriteWithoutAsking) {
            Console::Answer answer = run.console.askToOverwrite(targetPath);
            // Ctrl+C while it waits for the answer ends the run, and is all
            // there is to say.
            if (answer == Console::Answer::NoAnswer && interrupted()) return;
            if (answer == Console::Answer::NoAnswer) {
                // Nobody said No: the backup keeps a stale version unasked.
                run.fail(targetPath + ": not overwritten: no answer could be read");
                return;
            }
            if (answer == Console::Answer::No) {
                return;
            }
        }
        if (run.stopped()) return;
    }
    if (!run.watchDisk(opened.device, opened.descriptor)) return;
    run.console.listFile(shown);
    PublishQueue::Room room = copied.makeRoom();
    FileCopyResult result = copyToPartialFile(task.source->descriptor.get(), name,
                                              {opened.descriptor, opened.device, run.creationMask, opened.newFileGroup,
                                               opened.passesOnAcl});
    switch (result.outcome) {
        case FileCopyResult::Outcome::Vanished:
            // No longer part of the source: not selected after all.
            --run.filesSelected;
            run.console.report("vanished before it was copied: " + shown);
            return;
        case FileCopyResult::Outcome::Interrupted:
            return;  // the run stops: interrupted() holds from now on
        case FileCopyResult::Outcome::Changed:
            run.fail(shown + ": changed while it was copied, " + std::to_string(kCopiesOfAChangingFile) +
                     " times; the previous version stays");
            return;
        case FileCopyResult::Outcome::Failed:
            run.fail(shown + ": " + result.error);
            return;
        case FileCopyResult::Outcome::Copied:
            break;
    }
    reportWhatTheDiskDidNotKeep(result, shown, run);
    bool safeAlready = result.cloned && opened.syncedWhole;
    PublishBatch::Entry entry{std::move(target), std::move(result.file), name, shown, result.size};
    if (safeAlready) {
        run.publishAtOnce(std::move(entry));
        return;
    }
    copied.add(std::move(room), std::move(entry));
}

}  // namespace

bool CopyRun::stopped() {
    return interrupted() || targetUnusable || targetRefused || (fileFailed && !options.continueOnError);
}

void CopyRun::fail(const std::string& message) {
    console.report(message);
    fileFailed = true;
}

bool CopyRun::watchDisk(dev_t device, int folder) {
    {
        std::lock_guard lock(fileSystemsMutex_);
        if (writtenFileSystems_.count(device) != 0) return true;
        // An open of its own: what a sync through it reports starts now,
        // before the run's first write to this disk.
        tree_walk::Descriptor own(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (own.valid()) {
            writtenFileSystems_.emplace(device, std::move(own));
            return true;
        }
    }
    fail(std::string("cannot keep a descriptor of the target's disk to sync it: ") + std::strerror(errno));
    return false;
}

int CopyRun::diskDescriptor(dev_t device) {
    std::lock_guard lock(fileSystemsMutex_);
    auto found = writtenFileSystems_.find(device);
    return found == writtenFileSystems_.end() ? -1 : found->second.get();
}

void CopyRun::publish(PublishBatch& batch) {
    count(batch.publish([this](dev_t device) { return diskDescriptor(device); }));
}

void CopyRun::publishAtOnce(PublishBatch::Entry entry) { count(PublishBatch::publishAtOnce(std::move(entry))); }

void CopyRun::count(const PublishBatch::Outcome& outcome) {
    filesCopied += outcome.published;
    for (const std::string& error : outcome.errors) fail(error);
}

bool CopyRun::syncWrittenFileSystems() {
    std::lock_guard lock(fileSystemsMutex_);
    bool synced = true;
    for (const auto& [device, descriptor] : writtenFileSystems_) {
        if (syncfs(descriptor.get()) != 0) {
            console.report(std::string("cannot flush the copies to disk: ") + std::strerror(errno));
            synced = false;
        }
    }
    return synced;
}

std::vector<FolderTask> copyFolder(FolderTask& task, CopyRun& run, PublishQueue& copied) {
    std::vector<FolderTask> subfolders;
    SourceFolder& source = *task.source;
    bool opened = openSource(task, run);
    task.parentOpen.reset();  // the folder above is needed no more
    if (!opened) return subfolders;
    ExtendedAttributes attributes;
    if (!readExtendedAttributes(source.descriptor.get(), attributes)) {
        run.fail("cannot read the extended attributes of " + source.shown + ": " + std::strerror(errno));
    }
    task.target->takeOriginOf(source.status, std::move(attributes));
    TargetFolder::Pin pinned(task.target);
    tree_walk::FolderListing listing(source.descriptor.get());
    if (listing.error() != 0) {
        run.fail("cannot read " + source.shown + ": " + std::strerror(listing.error()));
        return subfolders;
    }
    auto addSubfolder = [&](const char* name) {
        auto folder = std::make_shared<SourceFolder>();
        folder->parent = task.source;
        folder->name = name;
        folder->shown = joinPath(source.shown, name);
        folder->depth = source.depth + 1;
        bool keeps = folder->depth < run.keptDepth;
        subfolders.push_back(
            {folder, TargetFolder::below(task.target, name, joinPath(task.target->shown(), name), keeps), nullptr});
    };
    const tree_walk::SelectionRules rules{run.namePattern, run.options.subfolders, run.options.changedSince};
    while (!run.stopped()) {
        const dirent* entry = listing.next();
        if (entry == nullptr) {
            if (listing.error() != 0) run.fail("cannot read " + source.shown + ": " + std::strerror(listing.error()));
            break;
        }
        const char* name = entry->d_name;
        tree_walk::EntryRead read = tree_walk::readEntry(source.descriptor.get(), name, entry->d_type, rules, false);
        if (read.error == ENOENT) {
            run.console.report("vanished before it was copied: " + joinPath(source.shown, name));
            continue;
        }
        if (read.error != 0) {
            run.fail("cannot read " + joinPath(source.shown, name) + ": " + std::strerror(read.error));
            continue;
        }
        switch (read.choice) {
            case tree_walk::Choice::EnterFolder:
                addSubfolder(name);
                break;
            case tree_walk::Choice::SelectFile:
                copyFile(task, name, run, copied);
                break;
            case tree_walk::Choice::Temporary:
                run.console.report("not copying " + joinPath(source.shown, name) +
                                   ": a temporary file of an unfinished copy");
                break;
            case tree_walk::Choice::Link:
                ++run.linksNotFollowed;
                break;
            case tree_walk::Choice::Special:
                run.console.report("not copying the special file " + joinPath(source.shown, name));
                break;
            case tree_walk::Choice::NoSubfolders:
            case tree_walk::Choice::OtherName:
            case tree_walk::Choice::BeforeTheDate:
                break;
        }
    }
    if (run.stopped()) subfolders.clear();
    // Deep in the tree the folder's descriptor goes to its subfolders, or
    // is closed, before any worker can take them.
    if (source.depth >= run.keptDepth) {
        if (!subfolders.empty() && run.handedDown < run.mostHandedDown) {
            auto shared = handDown(std::move(source.descriptor), run.handedDown);
            source.handedDown = shared;
            for (FolderTask& subfolder : subfolders) subfolder.parentOpen = shared;
        }
        source.descriptor.reset();
    }
    if (run.stopped()) subfolders.clear();
    return subfolders;
}

}  // namespace copytool
