// A folder of the target tree. It is made when the first file comes into
// it, so no folder is left that received nothing, relative to the folder
// above it, and never through a symbolic link below the target folder
// that the command line names.
//
// Its descriptor is held while it is in use (a file is copied into it or
// waits in it to be named, a subfolder is made in it). Near the top of the
// tree it stays open after that; deeper down it stays open while a
// subfolder of it waits to be made, within an allowance for the run, so a
// chain of folders costs a step a folder; otherwise it is closed, and
// opened again from the folder above when it is needed, checked to be the
// same folder: the tool holds a bounded number of descriptors whatever the
// depth of the tree.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "descriptor.h"
#include "extended_attributes.h"
#include "run_journal.h"
#include "target_path.h"
#include "target_trust.h"

namespace copytool {

class TargetFolder {
public:
    // What could not be given to the run's folders as they were finished
    // (their modes, owners and attributes), one line each; whoever drops a
    // folder last finishes it, on any thread, and the run reads these once
    // every folder is closed.
    struct Ends {
        std::mutex mutex;
        std::vector<std::string> problems;
    };

    // The target folder the command line names, made with any missing
    // parents, as `openNamedTarget` reaches it. The parents are made as
    // `creationMask`, the umask, says.
    // Deeper down, at most `mostKeptForSubfolders` folders at a time stay
    // open only for subfolders still to be made.
    // The run keeps a note of what it leaves to its end beside it (see
    // run_journal.h) where `keepsNote`.
    static std::shared_ptr<TargetFolder> named(const std::string& path, mode_t creationMask,
                                               int mostKeptForSubfolders, bool keepsNote, std::shared_ptr<Ends> ends);

    // The subfolder `name` of `parent`, shown as `shown`. Its descriptor is
    // kept open between uses where `keepsDescriptor`.
    static std::shared_ptr<TargetFolder> below(std::shared_ptr<TargetFolder> parent, const std::string& name,
                                               const std::string& shown, bool keepsDescriptor);

    // Closes the folder. One that was made here and holds nothing is
    // removed again (after Ctrl+C, a full disk or a first file that failed);
    // one that holds files takes the mode of its source folder, and as
    // root its owner and group.
    ~TargetFolder();
    TargetFolder(const TargetFolder&) = delete;
    TargetFolder& operator=(const TargetFolder&) = delete;

    struct Opened {
        int descriptor = -1;  // -1 when the folder cannot be made or opened
        std::string problem;  // why, the first time only; empty after that
        bool isTop = false;   // the problem is with the named target folder
        bool refused = false;  // something others could have put there stands where the folder goes
        dev_t device = 0;     // the file system it is on
        gid_t newFileGroup = 0;  // the group a file made in it gets
        bool passesOnAcl = true;  // a file made in it takes an ACL from it
        bool syncedWhole = true;  // a sync of its whole file system reaches the disk
    };

    // A use of the folder: its descriptor, made first (with the folders
    // above it) where needed, and open until the use ends.
    class Use {
    public:
        Use() = default;
        explicit Use(std::shared_ptr<TargetFolder> folder);
        ~Use();
        Use(Use&& other) noexcept;
        Use& operator=(Use&& other) noexcept;
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        const Opened& opened() const { return opened_; }
        int descriptor() const { return opened_.descriptor; }
        TargetFolder& folder() const { return *folder_; }

    private:
        std::shared_ptr<TargetFolder> folder_;
        Opened opened_;
    };

    // While its source folder is being copied, the folder stays open once
    // made, so that its subfolders found meanwhile are made in it at once.
    class Pin {
    public:
        explicit Pin(std::shared_ptr<TargetFolder> folder);
        ~Pin();
        Pin(const Pin&) = delete;
        Pin& operator=(const Pin&) = delete;

    private:
        std::shared_ptr<TargetFolder> folder_;
    };

    // Whether this run made it, so no file of any name is in it yet.
    bool madeHere();

    // Its source folder, whose permission bits and extended attributes
    // (and as root owner and group) it takes once its files are in. Until then the tool can write
    // into it whatever they say, and only the tool. An existing folder
    // must fit it, as `refusalOfFolder` says.
    void takeOriginOf(const struct stat& source, ExtendedAttributes attributes);

    // Notes a file named in the folder: it is not removed again.
    void noteCopied();

    const std::string& shown() const { return shown_; }

    // Its place in the run's note, below the folder that holds the named
    // folder; empty where the run keeps no note.
    std::string notedPath();

private:
    TargetFolder(std::shared_ptr<TargetFolder> parent, std::string name, std::string shown, bool keepsDescriptor);
    Opened acquire();
    Opened acquireOnce();
    Opened useOpened();
    void release();
    tree_walk::Descriptor reopenAlone();
    void closeUnlessNeeded();
    void subfolderSettled();
    void subfolderLeft(bool stays, int subfolder);
    std::string makeNamed(bool& refused);
    std::string makeBelow(int parent, bool& refused);
    static std::string syncFolder(int folder, const std::string& shown);
    std::string syncNamedParents();
    void noteInJournal(const std::string& parentPath);
    bool removeEmpty();
    std::vector<tree_walk::Descriptor> madeNamedHolders();
    std::string finish();
    void endJournal();

    std::shared_ptr<TargetFolder> parent_;  // empty for the named target folder
    std::string name_;                      // the named path, without trailing slashes, for the named target folder
    std::string shown_;
    const bool keepsDescriptor_;

    std::mutex mutex_;
    enum class State { NotYet, Made, Failed } state_ = State::NotYet;
    tree_walk::Descriptor descriptor_;
    int uses_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    gid_t newFileGroup_ = 0;
    bool passesOnAcl_ = true;
    bool madeHere_ = false;
    int pins_ = 0;
    int subfoldersToMake_ = 0;     // subfolders that may still be made in it
    bool settled_ = false;         // made or given up, as a subfolder of its parent
    bool keptForSubfolders_ = false;  // open only for those, counted in keptForSubfolders_ of the run
    struct Allowance {
        std::atomic<int> kept{0};
        int most = 0;
    };
    std::shared_ptr<Allowance> allowance_;  // the run's, shared by every folder
    // The run's note of what it leaves to its end, begun with the named
    // folder, and this folder's place in it.
    struct Note {
        std::mutex mutex;
        std::shared_ptr<RunJournal> journal;
        bool kept = true;  // a journal is begun with the named folder
        std::shared_ptr<Ends> ends;
    };
    std::shared_ptr<Note> note_;
    std::string notedPath_;  // below the folder that holds the named folder; empty where none
    FolderOrigin origin_;
    ExtendedAttributes originAttributes_;
    mode_t creationMask_ = 0;
    std::vector<MadeFolder> madeNamed_;  // the named folder and those made above it, outermost first
    bool syncedWhole_ = true;
    mode_t modeToGiveBack_ = 0;  // of an existing folder opened to the tool for the run
    bool givesModeBack_ = false;
    bool holdsCopies_ = false;  // a file was named in it: it is not removed again
    bool holdsFolders_ = false;  // a subfolder made in it stays: it is not removed again
};

}  // namespace copytool
