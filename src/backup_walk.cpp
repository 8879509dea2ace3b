#include "backup_walk.h"

#include <algorithm>
#include <system_error>

namespace tavrix {

BackupCheck::BackupCheck(CheckPlan plan, Moment toolStarted)
    : plan_(std::move(plan)), toolStarted_(toolStarted), queue_(FolderTask{nullptr, plan_.sourceFolder, ""}) {
    // One thread reads ahead while the tool runs: more would take the cores
    // from the tool, and measured slower.
    helperTallies_.resize(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    startHelpers(1);
}

void BackupCheck::startHelpers(std::size_t count) {
    // A thread that cannot be made is done without: the caller's thread
    // walks too, in finish().
    while (helpers_.size() < count) {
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
        std::lock_guard lock(mutex_);
        phase_ = Phase::Stopped;
    }
    phaseChanged_.notify_all();
    queue_.clear();
    for (std::thread& helper : helpers_) {
        if (helper.joinable()) helper.join();
    }
}

CheckTally BackupCheck::finish() {
    CheckTally tally;
    file_tree::OpenedFolder target = file_tree::openFolder(plan_.targetFolder);
    if (!target.folder && !target.missing) {
        addProblem(tally, {Verdict::CannotCheck, plan_.targetFolder, target.error});
    }
    std::vector<HeldFile> held;
    std::shared_ptr<file_tree::Folder> sourceRoot;
    {
        std::lock_guard lock(mutex_);
        targetRoot_ = target.folder;
        phase_ = Phase::Checking;
        held.swap(held_);
        sourceRoot = sourceRoot_;
    }
    phaseChanged_.notify_all();
    // Once the tool has ended, a thread for each core walks, four at most,
    // as in the copy tool: this one and the helpers.
    startHelpers(helperTallies_.size() - 1);

    for (const HeldFile& file : held) {
        FileLookup now = file_tree::lookUp(*sourceRoot, file.relativePath);
        if (now.result != FileLookup::Result::File || now.facts.device != file.facts.device ||
            now.facts.identity != file.facts.identity) {
            ++tally.changedDuringRun;  // vanished, or another file now stands there
            continue;
        }
        judge(file.relativePath, now.facts, tally);
    }
    work(tally);
    for (std::thread& helper : helpers_) helper.join();
    for (const CheckTally& helperTally : helperTallies_) mergeTally(tally, helperTally);
    return tally;
}

void BackupCheck::work(CheckTally& tally) {
    while (std::optional<FolderTask> task = queue_.next()) {
        std::vector<FolderTask> subfolders;
        if (phase_ != Phase::Stopped) walkFolder(*task, tally, subfolders);
        task.reset();  // the folder closes once no subfolder of it waits
        if (phase_ == Phase::Stopped) {
            subfolders.clear();
            queue_.clear();
        }
        queue_.done(std::move(subfolders));
    }
}

void BackupCheck::walkFolder(const FolderTask& task, CheckTally& tally, std::vector<FolderTask>& subfolders) {
    file_tree::OpenedFolder opened =
        task.parent ? file_tree::openSubfolder(task.parent, task.name) : file_tree::openFolder(task.name);
    if (!opened.folder) {
        // A subfolder that vanished is no longer part of the source.
        if (!task.parent || !opened.missing) addProblem(tally, {Verdict::CannotCheck, shown(task.relativePath), opened.error});
        return;
    }
    if (!task.parent) {
        std::lock_guard lock(mutex_);
        sourceRoot_ = opened.folder;
    }
    const char separator = plan_.style == PathStyle::Windows ? '\\' : '/';
    std::string problem = file_tree::forEachEntry(
        *opened.folder, plan_.namePattern, plan_.subfolders, [&](const file_tree::Entry& entry) {
            if (phase_ == Phase::Stopped) return false;
            std::string relativePath = task.relativePath.empty() ? entry.name : task.relativePath + separator + entry.name;
            if (entry.isFolder) {
                subfolders.push_back({opened.folder, entry.name, std::move(relativePath)});
            } else if (!entry.error.empty()) {
                addProblem(tally, {Verdict::CannotCheck, shown(relativePath), entry.error});
            } else if (selectedByDate(entry.facts, plan_)) {
                takeFile(std::move(relativePath), entry.facts, tally);
            }
            return true;
        });
    if (!problem.empty()) addProblem(tally, {Verdict::CannotCheck, shown(task.relativePath), problem});
}

void BackupCheck::takeFile(std::string relativePath, const FileFacts& facts, CheckTally& tally) {
    if (phase_ == Phase::ReadingAhead) {
        std::unique_lock lock(mutex_);
        phaseChanged_.wait(lock, [this] { return phase_ != Phase::ReadingAhead || held_.size() < kMostHeld; });
        if (phase_ == Phase::ReadingAhead) {
            held_.push_back({std::move(relativePath), facts});
            return;
        }
    }
    if (phase_ == Phase::Checking) judge(relativePath, facts, tally);
}

void BackupCheck::judge(const std::string& relativePath, const FileFacts& facts, CheckTally& tally) {
    if (facts.changed > toolStarted_ && changedDuringRun(facts, toolStarted_, momentNow())) {
        ++tally.changedDuringRun;
        return;
    }
    FileLookup target = targetRoot_ ? file_tree::lookUp(*targetRoot_, relativePath) : FileLookup{};
    Verdict verdict = compareWithBackup(facts, target);
    if (verdict == Verdict::InBackup) {
        addInBackup(tally, facts.size);
    } else {
        addProblem(tally, {verdict, shown(relativePath), target.error});
    }
}

std::string BackupCheck::shown(const std::string& relativePath) const {
    if (!relativePath.empty()) return shownSourcePath(plan_, relativePath);
    return plan_.sourceShown.empty() ? "." : plan_.sourceShown;
}

}  // namespace tavrix
