#include "copy_job.h"

#include <sys/resource.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "console.h"
#include "descriptor.h"
#include "descriptor_budget.h"
#include "folder_copy.h"
#include "folder_queue.h"
#include "interruption.h"
#include "publish_queue.h"
#include "source_selection.h"

namespace copytool {

namespace {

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
    auto folderEnds = std::make_shared<TargetFolder::Ends>();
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
        tree_walk::FolderQueue<FolderTask> queue(
            {source, TargetFolder::named(options.target, mask, budget.keptDepth, budget.keepsNote, folderEnds), nullptr});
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
    // Every folder is closed, and finished.
    for (const std::string& problem : folderEnds->problems) run.fail(problem);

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
