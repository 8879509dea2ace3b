// What the limit on open descriptors allows a run: how many workers, how
// many copied files may wait to be named, and down to which depth folders
// keep their descriptors. Each count a run keeps open is priced here, and
// only here.
#pragma once

#include <sys/resource.h>

#include <cstddef>

namespace copytool {

struct DescriptorBudget {
    unsigned workers = 1;
    std::size_t waitingFiles = 1;
    int keptDepth = 1;
    rlim_t mostDescriptors = 64;  // the highest number the run may reach
    // Whether the run keeps its note beside the target folder (see
    // run_journal.h): not within the very least, where it does without.
    bool keepsNote = true;
};

// Within `limit` descriptors, `openAlready` of them open before the run,
// for up to `wantedWorkers` workers.
DescriptorBudget budgetWithin(rlim_t limit, rlim_t openAlready, unsigned wantedWorkers);

// The budget of this process: its soft limit raised to the hard one, and
// the descriptors its parent left open counted.
DescriptorBudget budgetFor(unsigned wantedWorkers);

}  // namespace copytool
