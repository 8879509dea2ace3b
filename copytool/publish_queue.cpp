#include "publish_queue.h"

#include <system_error>
#include <utility>

namespace copytool {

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

namespace {

// A round costs a sync, at least a commit of the journal and a flush of the
// disk's cache: it waits until enough has come to be worth one, or the copy
// is done. Measured with 64, 256 and 1,024 files, the runs took as long
// within their spread; fewer syncs are kinder to a slow disk.
constexpr std::size_t kFilesWorthARound = 256;
constexpr off_t kBytesWorthARound = off_t{64} << 20;

}  // namespace

bool PublishQueue::roundDue() const {
    bool worthIt = waiting_.size() >= kFilesWorthARound || (!waiting_.empty() && bytesHeld_ >= kBytesWorthARound);
    // A queue full below those figures (a tight limit on descriptors) has
    // workers waiting for room.
    return worthIt || (!waiting_.empty() && full());
}

bool PublishQueue::full() const {
    return filesHeld_ >= mostFiles_ || (filesHeld_ > 0 && bytesHeld_ >= mostBytes_);
}

void PublishQueue::add(PublishBatch::Entry entry) {
    std::unique_lock lock(mutex_);
    if (naming_.joinable()) {
        roomMade_.wait(lock, [this] { return !full(); });
    } else if (full()) {
        PublishBatch batch;
        batch.takeFrom(waiting_);
        filesHeld_ = 0;
        bytesHeld_ = 0;
        lock.unlock();
        name_(batch);
        lock.lock();
    }
    ++filesHeld_;
    bytesHeld_ += entry.size;
    waiting_.add(std::move(entry));
    // Woken for each file, the naming thread would take the processor
    // from a worker a thousand times for nothing.
    if (roundDue()) roundDue_.notify_one();
}

void PublishQueue::nameUntilFinished() {
    std::unique_lock lock(mutex_);
    for (;;) {
        roundDue_.wait(lock, [this] { return roundDue() || finished_; });
        if (waiting_.empty()) return;
        // The previous round's files are released: all held files wait.
        PublishBatch batch;
        batch.takeFrom(waiting_);
        std::size_t files = filesHeld_;
        off_t bytes = bytesHeld_;
        lock.unlock();
        name_(batch);
        lock.lock();
        filesHeld_ -= files;
        bytesHeld_ -= bytes;
        roomMade_.notify_all();
    }
}

void PublishQueue::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        roundDue_.notify_one();
    }
    if (naming_.joinable()) {
        naming_.join();
    } else if (!waiting_.empty()) {
        name_(waiting_);
        filesHeld_ = 0;
        bytesHeld_ = 0;
    }
}

}  // namespace copytool
