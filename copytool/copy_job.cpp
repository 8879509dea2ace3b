#include "copy_job.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "console.h"
#include "folder_copy.h"
#include "folder_queue.h"
#include "source_selection.h"

namespace copytool {

namespace {

// Each waiting file holds a descriptor: the batches of all workers, and the
// open folders, must fit within the limit. The soft limit is raised to the
// hard one first.
std::size_t batchSizeFor(unsigned workers) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 16;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    rlim_t perWorker = limit.rlim_cur == RLIM_INFINITY ? 4096 : (limit.rlim_cur - 256) / (2 * workers);
    return static_cast<std::size_t>(std::clamp<rlim_t>(perWorker, 8, 4096));
}

void work(tree_walk::FolderQueue<FolderTask>& queue, CopyRun& run, std::size_t batchSize) {
    PublishBatch batch(batchSize);
    while (std::optional<FolderTask> task = queue.next()) {
        std::vector<FolderTask> subfolders = copyFolder(*task, run, batch);
        task.reset();  // its folders close, and go if they stayed empty, before the next
        if (run.stopped()) queue.clear();
        queue.done(std::move(subfolders));
    }
    // After Ctrl+C the copies waiting vanish; the previous versions stay.
    if (run.interruptedRun) {
        batch.discard();
    } else if (!batch.empty()) {
        run.publish(batch);
    }
}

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
    unsigned workers = options.overwriteWithoutAsking ? std::clamp(std::thread::hardware_concurrency(), 1u, 4u) : 1u;
    std::size_t batchSize = batchSizeFor(workers);
    {
        auto source = std::make_shared<SourceFolder>();
        source->name = selection->folder;
        source->shown = selection->folderShown;
        tree_walk::FolderQueue<FolderTask> queue({source, TargetFolder::named(options.target)});
        source.reset();
        std::vector<std::thread> helpers;
        for (unsigned index = 1; index < workers; ++index) {
            helpers.emplace_back([&] { work(queue, run, batchSize); });
        }
        work(queue, run, batchSize);
        for (std::thread& helper : helpers) helper.join();
    }

    // Status 0 only once the copies and their names are on stable storage.
    if (!run.interruptedRun && !run.syncWrittenFileSystems()) run.fileFailed = true;
    bool listed = console.finish(run.filesCopied.load());
    if (run.interruptedRun) return kStatusInterrupted;
    if (run.targetUnusable) return kStatusCannotStart;
    if (run.fileFailed || !listed) return kStatusWriteFailed;
    if (run.filesSelected == 0) return kStatusNothingFound;
    return kStatusCopied;
}

}  // namespace copytool
