// The check of the backup, walked by several threads. It begins while the
// copy tool runs: the source is read ahead, and the files it selects are
// held, up to a bounded number, so memory does not grow with the tree.
// The target is looked at only once the tool has ended; each held file is
// then looked at again in the source, so that one that changed or vanished
// meanwhile is not held against the backup.
//
// Folders are reached one name at a time from a folder nearby
// (FolderCursor), never by a whole path: the check goes as deep as the
// file system does, with a bounded number of folders open.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backup_check.h"
#include "file_tree.h"
#include "folder_cursor.h"
#include "folder_queue.h"

namespace tavrix {

class BackupCheck {
public:
    // Begins reading the source ahead. `toolStarted` is the clock read just
    // before the tool started.
    BackupCheck(CheckPlan plan, Moment toolStarted);
    // Stops a walk that still runs: the tool failed, there is nothing to check.
    ~BackupCheck();
    BackupCheck(const BackupCheck&) = delete;
    BackupCheck& operator=(const BackupCheck&) = delete;

    // Waits until the walk that runs while the tool copies has read all it
    // may: the whole source, or as many files as are held.
    void waitForReadAhead();

    // Once the tool has ended with success: looks for every selected file in
    // the target, and tells what it found.
    CheckTally finish();

    // The most files held while the tool runs.
    static constexpr std::size_t kMostHeld = 8192;

private:
    struct FolderTask {
        std::shared_ptr<WalkNode> node;
    };
    struct HeldFile {
        std::shared_ptr<const WalkNode> folder;
        std::string name;
        FileFacts facts;
    };
    // One walking thread's places in the two trees.
    struct Cursors {
        std::unique_ptr<FolderCursor> source;
        std::unique_ptr<FolderCursor> target;  // once the tool has ended
    };
    enum class Phase { ReadingAhead, Checking, Stopped };

    void startHelpers(std::size_t count);
    void work(CheckTally& tally);
    void walkFolder(const FolderTask& task, Cursors& cursors, CheckTally& tally, std::vector<FolderTask>& subfolders);
    bool openSourceFolder(Cursors& cursors, CheckTally& tally);
    void takeFile(const std::shared_ptr<const WalkNode>& folder, const std::string& name, const FileFacts& facts,
                  Cursors& cursors, CheckTally& tally);
    void judgeHeld(const HeldFile& file, Cursors& cursors, CheckTally& tally);
    void judge(const std::shared_ptr<const WalkNode>& folder, const std::string& name, const FileFacts& facts,
               Cursors& cursors, CheckTally& tally);
    Cursors newCursors();
    void useTarget(Cursors& cursors);
    std::string shown(const WalkNode* folder, const std::string& name = "") const;
    void stop();

    const CheckPlan plan_;
    const file_tree::Selection selection_;
    const Moment toolStarted_;
    std::size_t keptOpen_ = 1;  // folders each thread keeps open in each tree
    tree_walk::FolderQueue<FolderTask> queue_;
    std::atomic<Phase> phase_{Phase::ReadingAhead};
    std::mutex mutex_;  // guards what follows
    std::condition_variable phaseChanged_;
    std::vector<HeldFile> held_;
    bool readAheadIdle_ = false;  // the walk while the tool copies has read all it may
    std::shared_ptr<file_tree::Folder> sourceRoot_;  // once open
    std::shared_ptr<file_tree::Folder> targetRoot_;  // once the tool has ended, where it exists
    std::vector<CheckTally> helperTallies_;
    std::vector<std::thread> helpers_;
};

}  // namespace tavrix
