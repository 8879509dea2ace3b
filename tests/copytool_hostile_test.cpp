// The copy tool against hostile trees and file systems: targets that lead
// back into the source, links swapped in during the walk, sparse and
// growing files, full and read-only disks, files it cannot read, and runs
// killed in the middle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "copytool_fixture.h"
#include "temporary_name.h"
#include "posix_process.h"

namespace {

namespace fs = std::filesystem;
using copytool_testing::CopyTool;
using copytool_testing::kCopyTool;
using testing_support::ProcessOutcome;
using testing_support::ProcessRequest;
using testing_support::RunningProcess;

// The lines of a text, in any order.
std::multiset<std::string> linesOf(const std::string& text) {
    std::multiset<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.insert(line);
    return lines;
}


TEST_F(CopyTool, CyclicCopyIsRefusedHoweverTheTargetIsWritten) {
    writeFile("s/a.txt", "a");
    writeFile("s backup/a.txt", "a");
    struct Case {
        const char* folder;  // where the tool runs
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"s", {".", "backup\\", "/s", "/y"}},
        {"s", {".", "backup\\261212\\", "/s", "/y"}},
        {"s", {".", "new1/new2/", "/s", "/y"}},
        {"s", {".", "./new1/../new2/", "/s", "/y"}},
        {"s", {".", "../s/backup/", "/s", "/y"}},
        {"s", {"*.txt", "backup\\", "/s", "/y"}},
        {"s backup", {".", "../s backup/261212/", "/s", "/y"}},
        {"", {"s", "s/new1/../new2/", "/s", "/y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + ": " + c.arguments[0] + " " + c.arguments[1]);
        ProcessOutcome outcome = runIn(c.folder, c.arguments);
        EXPECT_EQ(outcome.status, 4);
        EXPECT_EQ(outcome.err, "xcopy.exe: Cannot perform a cyclic copy\n");
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(entriesBelow("s"), (std::set<std::string>{"a.txt"}));
        EXPECT_EQ(entriesBelow("s backup"), (std::set<std::string>{"a.txt"}));
    }
    // A folder beside the source, its name as long as the source's and more.
    EXPECT_EQ(runIn("s", {".", "../s2/", "/s", "/y"}).status, 0);
    EXPECT_EQ(contents("s2/a.txt"), "a");
}

TEST_F(CopyTool, CyclicCopyThroughABindMountIsRefused) {
    writeFile("src/a.txt", "a");
    mountBelow("view", (root_ / "src").c_str(), nullptr, MS_BIND, "");
    if (HasFatalFailure() || IsSkipped()) return;

    ProcessOutcome outcome = run({"src", "view/backup/", "/s", "/y"});
    EXPECT_EQ(outcome.status, 4);
    EXPECT_EQ(outcome.err, "xcopy.exe: Cannot perform a cyclic copy\n");
    EXPECT_EQ(entriesBelow("src"), (std::set<std::string>{"a.txt"}));
}

// The folder the tool is copying from is swapped for a link to another
// tree: what it has yet to walk still comes from the folder it opened.
TEST_F(CopyTool, FolderSwappedForALinkDuringTheWalkLeadsNowhere) {
    fs::create_directories(root_ / "src/busy");
    testing_support::placeBigFile(root_ / "src/busy/big.bin");
    writeFile("src/busy/sub/mine.txt", "mine");
    writeFile("elsewhere/sub/secret.txt", "secret");

    RunningProcess tool(request({"src", "dst", "/s", "/y"}));
    ASSERT_TRUE(testing_support::stopOnceWritingBelow(tool.pid(), root_ / "dst")) << "the copy never began";
    fs::rename(root_ / "src/busy", root_ / "moved");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "src/busy");
    kill(tool.pid(), SIGCONT);
    ProcessOutcome outcome = tool.finish();

    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(entriesBelow("dst"), (std::set<std::string>{"busy/", "busy/big.bin", "busy/sub/", "busy/sub/mine.txt"}));
}

TEST_F(CopyTool, LinkInTheTargetTreeIsNeverFollowed) {
    writeFile("src/a.txt", "a");
    writeFile("src/sub/b.txt", "b");
    writeFile("src/other/c.txt", "c");
    fs::create_directories(root_ / "dst");
    fs::create_directories(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "dst/sub");

    ProcessOutcome outcome = run({"src", "dst", "/s", "/y", "/c"});
    EXPECT_EQ(outcome.status, 5);
    EXPECT_EQ(outcome.err, "xcopy.exe: not following the symbolic link dst/sub in the target; its files are not copied\n");
    EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
    EXPECT_EQ(contents("dst/a.txt"), "a");
    EXPECT_EQ(contents("dst/other/c.txt"), "c");
}

TEST_F(CopyTool, SparseFileKeepsItsHoles) {
    constexpr off_t kSize = off_t{64} << 20;
    {
        fs::create_directories(root_ / "src");
        std::ofstream file(root_ / "src/sparse.img", std::ios::binary);
        file.seekp(kSize / 2);
        file << "data in the middle";
        file.seekp(kSize - 4);
        file << "end.";
    }
    ProcessOutcome outcome = run({"src", "dst", "/y"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    struct stat copy;
    ASSERT_EQ(stat((root_ / "dst/sparse.img").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_size, kSize);
    EXPECT_LT(copy.st_blocks * 512, 1 << 20) << "the holes were written out";
    EXPECT_EQ(contents("dst/sparse.img"), contents("src/sparse.img"));
}

// A log that grows while it is copied: the copy ends where the file ended
// when its copy began.
TEST_F(CopyTool, GrowingFileIsCopiedAsItWasWhenItsCopyBegan) {
    fs::create_directories(root_ / "src");
    testing_support::placeBigFile(root_ / "src/growing.log");
    fs::copy_file(root_ / "src/growing.log", root_ / "own.log");  // not the shared file: it grows
    fs::remove(root_ / "src/growing.log");
    fs::rename(root_ / "own.log", root_ / "src/growing.log");
    std::uintmax_t sizeAtStart = fs::file_size(root_ / "src/growing.log");

    RunningProcess tool(request({"src", "dst", "/y"}));
    ASSERT_TRUE(testing_support::stopOnceWritingBelow(tool.pid(), root_ / "dst"));
    std::ofstream(root_ / "src/growing.log", std::ios::binary | std::ios::app) << std::string(4 << 20, 'g');
    kill(tool.pid(), SIGCONT);
    ProcessOutcome outcome = tool.finish();

    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(fs::file_size(root_ / "dst/growing.log"), sizeAtStart);
}

// The size of the file process `pid` has open below `folder`, or -1.
long long sizeOfFileOpenBelow(pid_t pid, const std::string& folder) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        if (fs::read_symlink(entry.path(), error).string().rfind(folder + "/", 0) != 0) continue;
        struct stat status;
        if (stat(entry.path().c_str(), &status) == 0) return status.st_size;
    }
    return -1;
}

// A file rewritten with other bytes, larger, while its copy is half done
// (`cat new > file`, an archive made again): not taken for a log that only
// grew, but copied again, so the copy holds one version of it whole.
TEST_F(CopyTool, FileRewrittenLargerWhileCopiedIsCopiedAgain) {
    constexpr std::size_t kSize = 64 << 20;
    for (int attempt = 0;; ++attempt) {
        writeFile("src/archive.bin", std::string(kSize, 'o'));
        RunningProcess tool(request({"src", "dst", "/y"}));
        // Stopped once some, not all, of the old bytes are copied.
        long long copied = -1;
        for (int polled = 0; polled < 20000 && copied <= 0; ++polled) {
            copied = sizeOfFileOpenBelow(tool.pid(), (root_ / "dst").string());
            if (copied > 0) kill(tool.pid(), SIGSTOP);
            if (copied <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(testing_support::waitUntilStopped(tool.pid()));
        copied = sizeOfFileOpenBelow(tool.pid(), (root_ / "dst").string());
        if (copied <= 0 || copied >= static_cast<long long>(kSize)) {
            kill(tool.pid(), SIGCONT);
            tool.finish();
            fs::remove_all(root_ / "dst");
            if (attempt < 10) continue;
            GTEST_SKIP() << "the copy was never caught half done";
        }
        std::ofstream(root_ / "src/archive.bin", std::ios::binary | std::ios::trunc)
            << std::string(kSize + (1 << 20), 'n');
        kill(tool.pid(), SIGCONT);
        ProcessOutcome outcome = tool.finish();

        EXPECT_EQ(outcome.status, 0) << outcome.err;
        std::string copy = contents("dst/archive.bin");
        EXPECT_EQ(copy.size(), kSize + (1 << 20));
        EXPECT_EQ(copy.find('o'), std::string::npos) << "old bytes from " << copy.find('o');
        return;
    }
}

// Killed outright while it overwrites a file: no temporary file stays, and
// the previous version is whole.
TEST_F(CopyTool, KilledRunLeavesThePreviousVersionAndNoTemporary) {
    fs::create_directories(root_ / "src");
    testing_support::placeBigFile(root_ / "src/big.bin");
    writeFile("dst/big.bin", "previous version");

    RunningProcess tool(request({"src", "dst", "/y"}));
    ASSERT_TRUE(testing_support::stopOnceWritingBelow(tool.pid(), root_ / "dst"));
    kill(tool.pid(), SIGKILL);
    kill(tool.pid(), SIGCONT);
    EXPECT_EQ(tool.finish().status, 128 + SIGKILL);
    EXPECT_EQ(entriesBelow("dst"), (std::set<std::string>{"big.bin"}));
    EXPECT_EQ(contents("dst/big.bin"), "previous version");
}

// Temporaries that killed runs had to leave by name go with the next run
// into their folder; a live run's stays, whatever namespace it runs in (it
// holds its lock), and none is ever copied.
TEST_F(CopyTool, TemporariesOfDeadRunsAreRemovedAndNeverCopied) {
    const std::string dead = ".xcopy-partial-00000000deadbeef";
    const std::string earlier = ".xcopy-partial-1234-0";  // an earlier version's
    const std::string live = ".xcopy-partial-000000000000beef";
    writeFile("src/a.txt", "a");
    writeFile("src/sub/b.txt", "b");
    writeFile("src/sub/" + dead, "half a file");
    writeFile("dst/" + dead, "half a file");
    writeFile("dst/" + earlier, "half a file");
    writeFile("dst/" + live, "being written");
    writeFile("dst/sub/" + dead, "half a file");
    int liveRun = open((root_ / "dst" / live).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(copytool::lockTemporary(liveRun), copytool::TemporaryLock::Taken);

    ProcessOutcome outcome = run({"src", "dst", "/s", "/y"});
    close(liveRun);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "xcopy.exe: not copying src/sub/" + dead + ": a temporary file of an unfinished copy\n");
    EXPECT_EQ(outcome.out.substr(outcome.out.size() - 17), "2 File(s) copied\n");
    EXPECT_EQ(entriesBelow("dst"), (std::set<std::string>{"a.txt", live, "sub/", "sub/b.txt"}));
}

// Without /proc an unnamed file cannot be given a name, so the copy goes
// through a named temporary: a killed run leaves it, the next removes it.
TEST_F(CopyTool, NamedTemporariesServeWithoutProc) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace without /proc";
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's runtime reads its options from /proc before main: a
    // tool built with it cannot run without /proc at all.
    GTEST_SKIP() << "an AddressSanitizer build cannot run without /proc";
#endif
    fs::create_directories(root_ / "src");
    testing_support::placeBigFile(root_ / "src/big.bin");
    writeFile("src/small.txt", "small");
    writeFile("dst/big.bin", "previous version");
    writeFile("dst/small.txt", "previous version");
    auto withoutProc = [&]() {
        ProcessRequest request = this->request({"src", "dst", "/y"});
        request.command.insert(request.command.begin(),
                               {"/usr/bin/unshare", "-m", "/bin/sh", "-c", "umount -l /proc && exec \"$0\" \"$@\""});
        return request;
    };

    RunningProcess killed(withoutProc());
    ASSERT_TRUE(testing_support::stopOnceWritingBelow(killed.pid(), root_ / "dst"));
    kill(killed.pid(), SIGKILL);
    kill(killed.pid(), SIGCONT);
    killed.finish();
    EXPECT_EQ(contents("dst/big.bin"), "previous version");
    std::set<std::string> left = entriesBelow("dst");
    EXPECT_TRUE(std::any_of(left.begin(), left.end(),
                            [](const std::string& name) { return name.rfind(".xcopy-partial-", 0) == 0; }))
        << "no named temporary: the test no longer reaches that way of copying";

    ProcessOutcome outcome = testing_support::runProcess(withoutProc());
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(entriesBelow("dst"), (std::set<std::string>{"big.bin", "small.txt"}));
    EXPECT_EQ(contents("dst/small.txt"), "small");
    EXPECT_EQ(fs::file_size(root_ / "dst/big.bin"), fs::file_size(root_ / "src/big.bin"));
}

// Across file systems the kernel's own copy fails with EXDEV; the tool
// copies by reading and writing instead.
TEST_F(CopyTool, CopiesAcrossFileSystems) {
    fs::path shared = "/dev/shm/copytool-" + std::to_string(getpid());
    struct stat memory, disk;
    if (stat("/dev/shm", &memory) != 0 || stat(root_.c_str(), &disk) != 0 || memory.st_dev == disk.st_dev) {
        GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    }
    fs::create_directories(shared);
    std::string data(3 << 20, 'x');
    for (std::size_t at = 0; at < data.size(); at += 4096) data[at] = static_cast<char>('a' + at % 26);
    std::ofstream(shared / "data.bin", std::ios::binary) << data;
    ProcessRequest request = this->request({shared.string(), "dst", "/y"});
    ProcessOutcome outcome = testing_support::runProcess(request);
    fs::remove_all(shared);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(contents("dst/data.bin"), data);
}

// Folders that cannot be made are reported once each, with their real
// cause, and fail the run; the named target folder, with status 4.
TEST_F(CopyTool, ReadOnlyTargetIsReportedOncePerFolderWithItsCause) {
    for (const char* name : {"one/a.txt", "one/b.txt", "one/c.txt", "two/a.txt", "two/b.txt"}) {
        writeFile(std::string("src/") + name, name);
    }
    mountBelow("disk", "tmpfs", "tmpfs", 0, "size=1m");
    if (HasFatalFailure() || IsSkipped()) return;
    fs::create_directories(root_ / "disk/dst");
    ASSERT_EQ(mount(nullptr, (root_ / "disk").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

    ProcessOutcome existing = run({"src", "disk/dst", "/s", "/y", "/c"});
    EXPECT_EQ(existing.status, 5);
    EXPECT_EQ(linesOf(existing.err),
              (std::multiset<std::string>{"xcopy.exe: cannot make the folder disk/dst/one: Read-only file system",
                                          "xcopy.exe: cannot make the folder disk/dst/two: Read-only file system"}));

    ProcessOutcome missing = run({"src", "disk/new/", "/s", "/y", "/c"});
    EXPECT_EQ(missing.status, 4);
    EXPECT_EQ(missing.err, "xcopy.exe: cannot make the target folder disk/new: Read-only file system\n");
}

// A read-only folder's copy is read-only too; the next run into the same
// target, not as root (who writes anywhere), can still put its changes in
// it, and leaves it read-only again.
TEST_F(CopyTool, ReadOnlyFolderTakesTheNextRunsChanges) {
    writeFile("mine/src/locked/a.txt", "first");
    ASSERT_EQ(chmod((root_ / "mine/src/locked").c_str(), 0555), 0);
    ProcessRequest copy = request({"src", "dst", "/s", "/y"});
    copy.directory = root_ / "mine";
    if (geteuid() == 0) {
        // As an ordinary user, who owns the tree.
        ASSERT_EQ(std::system(("chown -R nobody:nogroup '" + (root_ / "mine").string() + "'").c_str()), 0);
        copy.command = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", copyToolForAnyone(),
                        "src", "dst", "/s", "/y"};
    }
    ASSERT_EQ(testing_support::runProcess(copy).status, 0);
    ASSERT_EQ(chmod((root_ / "mine/src/locked").c_str(), 0755), 0);
    writeFile("mine/src/locked/a.txt", "second");
    writeFile("mine/src/locked/b.txt", "new");
    ASSERT_EQ(chmod((root_ / "mine/src/locked").c_str(), 0555), 0);

    ProcessOutcome next = testing_support::runProcess(copy);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(contents("mine/dst/locked/a.txt"), "second");
    EXPECT_EQ(contents("mine/dst/locked/b.txt"), "new");
    struct stat locked;
    ASSERT_EQ(stat((root_ / "mine/dst/locked").c_str(), &locked), 0);
    EXPECT_EQ(locked.st_mode & 07777, 0555u);
}

// A full disk: the file that does not fit fails the run, its previous
// version stays whole, and nothing else is left behind.
TEST_F(CopyTool, FullDiskKeepsThePreviousVersionAndLeavesNothingBehind) {
    writeFile("src/big.bin", std::string(6 << 20, 'n'));
    writeFile("src/new/also-big.bin", std::string(6 << 20, 'n'));
    mountBelow("disk", "tmpfs", "tmpfs", 0, "size=4m");
    if (HasFatalFailure() || IsSkipped()) return;
    writeFile("disk/dst/big.bin", "previous version");

    for (const char* option : {"/y", "/c"}) {
        SCOPED_TRACE(option);
        ProcessOutcome outcome = run({"src", "disk/dst", "/s", "/y", option});
        EXPECT_EQ(outcome.status, 5);
        EXPECT_NE(outcome.err.find("No space left on device"), std::string::npos) << outcome.err;
        EXPECT_EQ(contents("disk/dst/big.bin"), "previous version");
        EXPECT_EQ(entriesBelow("disk/dst"), (std::set<std::string>{"big.bin"}));
    }
}

// Entries that are not copied are each reported; one that cannot be read
// fails the run, and a folder that received nothing is not left behind.
TEST_F(CopyTool, EntriesNotCopiedAreReported) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
    writeFile("src/a.txt", "a");
    writeFile("src/locked/inside.txt", "x");
    writeFile("src/new/unreadable.txt", "x");
    ASSERT_EQ(mkfifo((root_ / "src/fifo").c_str(), 0644), 0);
    fs::create_directories(root_ / "dst");
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
        ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(lchown(root_.c_str(), 65534, 65534), 0);
    fs::permissions(root_ / "src/locked", fs::perms::none);
    fs::permissions(root_ / "src/new/unreadable.txt", fs::perms::none);

    ProcessRequest request = this->request({"src", "dst", "/s", "/y", "/c"});
    request.command.insert(request.command.begin(),
                           {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    request.command[4] = copyToolForAnyone();
    ProcessOutcome outcome = testing_support::runProcess(request);
    EXPECT_EQ(outcome.status, 5);
    EXPECT_EQ(linesOf(outcome.err),
              (std::multiset<std::string>{"xcopy.exe: not copying the special file src/fifo",
                                          "xcopy.exe: cannot read src/locked: Permission denied",
                                          "xcopy.exe: src/new/unreadable.txt: cannot open: Permission denied"}));
    EXPECT_EQ(entriesBelow("dst"), (std::set<std::string>{"a.txt"}));
}

TEST_F(CopyTool, OwnerBitsAreKeptWithTheOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "only root keeps the owner";
    const std::pair<const char*, unsigned> files[] = {
        {"setuid", 04755}, {"setgid", 02750}, {"sticky", 01644}, {"all", 07777}};
    for (const auto& [name, mode] : files) {
        writeFile(std::string("src/") + name, name);
        ASSERT_EQ(lchown((root_ / "src" / name).c_str(), 65534, 65534), 0);
        fs::permissions(root_ / "src" / name, static_cast<fs::perms>(mode));
    }
    ASSERT_EQ(run({"src", "dst", "/y"}).status, 0);
    for (const auto& [name, mode] : files) {
        SCOPED_TRACE(name);
        struct stat copy;
        ASSERT_EQ(stat((root_ / "dst" / name).c_str(), &copy), 0);
        EXPECT_EQ(copy.st_mode & 07777, mode);
        EXPECT_EQ(copy.st_uid, 65534u);
        EXPECT_EQ(copy.st_gid, 65534u);
    }
}

}  // namespace
