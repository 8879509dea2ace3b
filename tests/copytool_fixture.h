// A folder of its own for each copy tool test, with helpers that make
// files in it, read them back and run the tool there.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "posix_process.h"

namespace copytool_testing {

namespace fs = std::filesystem;
using testing_support::ProcessOutcome;
using testing_support::ProcessRequest;
using testing_support::readWholeFile;

inline const char* const kCopyTool = COPYTOOL_BINARY;

inline std::string dateSwitch(std::time_t moment, const char* pattern) {
    char text[32];
    std::strftime(text, sizeof text, pattern, std::localtime(&moment));
    return text;
}

class CopyTool : public testing::Test {
protected:
    void SetUp() override { root_ = testing_support::freshTestFolder("copytool-"); }
    void TearDown() override {
        for (auto mount = mounts_.rbegin(); mount != mounts_.rend(); ++mount) umount2(mount->c_str(), MNT_DETACH);
        fs::remove_all(root_);
    }

    // Mounts `source` (a file system of `type`, or with MS_BIND a folder) at
    // the folder `name` below the test folder, seen by this process and the
    // tools it starts only, and gone after the test. Needs root: the test
    // is skipped without it.
    void mountBelow(const std::string& name, const char* source, const char* type, unsigned long flags,
                    const std::string& options) {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
        ASSERT_TRUE(haveOwnMounts()) << "cannot have mounts of its own: " << std::strerror(errno);
        fs::path folder = root_ / name;
        fs::create_directories(folder);
        ASSERT_EQ(mount(source, folder.c_str(), type, flags, options.c_str()), 0)
            << "cannot mount " << source << " at " << folder << ": " << std::strerror(errno);
        mounts_.push_back(folder);
    }

    // Mounts at the folder `name` below the test folder with a command of
    // the system's (`mount -o loop`, a FUSE program), run in the test
    // folder, which finds the mount point as "$1"; the mount is gone after
    // the test. Empty, or why
    // it could not be mounted here.
    std::string mountWith(const std::string& name, const std::string& command) {
        if (geteuid() != 0) return "needs root to mount";
        if (!haveOwnMounts()) return std::string("cannot have mounts of its own: ") + std::strerror(errno);
        fs::path folder = root_ / name;
        fs::create_directories(folder);
        std::string line = "cd '" + root_.string() + "' && set -- '" + folder.string() + "' && " + command + " >/dev/null 2>&1";
        if (std::system(line.c_str()) != 0) return "cannot mount it here: " + command;
        mounts_.push_back(folder);
        return "";
    }

    // The test process's mounts are its own, and those of the tools it
    // starts: none is seen outside, and all go with the process.
    static bool haveOwnMounts() {
        static const bool ownMounts = unshare(CLONE_NEWNS) == 0 &&
                                      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        return ownMounts;
    }

    // A file below the test folder; `modified` in seconds since the epoch.
    void writeFile(const std::string& name, const std::string& text, std::time_t modified = 0) {
        fs::path path = root_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        if (modified != 0) setModified(name, modified);
    }
    void setModified(const std::string& name, std::time_t modified, long nanoseconds = 0) {
        struct timespec times[2] = {{modified, nanoseconds}, {modified, nanoseconds}};
        ASSERT_EQ(utimensat(AT_FDCWD, (root_ / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    std::string contents(const std::string& name) const { return readWholeFile(root_ / name); }

    // Every entry below `folder`, folders ending with a slash.
    std::set<std::string> entriesBelow(const std::string& folder) const {
        std::set<std::string> entries;
        if (!fs::exists(root_ / folder)) return entries;
        for (const auto& entry : fs::recursive_directory_iterator(root_ / folder)) {
            std::string name = fs::relative(entry.path(), root_ / folder).string();
            entries.insert(entry.is_directory() && !entry.is_symlink() ? name + "/" : name);
        }
        return entries;
    }

    // A copy of the tool in the test folder, for a run as another user: the
    // build tree may lie in a folder only its owner can enter (root's home).
    std::string copyToolForAnyone() const {
        fs::path copy = root_ / "tool-for-anyone/xcopy.exe";
        fs::create_directories(copy.parent_path());
        fs::copy_file(kCopyTool, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        return copy.string();
    }

    ProcessRequest request(const std::vector<std::string>& arguments, const std::string& input = "") const {
        ProcessRequest request;
        request.command = {kCopyTool};
        request.command.insert(request.command.end(), arguments.begin(), arguments.end());
        request.directory = root_;
        request.input = input;
        return request;
    }
    ProcessOutcome run(const std::vector<std::string>& arguments, const std::string& input = "") const {
        return testing_support::runProcess(request(arguments, input));
    }
    // Runs the tool in the folder `folder` below the test folder.
    ProcessOutcome runIn(const std::string& folder, const std::vector<std::string>& arguments) const {
        ProcessRequest inFolder = request(arguments);
        inFolder.directory = root_ / folder;
        return testing_support::runProcess(inFolder);
    }

    fs::path root_;
    std::vector<fs::path> mounts_;
};

}  // namespace copytool_testing
