#include "publish_queue.h"

#include <system_error>
#include <utility>

namespace copytool {

namespace {

// A round costs a sync, at least a commit of the journal and a flush of the
// disk's cache: it waits until enough has come to be worth one, or the copy
// is done. Measured with 64, 256 and 1,024 files, the runs took as long
// within their spread; fewer syncs are kinder to a slow disk.
constexpr std::size_t kFilesWorthARound = 256;
constexpr off_t kBytesWorthARound = off_t{64} << 20;

}  // namespace

PublishQueue::PublishQueue(std::size_t mostFiles, off_t mostBytes, Namer name)
    : mostFiles_(mostFiles), mostBytes_(mostBytes), name_(std::move(name)) {}

PublishQueue::~PublishQueue() { finish(); }

bool PublishQueue::startNaming() {
    try {
        naming_ = std::thread([this] { nameUntilFinished(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

PublishQueue::Room::~Room() {
    if (queue_ == nullptr) return;
    std::lock_guard lock(queue_->mutex_);
    --queue_->filesHeld_;
    queue_->roomMade_.notify_all();
}

bool PublishQueue::full() const { return filesHeld_ >= mostFiles_ || bytesHeld_ >= mostBytes_; }

bool PublishQueue::roundDue() const {
    if (waiting_.empty()) return false;
    // A queue full below those figures (a tight limit on descriptors) has
    // workers waiting for room.
    return waiting_.size() >= kFilesWorthARound || bytesWaiting_ >= kBytesWorthARound || full();
}

PublishQueue::Room PublishQueue::makeRoom() {
    std::unique_lock lock(mutex_);
    while (full()) {
        if (!naming_.joinable() && !waiting_.empty()) {
            nameWaiting(lock);
        } else {
            roomMade_.wait(lock);
        }
    }
    ++filesHeld_;
    return Room(this);
}

void PublishQueue::add(Room room, PublishBatch::Entry entry) {
    std::lock_guard lock(mutex_);
    room.queue_ = nullptr;  // the file holds it now
    bytesWaiting_ += entry.size;
    bytesHeld_ += entry.size;
    waiting_.add(std::move(entry));
    if (naming_.joinable()) {
        // Woken for each file, the naming thread would take the processor
        // from a worker a thousand times for nothing.
        if (roundDue()) roundDue_.notify_one();
    } else if (full()) {
        roomMade_.notify_all();  // a worker waiting for room names these
    }
}

void PublishQueue::nameWaiting(std::unique_lock<std::mutex>& lock) {
    PublishBatch batch;
    batch.takeFrom(waiting_);
    std::size_t files = batch.size();
    off_t bytes = bytesWaiting_;
    bytesWaiting_ = 0;
    lock.unlock();
    name_(batch);
    lock.lock();
    filesHeld_ -= files;
    bytesHeld_ -= bytes;
    roomMade_.notify_all();
}

void PublishQueue::nameUntilFinished() {
    std::unique_lock lock(mutex_);
    for (;;) {
        roundDue_.wait(lock, [this] { return roundDue() || finished_; });
        if (waiting_.empty()) return;
        nameWaiting(lock);
    }
}

void PublishQueue::finish() {
    std::unique_lock lock(mutex_);
    finished_ = true;
    roundDue_.notify_one();
    if (naming_.joinable()) {
        lock.unlock();
        naming_.join();
    } else if (!waiting_.empty()) {
        nameWaiting(lock);
    }
}

}  // namespace copytool
