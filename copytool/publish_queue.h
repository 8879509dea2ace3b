// Copied files on their way from the workers to the thread that names
// them. That thread takes every file waiting, syncs them in one go and
// names them, while the workers copy on: the wait for the disk overlaps the
// walk and the copying instead of following them. Whatever comes while it
// syncs waits for its next round, so a slow disk gets fewer, larger syncs.
//
// Each copied file holds a descriptor from the moment it is made until it
// is named, so a worker takes room in the queue before it copies a file,
// and waits for room while the queue is full. The bytes waiting are bounded
// too: they are the dirty data one sync waits for. Where the naming thread
// cannot be made, a worker that finds the queue full names the files
// waiting itself.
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

    // Room for one file, taken before it is copied; given back when it
    // goes unused.
    class Room {
    public:
        Room(Room&& other) noexcept : queue_(other.queue_) { other.queue_ = nullptr; }
        Room& operator=(Room&&) = delete;
        ~Room();

    private:
        friend class PublishQueue;
        explicit Room(PublishQueue* queue) : queue_(queue) {}
        PublishQueue* queue_;
    };

    // Waits for room while the queue is full. One file always fits into an
    // empty queue, however large.
    Room makeRoom();

    // Adds a copied file into the room taken for it.
    void add(Room room, PublishBatch::Entry entry);

    // No more files come: those still waiting are named, and the naming
    // thread ends.
    void finish();

private:
    bool full() const;
    bool roundDue() const;
    // Takes every file waiting and names them, the lock released meanwhile.
    void nameWaiting(std::unique_lock<std::mutex>& lock);
    void nameUntilFinished();

    const std::size_t mostFiles_;
    const off_t mostBytes_;
    const Namer name_;
    std::mutex mutex_;
    std::condition_variable roundDue_;  // the naming thread waits on it
    std::condition_variable roomMade_;  // workers wait on it
    PublishBatch waiting_;
    off_t bytesWaiting_ = 0;
    std::size_t filesHeld_ = 0;  // rooms taken: being copied, waiting or being named
    off_t bytesHeld_ = 0;        // waiting or being named
    bool finished_ = false;
    std::thread naming_;
};

}  // namespace copytool
