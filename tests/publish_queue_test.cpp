// The queue between the copying workers and the thread that names their
// copies: every file is named once, in rounds no larger than the limits,
// whether the naming thread runs or could not be made; no more copies hold
// a descriptor at once than the limit allows, counting those being made;
// a queue full below the size that starts a round still makes room.
#include "publish_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using copytool::PublishBatch;
using copytool::PublishQueue;

struct Rounds {
    std::mutex mutex;
    std::vector<std::size_t> sizes;  // files in each round
    // Copies that hold a descriptor: made and not yet named or given up.
    std::atomic<int> live{0};
    std::atomic<int> mostLive{0};
    void made() {
        int now = ++live;
        int most = mostLive.load();
        while (now > most && !mostLive.compare_exchange_weak(most, now)) {
        }
    }
    std::size_t files() const {
        std::size_t total = 0;
        for (std::size_t size : sizes) total += size;
        return total;
    }
};

// Copies `count` files of `size` bytes, but every tenth, in each of two
// workers.
void copyInTwoWorkers(PublishQueue& queue, Rounds& rounds, int count, off_t size) {
    auto worker = [&](int first) {
        for (int index = 0; index < count; ++index) {
            PublishQueue::Room room = queue.makeRoom();
            rounds.made();
            if (index % 10 == 9) {  // a copy that failed: its room is given back
                --rounds.live;
                continue;
            }
            PublishBatch::Entry entry;
            entry.name = "file" + std::to_string(first + index);
            entry.size = size;
            queue.add(std::move(room), std::move(entry));
        }
    };
    std::thread other(worker, count);
    worker(0);
    other.join();
}

TEST(PublishQueue, NamesEveryFileOnceInRoundsWithinTheLimits) {
    struct Case {
        const char* what;
        bool namingThread;
        std::size_t mostFiles;
        off_t mostBytes;
        int filesEach;
        off_t size;
        std::size_t largestRound;
    };
    const Case cases[] = {
        {"a tight limit on descriptors, below a round's size", true, 3, 1 << 30, 500, 10, 3},
        {"one file at a time", true, 1, 1 << 30, 50, 10, 1},
        {"room for all: rounds of at least 256 files, the rest at the end", true, 100000, 1 << 30, 600, 10, 1200},
        {"files larger than the bytes allowed: one a worker", true, 100, 1000, 20, 5000, 2},
        {"no naming thread: each worker names a full queue", false, 7, 1 << 30, 100, 10, 7},
        {"no naming thread, room for all: named at the end", false, 100000, 1 << 30, 100, 10, 200},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Rounds rounds;
        {
            PublishQueue queue(test.mostFiles, test.mostBytes, [&rounds](PublishBatch& batch) {
                std::lock_guard lock(rounds.mutex);
                rounds.sizes.push_back(batch.size());
                rounds.live -= static_cast<int>(batch.size());
                batch.discard();
            });
            if (test.namingThread) {
                ASSERT_TRUE(queue.startNaming());
            }
            copyInTwoWorkers(queue, rounds, test.filesEach, test.size);
            queue.finish();
        }
        EXPECT_EQ(rounds.files(), static_cast<std::size_t>(2 * (test.filesEach - test.filesEach / 10)));
        EXPECT_LE(*std::max_element(rounds.sizes.begin(), rounds.sizes.end()), test.largestRound);
        EXPECT_LE(rounds.mostLive.load(), static_cast<int>(test.mostFiles));
    }
}

}  // namespace
