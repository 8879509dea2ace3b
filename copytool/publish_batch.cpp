#include "publish_batch.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace copytool {

namespace {

// Large enough that syncs are few; the dirty data a sync waits for stays
// bounded.
constexpr off_t kMostBytes = off_t{1} << 30;

}  // namespace

bool PublishBatch::full() const { return entries_.size() >= mostFiles_ || bytes_ >= kMostBytes; }

std::map<dev_t, int> PublishBatch::fileSystems() const {
    std::map<dev_t, int> result;
    for (const Entry& entry : entries_) result.emplace(entry.device, entry.file.descriptor());
    return result;
}

void PublishBatch::add(Entry entry) {
    bytes_ += entry.size;
    entries_.push_back(std::move(entry));
}

PublishBatch::Outcome PublishBatch::publish() {
    Outcome outcome;
    // One file of each file system stands for all its files.
    std::map<dev_t, int> syncErrors;
    for (const auto& [device, descriptor] : fileSystems()) {
        if (syncfs(descriptor) != 0) syncErrors[device] = errno;
    }
    for (Entry& entry : entries_) {
        std::string problem;
        if (auto failed = syncErrors.find(entry.device); failed != syncErrors.end()) {
            problem = std::string("cannot sync it to disk: ") + std::strerror(failed->second);
        } else {
            problem = entry.file.publish(entry.name.c_str());
        }
        if (problem.empty()) {
            ++outcome.published;
        } else {
            outcome.errors.push_back(entry.shown + ": " + problem);
        }
    }
    entries_.clear();
    bytes_ = 0;
    return outcome;
}

}  // namespace copytool
