#include "folder_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "interruption.h"
#include "path_text.h"
#include "source_selection.h"
#include "temporary_name.h"

namespace copytool {

namespace {

bool isDotOrDotDot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Opens the task's source folder: the named one as named (it may be a
// link), any other relative to the folder above and never through a link.
bool openSource(SourceFolder& folder, CopyRun& run) {
    if (!folder.parent) {
        folder.descriptor = open(folder.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        folder.descriptor = openat(folder.parent->descriptor, folder.name.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (folder.descriptor >= 0) return true;
    int error = errno;
    struct stat status;
    if (folder.parent && fstatat(folder.parent->descriptor, folder.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
        // Swapped for a link since its folder was read.
        run.console.report("not following the symbolic link " + folder.shown);
        return false;
    }
    run.fail("cannot read " + folder.shown + ": " + std::strerror(error));
    return false;
}

void copyFile(const FolderTask& task, const char* name, CopyRun& run, PublishBatch& batch) {
    ++run.filesSelected;
    TargetFolder::Opened target = task.target->open();
    if (target.descriptor < 0) {
        // Reported once, for the folder; its files fail with it.
        if (!target.problem.empty()) run.console.report(target.problem);
        if (target.isTop && !target.problem.empty()) {
            run.targetUnusable = true;
        } else {
            run.fileFailed = true;
        }
        return;
    }
    std::string shown = joinPath(task.source->shown, name);
    struct stat existing;
    if (!task.target->madeHere() && fstatat(target.descriptor, name, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        std::string targetPath = joinPath(task.target->shown(), name);
        if (S_ISDIR(existing.st_mode)) {
            run.fail("cannot overwrite the folder " + targetPath + " with a file");
            return;
        }
        if (!run.options.overwriteWithoutAsking &&
            run.console.askToOverwrite(targetPath) == Console::Answer::No) {
            return;
        }
        if (run.stopped()) return;
    }
    run.console.listFile(shown);
    FileCopyResult result = copyToPartialFile(task.source->descriptor, name, {target.descriptor, run.creationMask, target.newFileGroup});
    if (result.interrupted) {
        run.interruptedRun = true;
    } else if (!result.copied) {
        run.fail(shown + ": " + result.error);
    } else {
        batch.add({std::move(result.file), task.target, name, shown, result.size, target.device});
        if (batch.full()) run.publish(batch);
    }
}

bool selectedByDate(const CopyOptions& options, const struct stat& status) {
    return !options.changedSince || status.st_mtime >= *options.changedSince;
}

}  // namespace

SourceFolder::~SourceFolder() {
    if (descriptor >= 0) close(descriptor);
}

bool CopyRun::stopped() {
    if (interrupted()) interruptedRun = true;
    return interruptedRun || targetUnusable || (fileFailed && !options.continueOnError);
}

void CopyRun::fail(const std::string& message) {
    console.report(message);
    fileFailed = true;
}

void CopyRun::publish(PublishBatch& batch) {
    {
        std::lock_guard lock(fileSystemsMutex_);
        for (const auto& [device, descriptor] : batch.fileSystems()) {
            if (writtenFileSystems_.count(device) != 0) continue;
            int kept = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
            if (kept < 0) {
                fail(std::string("cannot keep a file system to sync at the end: ") + std::strerror(errno));
                continue;
            }
            writtenFileSystems_.emplace(device, kept);
        }
    }
    PublishBatch::Outcome outcome = batch.publish();
    filesCopied += outcome.published;
    for (const std::string& error : outcome.errors) fail(error);
}

bool CopyRun::syncWrittenFileSystems() {
    std::lock_guard lock(fileSystemsMutex_);
    bool synced = true;
    for (const auto& [device, descriptor] : writtenFileSystems_) {
        if (syncfs(descriptor) != 0) {
            console.report(std::string("cannot flush the copies to disk: ") + std::strerror(errno));
            synced = false;
        }
    }
    return synced;
}

CopyRun::~CopyRun() {
    for (const auto& [device, descriptor] : writtenFileSystems_) close(descriptor);
}

std::vector<FolderTask> copyFolder(const FolderTask& task, CopyRun& run, PublishBatch& batch) {
    std::vector<FolderTask> subfolders;
    SourceFolder& source = *task.source;
    if (!openSource(source, run)) return subfolders;
    // A listing of its own, so the folder's descriptor stays for the
    // folders below it.
    int listingDescriptor = fcntl(source.descriptor, F_DUPFD_CLOEXEC, 3);
    DIR* listing = listingDescriptor >= 0 ? fdopendir(listingDescriptor) : nullptr;
    if (listing == nullptr) {
        run.fail("cannot read " + source.shown + ": " + std::strerror(errno));
        if (listingDescriptor >= 0) close(listingDescriptor);
        return subfolders;
    }
    auto addSubfolder = [&](const char* name) {
        if (!run.options.subfolders) return;
        auto folder = std::make_shared<SourceFolder>();
        folder->parent = task.source;
        folder->name = name;
        folder->shown = joinPath(source.shown, name);
        subfolders.push_back({folder, TargetFolder::below(task.target, name, joinPath(task.target->shown(), name))});
    };
    while (!run.stopped()) {
        errno = 0;
        const dirent* entry = readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) run.fail("cannot read " + source.shown + ": " + std::strerror(errno));
            break;
        }
        const char* name = entry->d_name;
        if (isDotOrDotDot(name)) continue;
        // The entry's type comes with it on most file systems; its status is
        // read only where the type is missing or the date selects.
        unsigned char type = entry->d_type;
        struct stat status;
        bool statusRead = false;
        if (type == DT_UNKNOWN || (type == DT_REG && run.options.changedSince)) {
            if (fstatat(source.descriptor, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                run.fail("cannot read " + joinPath(source.shown, name) + ": " + std::strerror(errno));
                continue;
            }
            type = IFTODT(status.st_mode);
            statusRead = true;
        }
        if (type == DT_DIR) {
            addSubfolder(name);
        } else if (!nameMatches(run.namePattern, name)) {
            continue;
        } else if (isTemporaryName(name)) {
            run.console.report("not copying " + joinPath(source.shown, name) + ": a temporary file of an unfinished copy");
        } else if (type == DT_REG) {
            if (!statusRead || selectedByDate(run.options, status)) copyFile(task, name, run, batch);
        } else if (type == DT_LNK) {
            run.console.report("not following the symbolic link " + joinPath(source.shown, name));
        } else {
            run.console.report("not copying the special file " + joinPath(source.shown, name));
        }
    }
    closedir(listing);
    if (run.stopped()) subfolders.clear();
    return subfolders;
}

}  // namespace copytool
