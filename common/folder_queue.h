// The folders still to copy, shared out among worker threads. Each worker
// takes the folder added last, so the walk goes deep first and the folders
// waiting stay few; the queue ends when it is empty and no worker is busy
// (a busy worker may still add folders).
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tree_walk {

template <typename Task>
class FolderQueue {
public:
    explicit FolderQueue(Task first) { pending_.push_back(std::move(first)); }

    // The next folder for a worker, waiting while others may still add
    // some; empty when the walk is over.
    std::optional<Task> next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !pending_.empty() || busyWorkers_ == 0; });
        if (pending_.empty()) return std::nullopt;
        Task task = std::move(pending_.back());
        pending_.pop_back();
        ++busyWorkers_;
        return task;
    }

    // A worker is done with its folder and adds the subfolders it found, in
    // the order found (the first is taken next).
    void done(std::vector<Task> subfolders) {
        std::lock_guard lock(mutex_);
        for (auto task = subfolders.rbegin(); task != subfolders.rend(); ++task) pending_.push_back(std::move(*task));
        --busyWorkers_;
        changed_.notify_all();
    }

    // Drops every folder still waiting: the copy stops.
    void clear() {
        std::lock_guard lock(mutex_);
        pending_.clear();
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Task> pending_;
    int busyWorkers_ = 0;
};

}  // namespace tree_walk
