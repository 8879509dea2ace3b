#include "copy_job.h"

#include <sys/resource.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "console.h"
#include "descriptor.h"
#include "folder_copy.h"
#include "folder_queue.h"
#include "interruption.h"
#include "publish_queue.h"
#include "source_selection.h"

namespace copytool {

namespace {

// What the descriptor limit allows: how many workers, how many copied
// files may wait to be named, and down to which depth folders keep their
// descriptors. A few descriptors are kept for those open already, the
// listings, the file being read, the file systems to sync and the run's
// note beside the target folder; a waiting file holds its own and may hold
// its folder's.
struct DescriptorBudget {
    unsigned workers = 1;
    std::size_t waitingFiles = 1;
    int keptDepth = 1;
    rlim_t mostDescriptors = 64;  // the highest number the run may reach
};

DescriptorBudget budgetWithin(rlim_t limit, rlim_t openAlready, unsigned wantedWorkers) {
    auto reserve = [openAlready](unsigned workers) { return openAlready + 6 + 4 * workers; };
    DescriptorBudget budget;
    budget.workers = std::max(1u, wantedWorkers);
    while (budget.workers > 1 && limit < reserve(budget.workers) + 24 * rlim_t{budget.workers}) --budget.workers;
    rlim_t available = limit > reserve(budget.workers) ? limit - reserve(budget.workers) : 0;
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

// Each time the kernel grows the descriptor table of a process that has
// several threads, it waits for every processor to pass a quiescent point
// (an RCU grace period): measured on this machine, 2 to 20 ms each time,
// and 4,096 files waiting to be named grow the table six times. Grown once
// while the process has one thread, by a duplicate at the highest number
// the run may use, the table never grows again; it costs 8 bytes a number.
// A table that cannot grow now grows later as before.
void growDescriptorTable(rlim_t mostDescriptors) {
    if (mostDescriptors < 2) return;
    int highest = static_cast<int>(std::min<rlim_t>(mostDescriptors - 1, 1 << 20));
    for (int open : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (tree_walk::Descriptor(fcntl(open, F_DUPFD_CLOEXEC, highest)).valid()) return;
    }
}

// btrfs keeps a folder's names and a file's extents in trees that one
// writer at a time changes: there a second thread waits more than it
// copies (measured: 20,000 files with four large ones, 1 thread 451 ms, 2
// threads 498 ms).
bool copiesBestAlone(const std::string& target) {
    auto exists = [](const std::string& path) {
        struct stat status;
        return stat(path.c_str(), &status) == 0;
    };
    struct statfs fileSystem;
    std::string existing = targetPlace(target, exists).existing;
    return statfs(existing.c_str(), &fileSystem) == 0 &&
           static_cast<unsigned long>(fileSystem.f_type) == BTRFS_SUPER_MAGIC;
}

void work(tree_walk::FolderQueue<FolderTask>& queue, CopyRun& run, PublishQueue& copied) {
    while (std::optional<FolderTask> task = queue.next()) {
        std::vector<FolderTask> subfolders = copyFolder(*task, run, copied);
        task.reset();  // its folders close, and go if they stayed empty, before the next
        if (run.stopped()) queue.clear();
        queue.done(std::move(subfolders));
    }
}

// Large enough that syncs are few; the dirty data a sync waits for stays
// bounded.
constexpr off_t kMostBytesWaiting = off_t{1} << 30;

}  // namespace

int runCopyJob(const CopyOptions& options, std::FILE* out, std::FILE* errors, std::FILE* answers) {
    Console console(out, errors, answers);
    std::optional<SourceSelection> selection = selectSource(options.source);
    if (!selection) {
        console.report("File not found - " + options.source);
        return kStatusCannotStart;
    }
    switch (cycleBetween(selection->folder, options.target)) {
        case Cycle::SameFolder:
            console.report("Cannot copy a folder onto itself");
            return kStatusCannotStart;
        case Cycle::Inside:
            if (!options.subfolders) break;
            // A copy into the source itself, with subfolders, would copy its
            // own output again and again.
            console.report("Cannot perform a cyclic copy");
            return kStatusCannotStart;
        case Cycle::Unknown:
            console.report("Cannot tell whether " + options.target + " lies inside " + selection->folder +
                           ": " + std::strerror(errno));
            return kStatusCannotStart;
        case Cycle::None:
            break;
    }

    mode_t mask = umask(0);
    umask(mask);
    CopyRun run(options, console, selection->namePattern, mask);

    // Questions before overwriting need one thread, so that they come one at
    // a time and in order.
    unsigned wanted = options.overwriteWithoutAsking && !copiesBestAlone(options.target)
                          ? std::clamp(std::thread::hardware_concurrency(), 1u, 4u)
                          : 1u;
    DescriptorBudget budget = budgetFor(wanted);
    run.keptDepth = budget.keptDepth;
    run.mostHandedDown = budget.keptDepth;
    growDescriptorTable(budget.mostDescriptors);
    {
        // After Ctrl+C the copies waiting vanish; the previous versions stay.
        PublishQueue copied(budget.waitingFiles, kMostBytesWaiting, [&run](PublishBatch& batch) {
            if (interrupted()) {
                batch.discard();
            } else {
                run.publish(batch);
            }
        });
        copied.startNaming();
        auto source = std::make_shared<SourceFolder>();
        source->name = selection->folder;
        source->shown = selection->folderShown;
        tree_walk::FolderQueue<FolderTask> queue({source, TargetFolder::named(options.target, mask, budget.keptDepth), nullptr});
        source.reset();
        // A thread that cannot be made (a limit on processes, a cgroup's
        // limit on tasks) is done without: the copy goes on with fewer.
        std::vector<std::thread> helpers;
        for (unsigned index = 1; index < budget.workers; ++index) {
            try {
                helpers.emplace_back([&] { work(queue, run, copied); });
            } catch (const std::system_error&) {
                break;
            }
        }
        work(queue, run, copied);
        for (std::thread& helper : helpers) helper.join();
        copied.finish();
    }

    // Status 0 only once the copies and their names are on stable storage.
    if (!interrupted() && !run.syncWrittenFileSystems()) run.fileFailed = true;
    bool listed = console.finish(run.filesCopied.load(), run.linksNotFollowed.load());
    if (interrupted()) return kStatusInterrupted;
    if (run.targetUnusable) return kStatusCannotStart;
    if (run.fileFailed || run.targetRefused || !listed) return kStatusWriteFailed;
    if (run.filesSelected == 0) return kStatusNothingFound;
    return kStatusCopied;
}

}  // namespace copytool
