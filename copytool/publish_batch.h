// Copied files wait here, unnamed, until their data is on stable storage;
// then they take their names. One sync of the file system covers a whole
// batch, so a power cut leaves every target name with one complete version
// of its file, old or new, at the cost of a sync per batch, not per file.
// The batches come from the publish queue (publish_queue.h).
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "file_copy.h"
#include "target_folder.h"

namespace copytool {

class PublishBatch {
public:
    struct Entry {
        TargetFolder::Use folder;  // held open until the file is named
        PartialFile file;
        std::string name;
        std::string shown;  // the source, for messages
        off_t size = 0;

        // The file system the file is on.
        dev_t device() const { return folder.opened().device; }
    };

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

    void add(Entry entry) { entries_.push_back(std::move(entry)); }

    // Moves every file of `other` to the end of this batch.
    void takeFrom(PublishBatch& other);

    struct Outcome {
        int published = 0;
        std::vector<std::string> errors;  // one line each, for files not published
    };

    // Syncs the file systems the files are on, each through the descriptor
    // `diskDescriptor` gives for it, then gives each file its name.
    Outcome publish(const std::function<int(dev_t)>& diskDescriptor);

    // Gives a file whose data is safe already its name at once: a clone,
    // whose data the kernel wrote before it shared it, on a file system
    // that records the clone before the name (XFS, btrfs), so that no power
    // cut can show the name without the data. Its file system is synced at
    // the end of the run, as every other.
    static Outcome publishAtOnce(Entry entry);

    // Each file system, synced whole, that files of the batch are on.
    std::set<dev_t> fileSystems() const;

    // Drops every file: they vanish, and the previous versions stay.
    void discard() { entries_.clear(); }

private:
    static void name(Entry& entry, Outcome& outcome, std::map<TargetFolder*, int>& foldersToSync);
    static void syncFolders(const std::map<TargetFolder*, int>& foldersToSync, Outcome& outcome);

    std::vector<Entry> entries_;
};

}  // namespace copytool
