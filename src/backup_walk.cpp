/*
 * Checks each selected source file against its copy in the backup target, spreading the walk over
 * threads. While the copy tool runs, one helper walks the source ahead and holds the files it
 * finds, up to kMostHeld. After the tool ends, finish() opens the target, switches the phase to
 * Checking, adds threads, looks at the held files again and judges every other file as the walk
 * reaches it, then sums the per-thread tallies. The phase, held files, both roots and the idle
 * flag are shared under mutex_, with phaseChanged_ waking waiters; folders are handed out through
 * queue_ as WalkNode tasks linked to their parents.
 */
#include "backup_walk.h"

#include <algorithm>
#include <system_error>

#include "backup_set.h"

namespace tavrix {

namespace {

// hardware_concurrency() may report 0, which becomes 1 thread; 8 cores give 4.
std::size_t mostThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

}  // namespace

BackupCheck::BackupCheck(CheckPlan plan, Moment toolStarted)
    : plan_(std::move(plan)),
      selection_{plan_.namePattern, plan_.subfolders, static_cast<std::time_t>(plan_.changedSince / kSecond)},
      toolStarted_(toolStarted),
      queue_(FolderTask{std::make_shared<WalkNode>()}) {
    // One thread reads ahead while the tool runs: more would take the cores
    // from the tool, and measured slower.
    helperTallies_.resize(mostThreads());
    // The tally slots are sized here and never resized, so each helper's reference to its slot
    // stays valid while it runs.
    keptOpen_ = file_tree::foldersKeptOpen(helperTallies_.size());
    startHelpers(1);
}

void BackupCheck::startHelpers(std::size_t count) {
    // A thread that cannot be made is done without: the caller's thread
    // walks too, in finish().
    while (helpers_.size() < count) {
        // The index is taken before the thread is added, so each new thread gets its own tally
        // slot and no two threads share one.
        std::size_t index = helpers_.size();
        try {
            helpers_.emplace_back([this, index] { work(helperTallies_[index]); });
        } catch (const std::system_error&) {
            return;
        }
    }
}

BackupCheck::~BackupCheck() { stop(); }

void BackupCheck::stop() {
    {
        // The phase is set under the lock and then announced, so a thread waiting in takeFile or
        // waitForReadAhead wakes and sees Stopped.
        std::lock_guard lock(mutex_);
        phase_ = Phase::Stopped;
    }
    phaseChanged_.notify_all();
    queue_.clear();
    for (std::thread& helper : helpers_) {
        // Threads already joined by finish() are not joinable, so the destructor can run this
        // after finish().
        if (helper.joinable()) helper.join();
    }
}

CheckTally BackupCheck::finish() {
    CheckTally tally;
    file_tree::OpenedFolder target = openTargetFolder(plan_.targetFolder, plan_.style);
    // A missing target is not reported here; only a target that exists but cannot be opened is.
    if (!target.folder && !target.missing) {
        addProblem(tally, {Verdict::CannotCheck, plan_.targetFolder, target.error});
    }
    std::vector<HeldFile> held;
    {
        // The target root and the phase change together under the lock, so any thread that sees
        // Checking also finds targetRoot_ set for useTarget.
        std::lock_guard lock(mutex_);
        targetRoot_ = target.folder;
        phase_ = Phase::Checking;
        held.swap(held_);
    }
    phaseChanged_.notify_all();
    // Once the tool has ended, a thread for each core walks, four at most,
    // as in the copy tool: this one and the helpers.
    startHelpers(helperTallies_.size() - 1);
    {
        // The held files come in the order the walk found them, so each is
        // a step or two from the one before.
        Cursors cursors = newCursors();
        for (const HeldFile& file : held) judgeHeld(file, cursors, tally);
    }
    held.clear();
    // The calling thread joins the remaining walk, which continues with the folders the read-ahead
    // thread had not yet reached.
    work(tally);
    for (std::thread& helper : helpers_) helper.join();
    // Helper tallies are read only after every helper is joined.
    for (const CheckTally& helperTally : helperTallies_) mergeTally(tally, helperTally);
    return tally;
}

BackupCheck::Cursors BackupCheck::newCursors() {
    Cursors cursors;
    std::lock_guard lock(mutex_);
    // The source root is written by walkFolder under the lock; until it exists, the cursor stays
    // empty.
    if (sourceRoot_) cursors.source = std::make_unique<FolderCursor>(sourceRoot_, keptOpen_);
    return cursors;
}

void BackupCheck::useTarget(Cursors& cursors) {
    if (cursors.target) return;
    std::lock_guard lock(mutex_);
    cursors.target = std::make_unique<FolderCursor>(targetRoot_, keptOpen_);
}

void BackupCheck::work(CheckTally& tally) {
    Cursors cursors;
    while (std::optional<FolderTask> task = queue_.next()) {
        std::vector<FolderTask> subfolders;
        // A stop can arrive during walkFolder, so the phase is checked again after it: folders
        // already found are dropped and the queue emptied.
        if (phase_ != Phase::Stopped) walkFolder(*task, cursors, tally, subfolders);
        if (phase_ == Phase::Stopped) {
            subfolders.clear();
            queue_.clear();
        }
        queue_.done(std::move(subfolders));
    }
    std::lock_guard lock(mutex_);
    // Marked idle once the walk has no more tasks, so waitForReadAhead also returns when a short
    // source is fully read during the tool's run.
    readAheadIdle_ = true;
    phaseChanged_.notify_all();
}

void BackupCheck::waitForReadAhead() {
    std::unique_lock lock(mutex_);
    phaseChanged_.wait(lock, [this] { return readAheadIdle_ || phase_ != Phase::ReadingAhead; });
}

void BackupCheck::walkFolder(const FolderTask& task, Cursors& cursors, CheckTally& tally,
                             std::vector<FolderTask>& subfolders) {
    WalkNode& node = *task.node;
    file_tree::OpenedFolder opened;
    if (node.depth == 0) {
        // The root is opened by its path, and failing to open it is always a problem, even when it
        // is missing.
        opened = file_tree::openFolder(plan_.sourceFolder);
        if (!opened.folder) {
            addProblem(tally, {Verdict::CannotCheck, shown(&node), opened.error});
            return;
        }
        std::lock_guard lock(mutex_);
        sourceRoot_ = opened.folder;
    } else {
        if (!cursors.source) cursors = newCursors();
        opened = cursors.source->reach(task.node, true);
        if (!opened.folder) {
            // A subfolder that vanished is no longer part of the source.
            if (!opened.missing) addProblem(tally, {Verdict::CannotCheck, shown(&node), opened.error});
            return;
        }
    }
    // The identity is set before the check below so that folders deeper down can compare against
    // this one.
    node.identity = opened.folder->identity();
    node.identified = true;
    if (file_tree::kFollowsLinks) {
        // A link back up the tree would lead round for ever: a folder
        // already on the way is not entered again.
        for (const WalkNode* above = node.parent.get(); above != nullptr; above = above->parent.get()) {
            if (above->identified && above->identity == node.identity) return;
        }
    }
    std::string problem = file_tree::forEachEntry(*opened.folder, selection_, [&](const file_tree::Entry& entry) {
        if (phase_ == Phase::Stopped) return false;
        if (entry.isFolder) {
            auto subfolder = std::make_shared<WalkNode>();
            subfolder->parent = task.node;
            subfolder->name = entry.name;
            subfolder->depth = node.depth + 1;
            subfolders.push_back({std::move(subfolder)});
        } else if (!entry.error.empty()) {
            addProblem(tally, {Verdict::CannotCheck, shown(&node, entry.name), entry.error});
        } else if (!entry.beforeTheDate) {
            // Files dated before changedSince are skipped; folders are always queued regardless of
            // the date, so newer files deeper down are still reached.
            takeFile(task.node, entry.name, entry.facts, cursors, tally);
        }
        return true;
    });
    if (!problem.empty()) addProblem(tally, {Verdict::CannotCheck, shown(&node), problem});
}

void BackupCheck::takeFile(const std::shared_ptr<const WalkNode>& folder, const std::string& name,
                           const FileFacts& facts, Cursors& cursors, CheckTally& tally) {
    if (phase_ == Phase::ReadingAhead) {
        std::unique_lock lock(mutex_);
        // A full hold marks the reader idle so waitForReadAhead returns; held_ only shrinks when
        // finish() takes it and changes the phase, so the wait in practice ends there or at stop.
        if (held_.size() >= kMostHeld) {
            readAheadIdle_ = true;
            phaseChanged_.notify_all();
        }
        phaseChanged_.wait(lock, [this] { return phase_ != Phase::ReadingAhead || held_.size() < kMostHeld; });
        if (phase_ == Phase::ReadingAhead) {
            held_.push_back({folder, name, facts});
            return;
        }
    }
    // After a wait that ended in Stopped, the file is dropped.
    if (phase_ == Phase::Checking) judge(folder, name, facts, cursors, tally);
}

void BackupCheck::judgeHeld(const HeldFile& file, Cursors& cursors, CheckTally& tally) {
    // Looked at again: a file that vanished, or another file now standing
    // there, is no longer the file the tool was to copy. Only "no such
    // file" says it vanished; a look-up that fails says nothing.
    file_tree::OpenedFolder folder = cursors.source->reach(file.folder, true);
    if (!folder.folder) {
        if (folder.missing) {
            ++tally.changedDuringRun;
        } else {
            addProblem(tally, {Verdict::CannotCheck, shown(file.folder.get(), file.name), folder.error});
        }
        return;
    }
    FileLookup now = file_tree::lookUp(*folder.folder, file.name);
    switch (now.result) {
        case FileLookup::Result::Missing:
        case FileLookup::Result::NotAFile:
            ++tally.changedDuringRun;
            return;
        case FileLookup::Result::Failed:
            addProblem(tally, {Verdict::CannotCheck, shown(file.folder.get(), file.name), now.error});
            return;
        case FileLookup::Result::File:
            break;
    }
    // The same name with another device or identity means a different file now stands there.
    if (now.facts.device != file.facts.device || now.facts.identity != file.facts.identity) {
        ++tally.changedDuringRun;
        return;
    }
    judge(file.folder, file.name, now.facts, cursors, tally);
}

void BackupCheck::judge(const std::shared_ptr<const WalkNode>& folder, const std::string& name,
                        const FileFacts& facts, Cursors& cursors, CheckTally& tally) {
    // The cheap comparison with the tool's start comes first, so changedDuringRun and momentNow
    // run only for files touched after the tool started.
    if (facts.changed > toolStarted_ && changedDuringRun(facts, toolStarted_, momentNow())) {
        ++tally.changedDuringRun;
        return;
    }
    useTarget(cursors);  // judged only once the tool has ended
    // Links are not followed in the target, matching how openTargetFolder reaches it.
    file_tree::OpenedFolder targetFolder = cursors.target->reach(folder, false);
    FileLookup target;
    if (targetFolder.folder) {
        target = file_tree::lookUp(*targetFolder.folder, name);
    } else if (!targetFolder.missing) {
        target.result = FileLookup::Result::Failed;
        target.error = targetFolder.error;
    }
    Verdict verdict = compareWithBackup(facts, target);
    if (verdict == Verdict::InBackup) {
        addInBackup(tally, facts.size);
    } else {
        addProblem(tally, {verdict, shown(folder.get(), name), target.error});
    }
}

std::string BackupCheck::shown(const WalkNode* folder, const std::string& name) const {
    const char separator = plan_.style == PathStyle::Windows ? '\\' : '/';
    std::vector<const std::string*> names;
    if (!name.empty()) names.push_back(&name);
    // Names are gathered leaf first, stopping before the root, whose own name never shows; for
    // f.txt in b inside a, on Windows, they are reversed into a\b\f.txt.
    for (const WalkNode* at = folder; at != nullptr && at->depth > 0; at = at->parent.get()) names.push_back(&at->name);
    // With no names, meaning the root itself, the source is shown as the command wrote it, or as
    // "." when that is empty.
    if (names.empty()) return plan_.sourceShown.empty() ? "." : plan_.sourceShown;
    std::string relativePath;
    for (auto next = names.rbegin(); next != names.rend(); ++next) {
        if (!relativePath.empty()) relativePath += separator;
        relativePath += **next;
    }
    return shownSourcePath(plan_, relativePath);
}

}  // namespace tavrix
