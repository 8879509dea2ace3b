// Root's copy into a destination that users can write into, of folders
// they own: what a user puts in the target's path, before the copy or
// while it runs, is refused rather than written through, nothing outside
// the destination changes, and the copies' folders are their owners'.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "copytool_fixture.h"
#include "posix_process.h"

namespace {

namespace fs = std::filesystem;
using copytool_testing::CopyTool;
using testing_support::ProcessOutcome;
using testing_support::ProcessRequest;
using testing_support::RunningProcess;

struct User {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;  // the user's own group
};

// A user of the tests' own, made on first use. Tests that run at once may
// find the user database locked by another's useradd: they try again.
User testUser(const std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (const passwd* found = getpwnam(name.c_str())) return {name, found->pw_uid, found->pw_gid};
        std::string command = "/usr/sbin/useradd --system --user-group --no-create-home --shell /usr/sbin/nologin " +
                              name + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "cannot make the user " << name;
    return {name, 65534, 65534};
}

// The value of an access ACL as the kernel keeps it: a version, then a
// tag, permissions and id per entry.
std::string aclValue(const std::vector<std::array<std::uint32_t, 3>>& entries) {
    std::string value(4, '\0');
    const std::uint32_t version = 2;
    std::memcpy(value.data(), &version, 4);
    for (const auto& [tag, permissions, id] : entries) {
        char entry[8];
        const std::uint16_t tag16 = static_cast<std::uint16_t>(tag);
        const std::uint16_t permissions16 = static_cast<std::uint16_t>(permissions);
        std::memcpy(entry, &tag16, 2);
        std::memcpy(entry + 2, &permissions16, 2);
        std::memcpy(entry + 4, &id, 4);
        value.append(entry, sizeof entry);
    }
    return value;
}

std::string attributeOf(const fs::path& path, const char* name) {
    char value[512];
    ssize_t size = lgetxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? "none" : std::string(value, static_cast<std::size_t>(size));
}

class SharedTarget : public CopyTool {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the copy is root's and the users are made";
        CopyTool::SetUp();
        alice_ = testUser("tavrix-alice");
        bob_ = testUser("tavrix-bob");
    }

    // `command` run in the test folder as `user`, with the user's own group
    // alone.
    ProcessRequest asUser(const User& user, const std::vector<std::string>& command) const {
        ProcessRequest request;
        request.command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid),
                           "--regid=" + std::to_string(user.gid), "--clear-groups"};
        request.command.insert(request.command.end(), command.begin(), command.end());
        request.directory = root_;
        return request;
    }

    // Runs a shell script in the test folder as `user`, as a user at a
    // terminal would.
    void runAs(const User& user, const std::string& script) {
        ProcessOutcome outcome = testing_support::runProcess(asUser(user, {"/bin/sh", "-c", script}));
        ASSERT_EQ(outcome.status, 0) << user.name << ": " << script << ": " << outcome.err;
    }

    void own(const std::string& name, const User& user, mode_t mode) {
        ASSERT_EQ(lchown((root_ / name).c_str(), user.uid, user.gid), 0);
        ASSERT_EQ(chmod((root_ / name).c_str(), mode), 0);
    }

    // Every entry below `folder` and the folder itself, with its kind,
    // owner, group, mode, and a file's contents or a link's target.
    std::string describe(const std::string& folder) const {
        std::ostringstream text;
        auto one = [&text](const fs::path& path, const std::string& shown) {
            struct stat status;
            if (lstat(path.c_str(), &status) != 0) {
                text << shown << " missing\n";
                return;
            }
            text << shown << " " << status.st_uid << ":" << status.st_gid << " " << std::oct
                 << (status.st_mode & 07777) << std::dec;
            if (S_ISLNK(status.st_mode)) text << " -> " << fs::read_symlink(path).string();
            if (S_ISREG(status.st_mode)) text << " '" << testing_support::readWholeFile(path) << "'";
            text << "\n";
        };
        one(root_ / folder, ".");
        if (!fs::is_directory(fs::symlink_status(root_ / folder))) return text.str();
        for (const auto& entry : fs::recursive_directory_iterator(root_ / folder)) {
            one(entry.path(), fs::relative(entry.path(), root_ / folder).string());
        }
        return text.str();
    }

    // The source: a shared folder (1777, as a drop folder is) holding a
    // file of root's and bob's private folder.
    void makeSource() {
        writeFile("src/a.txt", "a");
        writeFile("src/bob/secret.txt", "bob's secret");
        own("src", {"root", 0, 0}, 01777);
        own("src/bob", bob_, 0700);
        own("src/bob/secret.txt", bob_, 0600);
    }

    // What no run into the destination may change: a folder of root's
    // beside it with a stand-in for a system file.
    void makeElsewhere() {
        writeFile("elsewhere/passwd", "root:x:0:0");
        own("elsewhere", {"root", 0, 0}, 0755);
    }

    User alice_;
    User bob_;
};

// A user plants a link or a folder of hers where the copy goes, in a
// destination she can write into: the copy refuses it and fails, and
// writes nothing through it.
TEST_F(SharedTarget, WhatAUserPlantsInTheTargetIsRefused) {
    struct Case {
        const char* name;
        const char* plant;  // run as alice, after a first night into dst/2612
        const char* planted;
        const char* target;
        const char* error;
    };
    const Case cases[] = {
        {"tonight's folder as a link", "ln -s ../elsewhere dst/261213", "dst/261213", "dst/261213/",
         "xcopy.exe: not following the symbolic link dst/261213 in the target: others can write in the folder "
         "that holds it; its files are not copied\n"},
        {"tonight's folder as hers", "mkdir -m 0777 dst/261213", "dst/261213", "dst/261213/",
         "xcopy.exe: not using the folder dst/261213 in the target, owned by tavrix-alice (uid ALICE) with mode "
         "0777: others could read or replace what is copied into it; its files are not copied\n"},
        {"a colleague's folder in this month's folder as a link", "ln -s ../../elsewhere dst/2612/bob", "dst/2612/bob",
         "dst/2612/",
         "xcopy.exe: not following the symbolic link dst/2612/bob in the target; its files are not copied\n"},
        {"a colleague's folder in this month's folder as hers", "mkdir -m 0777 dst/2612/bob", "dst/2612/bob",
         "dst/2612/",
         "xcopy.exe: not using the folder dst/2612/bob in the target, owned by tavrix-alice (uid ALICE) with mode "
         "0777: others could read or replace what is copied into it; its files are not copied\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_ / "src");
        fs::remove_all(root_ / "dst");
        fs::remove_all(root_ / "elsewhere");
        writeFile("src/a.txt", "a");
        own("src", {"root", 0, 0}, 01777);
        fs::create_directories(root_ / "dst");
        own("dst", {"root", 0, 0}, 01777);
        makeElsewhere();
        // The first night of the month, before bob's folder was shared.
        ASSERT_EQ(run({"src", "dst/2612/", "/s", "/y"}).status, 0);
        makeSource();
        runAs(alice_, c.plant);
        if (HasFatalFailure()) return;
        const std::string elsewhere = describe("elsewhere");

        ProcessOutcome outcome = run({"src", c.target, "/s", "/y", "/c"});
        std::string error = c.error;
        if (std::size_t at = error.find("ALICE"); at != std::string::npos) {
            error.replace(at, 5, std::to_string(alice_.uid));
        }
        EXPECT_EQ(outcome.status, 5);
        EXPECT_EQ(outcome.err, error);
        EXPECT_EQ(describe("elsewhere"), elsewhere);
        // A folder of hers received nothing.
        if (fs::is_directory(fs::symlink_status(root_ / c.planted))) {
            EXPECT_TRUE(fs::is_empty(root_ / c.planted));
        }
    }
}

// What root or a copy of root's put in the target is used as before,
// whoever can write in the folder that holds it: a link of root's own, a
// folder of root's in a shared destination, and bob's folder in this
// month's folder, which the first night gave to bob.
TEST_F(SharedTarget, WhatRootsCopiesMadeIsUsed) {
    makeSource();
    makeElsewhere();
    fs::create_directories(root_ / "dst");
    own("dst", {"root", 0, 0}, 01777);
    fs::create_directories(root_ / "linked");
    fs::create_directory_symlink("linked", root_ / "dst-link");

    ASSERT_EQ(run({"src", "dst/2612/", "/s", "/y"}).status, 0);
    writeFile("src/bob/later.txt", "later");
    own("src/bob/later.txt", bob_, 0600);
    ProcessOutcome outcome = run({"src", "dst/2612/", "/s", "/y"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(contents("dst/2612/bob/later.txt"), "later");
    EXPECT_EQ(run({"src", "dst-link/261213/", "/s", "/y"}).status, 0);
    EXPECT_EQ(contents("linked/261213/bob/secret.txt"), "bob's secret");
}

// Between the copy's making of tonight's folder and its opening, a user
// who can write in the destination swaps it for a link or a folder of
// hers: the copy writes nothing through either, and changes the mode of
// nothing outside the destination.
TEST_F(SharedTarget, FolderSwappedJustAfterItWasMadeIsRefused) {
    struct Case {
        const char* name;
        const char* swap;  // run as alice while the copy stands just after making dst/261213
        const char* error;
    };
    const Case cases[] = {
        {"for a link", "mv dst/261213 dst/moved && ln -s ../elsewhere dst/261213",
         "xcopy.exe: not following the symbolic link dst/261213 in the target: others can write in the folder "
         "that holds it; its files are not copied\n"},
        {"for her folder", "mv dst/261213 dst/moved && mkdir -m 0777 dst/261213",
         "xcopy.exe: the folder dst/261213 was replaced while the copy ran; its files are not copied\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_ / "src");
        fs::remove_all(root_ / "dst");
        fs::remove_all(root_ / "elsewhere");
        makeSource();
        makeElsewhere();
        // A shared destination without the sticky bit: her group can
        // rename what is in it.
        fs::create_directories(root_ / "dst");
        own("dst", {"root", 0, alice_.gid}, 0775);
        const std::string elsewhere = describe("elsewhere");

        ProcessRequest copy = request({"src", "dst/261213/", "/s", "/y", "/c"});
        copy.environment["LD_PRELOAD"] = STOP_AFTER_MKDIR_LIBRARY;
        copy.environment["STOP_AFTER_MAKING"] = "261213";
        RunningProcess tool(copy);
        ASSERT_TRUE(testing_support::waitUntilStopped(tool.pid())) << "the copy never made its folder";
        ProcessOutcome swapped = testing_support::runProcess(asUser(alice_, {"/bin/sh", "-c", c.swap}));
        kill(tool.pid(), SIGCONT);
        ProcessOutcome outcome = tool.finish();
        ASSERT_EQ(swapped.status, 0) << swapped.err;

        EXPECT_EQ(outcome.status, 5);
        EXPECT_EQ(outcome.err, c.error);
        EXPECT_EQ(describe("elsewhere"), elsewhere);
        EXPECT_FALSE(fs::exists(root_ / "dst/261213/bob"));
    }
}

// As root, every folder of the copy takes its source folder's owner,
// group and mode, never the destination's group or its setgid bit: bob
// can read his backup, and his group's folder is not opened to the
// destination's group.
TEST_F(SharedTarget, FoldersTakeTheirSourcesOwnerAndGroupInASetgidDestination) {
    writeFile("src/bob/work/plan.txt", "plan");
    own("src", {"root", 0, 0}, 0755);
    own("src/bob", bob_, 0750);
    own("src/bob/work", bob_, 0770);
    own("src/bob/work/plan.txt", bob_, 0660);
    fs::create_directories(root_ / "dst");
    own("dst", {"root", 0, alice_.gid}, 02775);
    const std::string source = describe("src");

    ProcessOutcome outcome = run({"src", "dst/261213/", "/s", "/y"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(describe("src"), source);
    const std::string bob = std::to_string(bob_.uid) + ":" + std::to_string(bob_.gid);
    EXPECT_EQ(describe("dst/261213"), ". 0:0 755\n"
                                      "bob " + bob + " 750\n"
                                      "bob/work " + bob + " 770\n"
                                      "bob/work/plan.txt " + bob + " 660 'plan'\n");
}

// A file shared with bob alone by an ACL: its copy keeps the ACL and its
// other attributes where the disk holds them; on a disk without them the
// copy's group bits are its owning group's, never the ACL's mask, and the
// run says once what was not kept.
TEST_F(SharedTarget, AclsAreKeptAndNeverWidenedWhereTheDiskHasNone) {
    // user::rw-, user:bob:r--, group::---, mask::r--, other::---
    const std::string acl = aclValue({{0x01, 6, 0xffffffff}, {0x02, 4, bob_.uid}, {0x04, 0, 0xffffffff},
                                      {0x10, 4, 0xffffffff}, {0x20, 0, 0xffffffff}});
    writeFile("src/shared.txt", "for bob alone");
    own("src/shared.txt", alice_, 0640);
    ASSERT_EQ(setxattr((root_ / "src/shared.txt").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
        << std::strerror(errno);
    ASSERT_EQ(setxattr((root_ / "src/shared.txt").c_str(), "user.origin", "scanner", 7, 0), 0) << std::strerror(errno);
    ASSERT_EQ(setxattr((root_ / "src").c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0);

    ProcessOutcome kept = run({"src", "dst/", "/s", "/y"});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(kept.err, "");
    EXPECT_EQ(attributeOf(root_ / "dst/shared.txt", "system.posix_acl_access"), acl);
    EXPECT_EQ(attributeOf(root_ / "dst/shared.txt", "user.origin"), "scanner");
    EXPECT_EQ(attributeOf(root_ / "dst", "system.posix_acl_default"), acl);

    // A disk that keeps modes but no extended attributes, as a network
    // file system without them does.
    fs::create_directories(root_ / "plain");
    std::string problem = mountWith("noacl", "bindfs --xattr-none plain \"$1\"");
    if (!problem.empty()) GTEST_SKIP() << problem;
    ProcessOutcome narrowed = run({"src", "noacl/copy/", "/s", "/y"});
    EXPECT_EQ(narrowed.status, 0) << narrowed.err;
    EXPECT_EQ(narrowed.err, "xcopy.exe: the target's file system keeps no ACLs: a copy's group permissions are its "
                            "owning group's, and those its ACL named lose their access (first seen on "
                            "src/shared.txt)\n"
                            "xcopy.exe: the target's file system keeps no extended attributes: they are not copied "
                            "(first seen on src/shared.txt)\n");
    struct stat copy;
    ASSERT_EQ(stat((root_ / "noacl/copy/shared.txt").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mode & 07777, 0600u);
}

// A destination folder with a default ACL passes it on to what is made in
// it; the copies keep their sources' permissions instead: a file and a
// folder without an ACL get none, and their modes are their sources'.
TEST_F(SharedTarget, AnAclTheDestinationPassesOnIsNotKept) {
    // user::rwx, user:alice:rwx, group::r-x, mask::rwx, other::---
    const std::string acl = aclValue({{0x01, 7, 0xffffffff}, {0x02, 7, alice_.uid}, {0x04, 5, 0xffffffff},
                                      {0x10, 7, 0xffffffff}, {0x20, 0, 0xffffffff}});
    writeFile("src/plain/file.txt", "plain");
    own("src", {"root", 0, 0}, 0755);
    own("src/plain", {"root", 0, 0}, 0750);
    own("src/plain/file.txt", {"root", 0, 0}, 0640);
    fs::create_directories(root_ / "dst");
    ASSERT_EQ(setxattr((root_ / "dst").c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0);

    ProcessOutcome outcome = run({"src", "dst/261213/", "/s", "/y"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    for (const char* copy : {"dst/261213/plain", "dst/261213/plain/file.txt"}) {
        EXPECT_EQ(attributeOf(root_ / copy, "system.posix_acl_access"), "none") << copy;
        EXPECT_EQ(attributeOf(root_ / copy, "system.posix_acl_default"), "none") << copy;
    }
    EXPECT_EQ(describe("dst/261213/plain"), ". 0:0 750\nfile.txt 0:0 640 'plain'\n");
}

// A user holds a write lease on her file, as a program that caches it
// does: the copy asks her to give it up and copies the file once she has,
// where it used to fail the night.
TEST_F(SharedTarget, LeasedFileIsCopiedOnceItsHolderGivesItUp) {
    writeFile("src/alice/notes.txt", "notes");
    own("src/alice", alice_, 0755);
    own("src/alice/notes.txt", alice_, 0644);
    // Takes the lease, says so in a file, and gives the lease up when the
    // kernel asks her to.
    const char* holder = R"(
import fcntl, os, signal, sys
F_SETLEASE, F_WRLCK, F_UNLCK = 1024, 1, 2
file = os.open(sys.argv[1], os.O_RDWR)
def give_up(number, frame):
    fcntl.fcntl(file, F_SETLEASE, F_UNLCK)
    open(sys.argv[3], "w").close()
    sys.exit(0)
signal.signal(signal.SIGIO, give_up)
fcntl.fcntl(file, F_SETLEASE, F_WRLCK)
open(sys.argv[2], "w").close()
while True:
    signal.pause()
)";
    RunningProcess leaseHolder(asUser(alice_, {"/usr/bin/python3", "-c", holder, "src/alice/notes.txt",
                                               "src/alice/leased", "src/alice/given-up"}));
    for (int waited = 0; waited < 20000 && !fs::exists(root_ / "src/alice/leased"); ++waited) {
        if (!testing_support::processExists(leaseHolder.pid())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(fs::exists(root_ / "src/alice/leased")) << leaseHolder.finish().err;

    ProcessOutcome outcome = run({"src/alice/notes.txt", "dst/", "/y"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(contents("dst/notes.txt"), "notes");
    EXPECT_TRUE(fs::exists(root_ / "src/alice/given-up"));
    EXPECT_EQ(leaseHolder.finish().status, 0);
}

}  // namespace
