#include "descriptor_budget.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace copytool {

namespace {

// How many descriptors numbered below `end` are open. One poll asks after
// a thousand numbers at once, and marks each that is not open POLLNVAL:
// 17,000 numbers take 0.1 ms. Numbers a poll could not ask after count as
// open, which only makes the budget smaller.
rlim_t descriptorsOpenBelow(rlim_t end) {
    std::array<pollfd, 1024> asked;
    rlim_t open = 0;
    for (rlim_t first = 0; first < end; first += asked.size()) {
        const std::size_t count = static_cast<std::size_t>(std::min<rlim_t>(asked.size(), end - first));
        for (std::size_t index = 0; index < count; ++index) {
            asked[index] = pollfd{static_cast<int>(first + index), 0, 0};
        }
        if (poll(asked.data(), count, 0) < 0) {
            open += count;
            continue;
        }
        for (std::size_t index = 0; index < count; ++index) {
            if ((asked[index].revents & POLLNVAL) == 0) ++open;
        }
    }
    return open;
}

}  // namespace

// The prices. A few descriptors are kept for those open already, the
// listings, the file being read, the file systems to sync and the run's
// note beside the target folder; a waiting file holds its own and may hold
// its folder's.
DescriptorBudget budgetWithin(rlim_t limit, rlim_t openAlready, unsigned wantedWorkers) {
    auto reserve = [openAlready](unsigned workers) { return openAlready + 6 + 4 * workers; };
    DescriptorBudget budget;
    budget.workers = std::max(1u, wantedWorkers);
    while (budget.workers > 1 && limit < reserve(budget.workers) + 24 * rlim_t{budget.workers}) --budget.workers;
    rlim_t available = limit > reserve(budget.workers) ? limit - reserve(budget.workers) : 0;
    budget.keepsNote = limit >= reserve(budget.workers);
    budget.keptDepth = static_cast<int>(std::clamp<rlim_t>(available / (8 * budget.workers), 1, 64));
    // Each worker's way down, in the source and in the target, and as many
    // again deeper down, shared by all, for folders waiting for their subfolders.
    rlim_t forFolders = 2 * static_cast<rlim_t>(budget.keptDepth) * (budget.workers + 1);
    rlim_t forWaiting = available > forFolders ? available - forFolders : 0;
    budget.waitingFiles =
        static_cast<std::size_t>(std::clamp<rlim_t>(forWaiting / 2, 1, 4096 * rlim_t{budget.workers}));
    budget.mostDescriptors =
        std::min(limit, reserve(budget.workers) + forFolders + 2 * static_cast<rlim_t>(budget.waitingFiles));
    return budget;
}

// The soft limit is raised to the hard one first. Descriptors a parent
// left open take numbers the run cannot use, so they are counted: first
// the budget as though only the standard streams were open, then within
// what is left below the most that budget may use.
DescriptorBudget budgetFor(unsigned wantedWorkers) {
    rlim_t limit = 64;
    struct rlimit current;
    if (getrlimit(RLIMIT_NOFILE, &current) == 0) {
        if (current.rlim_cur < current.rlim_max) {
            rlimit raised = current;
            raised.rlim_cur = current.rlim_max;
            if (setrlimit(RLIMIT_NOFILE, &raised) == 0) current = raised;
        }
        limit = current.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : current.rlim_cur;
    }
    constexpr rlim_t kStandardStreams = 3;
    DescriptorBudget unshared = budgetWithin(limit, kStandardStreams, wantedWorkers);
    rlim_t openAlready = std::max(kStandardStreams, descriptorsOpenBelow(unshared.mostDescriptors));
    return budgetWithin(limit, openAlready, wantedWorkers);
}

}  // namespace copytool
