// What a run leaves to its end, noted beside the target folder while it
// runs: each target folder it made, with the mode (and as root the owner
// and group) it is to take once its files are in, and each folder it
// wrote in, where it may leave temporary files. A run that ends in any way
// but SIGKILL or a crash finishes these itself and removes its note. The
// next run into the same place (the folder that holds the target folder,
// where a nightly backup keeps one dated folder a night) finishes what a
// killed run noted: its folders take their modes, its temporaries go.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "descriptor.h"
#include "target_trust.h"

namespace copytool {

class RunJournal {
public:
    // A note in `holder`, the open folder that holds the target folder;
    // none where it cannot be made there (every call then does nothing,
    // and a kill leaves what it always left).
    static std::shared_ptr<RunJournal> begin(int holder);

    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;
    ~RunJournal() = default;

    // The run is over, its folders finished: the note goes from `holder`,
    // the folder that holds the target folder.
    void end(int holder);

    // A folder this run made at `path` below the holder, which is to take
    // `origin`'s mode (and as root its owner and group).
    void folderMade(const std::string& path, const FolderOrigin& origin);
    // A folder at `path` below the holder that this run writes in.
    void folderUsed(const std::string& path);

private:
    RunJournal(tree_walk::Descriptor file, std::string name);
    void add(const std::string& line);

    tree_walk::Descriptor file_;  // open, and locked, for the whole run
    std::string name_;
    std::mutex mutex_;
};

// Finishes, in the open folder `holder`, what each run that was killed
// noted there: each folder it made and left at 0700, still the running
// user's, takes its mode (and as root its owner and group); each folder it
// wrote in loses the temporaries no live run holds. Notes of live runs,
// and notes not the running user's own or that others could write, are
// left alone.
void finishKilledRuns(int holder);

}  // namespace copytool
