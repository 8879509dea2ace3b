// Copied files on their way from the workers to the thread that names
// them. That thread takes every file waiting, syncs them in one go and
// names them, while the workers copy on: the wait for the disk overlaps the
// walk and the copying instead of following them. Whatever comes while it
// syncs waits for its next round, so a slow disk gets fewer, larger syncs.
//
// The files waiting are bounded, in number (each holds a descriptor) and in
// bytes (the dirty data one sync waits for); a worker that finds the queue
// full waits for room. Where the naming thread cannot be made, that worker
// names the files waiting itself.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

#include "publish_batch.h"

namespace copytool {

class PublishQueue {
public:
    // Syncs and names the files of a batch, or drops them. Where no naming
    // thread runs, workers may call it at once, each with a batch of its own.
    using Namer = std::function<void(PublishBatch&)>;

    PublishQueue(std::size_t mostFiles, off_t mostBytes, Namer name);
    ~PublishQueue();  // finishes
    PublishQueue(const PublishQueue&) = delete;
    PublishQueue& operator=(const PublishQueue&) = delete;

    // Starts the naming thread; false where it cannot be made.
    bool startNaming();

    // Adds a copied file. One file always fits into an empty queue, however
    // large.
    void add(PublishBatch::Entry entry);

    // No more files come: those still waiting are named, and the naming
    // thread ends.
    void finish();

private:
    bool full() const;
    bool roundDue() const;
    void nameUntilFinished();

    const std::size_t mostFiles_;
    const off_t mostBytes_;
    const Namer name_;
    std::mutex mutex_;
    std::condition_variable roundDue_;  // the naming thread waits on it
    std::condition_variable roomMade_;  // workers wait on it
    PublishBatch waiting_;
    std::size_t filesHeld_ = 0;  // waiting, or being named
    off_t bytesHeld_ = 0;
    bool finished_ = false;
    std::thread naming_;
};

}  // namespace copytool
