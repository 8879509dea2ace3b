// A folder of the target tree. It is made when the first file comes into
// it, so no folder is left that received nothing, relative to the folder
// above it, and never through a symbolic link below the target folder
// that the command line names.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace copytool {

class TargetFolder {
public:
    // The target folder the command line names, made with any missing
    // parents (links in that path are followed: the user wrote it).
    static std::shared_ptr<TargetFolder> named(const std::string& path);

    // The subfolder `name` of `parent`, shown as `shown`.
    static std::shared_ptr<TargetFolder> below(std::shared_ptr<TargetFolder> parent, const std::string& name,
                                               const std::string& shown);

    // Closes the folder. One that was made here and holds nothing is
    // removed again: after Ctrl+C, a full disk or a first file that failed.
    ~TargetFolder();
    TargetFolder(const TargetFolder&) = delete;
    TargetFolder& operator=(const TargetFolder&) = delete;

    struct Opened {
        int descriptor = -1;  // -1 when the folder cannot be made or opened
        std::string problem;  // why, the first time only; empty after that
        bool isTop = false;   // the problem is with the named target folder
        dev_t device = 0;     // the file system it is on
        gid_t newFileGroup = 0;  // the group a file made in it gets
    };

    // Its descriptor, made first (with the folders above it) where needed.
    Opened open();

    // Whether this run made it, so no file of any name is in it yet.
    bool madeHere();

    const std::string& shown() const { return shown_; }

private:
    TargetFolder(std::shared_ptr<TargetFolder> parent, std::string name, std::string shown);
    std::string makeNamed();
    std::string makeBelow(int parent);

    std::shared_ptr<TargetFolder> parent_;  // empty for the named target folder
    std::string name_;                      // the named path, without trailing slashes, for the named target folder
    std::string shown_;

    std::mutex mutex_;
    enum class State { NotYet, Open, Failed } state_ = State::NotYet;
    int descriptor_ = -1;
    dev_t device_ = 0;
    gid_t newFileGroup_ = 0;
    bool madeHere_ = false;
    std::vector<std::string> madeParents_;  // of the named folder, outermost first
};

// Removes from an existing target folder the temporary files that runs of
// this tool left when they were killed. Those of live runs stay.
void removeLeftovers(int folder);

}  // namespace copytool
