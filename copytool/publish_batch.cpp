#include "publish_batch.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "case_record.h"

namespace copytool {

std::set<dev_t> PublishBatch::fileSystems() const {
    std::set<dev_t> result;
    for (const Entry& entry : entries_) {
        if (entry.folder.opened().syncedWhole) result.insert(entry.device());
    }
    return result;
}

void PublishBatch::takeFrom(PublishBatch& other) {
    for (Entry& entry : other.entries_) entries_.push_back(std::move(entry));
    other.entries_.clear();
}

PublishBatch::Outcome PublishBatch::publish(const std::function<int(dev_t)>& diskDescriptor) {
    Outcome outcome;
    // Before any name is given, the data of every file is on stable storage:
    // where a sync of a whole file system reaches the disk, one file of it
    // stands for all its files; elsewhere each file is synced.
    std::map<dev_t, int> syncErrors;
    for (dev_t device : fileSystems()) {
        if (syncfs(diskDescriptor(device)) != 0) syncErrors[device] = errno;
    }
    // The folders that got names where only a folder's own sync keeps them.
    std::map<TargetFolder*, int> foldersToSync;
    for (Entry& entry : entries_) {
        int error = 0;
        if (entry.folder.opened().syncedWhole) {
            if (auto failed = syncErrors.find(entry.device()); failed != syncErrors.end()) error = failed->second;
        } else if (fsync(entry.file.descriptor()) != 0) {
            error = errno;
        }
        if (error != 0) {
            outcome.errors.push_back(entry.shown + ": cannot sync it to disk: " + std::strerror(error));
            continue;
        }
        name(entry, outcome, foldersToSync);
    }
    syncFolders(foldersToSync, outcome);
    entries_.clear();
    return outcome;
}

PublishBatch::Outcome PublishBatch::publishAtOnce(Entry entry) {
    Outcome outcome;
    std::map<TargetFolder*, int> foldersToSync;
    name(entry, outcome, foldersToSync);
    syncFolders(foldersToSync, outcome);
    return outcome;
}

void PublishBatch::name(Entry& entry, Outcome& outcome, std::map<TargetFolder*, int>& foldersToSync) {
    const TargetFolder::Opened& folder = entry.folder.opened();
    std::string problem;
    const std::string& folderShown = entry.folder.folder().shown();
    std::string other = claimName(folder.descriptor, folder.device, folderShown, entry.name);
    if (other == entry.name) {
        // The same name, in a folder another spelling of which was copied.
        problem = "not copied: the target's file system cannot tell its folder from another spelling of it, into "
                  "which a file of this name was copied";
    } else if (!other.empty()) {
        problem = "not copied: the target's file system cannot tell its name from " + other +
                  ", copied into the same folder";
    } else {
        problem = entry.file.publish(entry.name.c_str());
        if (!problem.empty()) releaseName(folder.device, folderShown, entry.name);
    }
    if (!problem.empty()) {
        outcome.errors.push_back(entry.shown + ": " + problem);
        return;
    }
    entry.folder.folder().noteCopied();
    ++outcome.published;
    if (!folder.syncedWhole) foldersToSync.emplace(&entry.folder.folder(), folder.descriptor);
}

void PublishBatch::syncFolders(const std::map<TargetFolder*, int>& foldersToSync, Outcome& outcome) {
    for (const auto& [folder, descriptor] : foldersToSync) {
        if (fsync(descriptor) != 0) {
            outcome.errors.push_back("cannot sync the folder " + folder->shown() + " to disk: " + std::strerror(errno));
        }
    }
}

}  // namespace copytool
