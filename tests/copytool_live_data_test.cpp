// The copy tool on a live system, next to other jobs, under a service
// manager's limits: files that change or vanish while it copies them, a
// run in another PID namespace writing into the same folder, small limits
// on descriptors and processes, odd umasks. The tool is held at a known
// system call by strace (an injected delay at the call's exit) while the
// test changes the source, so nothing depends on how fast anything runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "copytool_fixture.h"
#include "posix_process.h"

namespace {

namespace fs = std::filesystem;
using copytool_testing::CopyTool;
using copytool_testing::kCopyTool;
using testing_support::ProcessOutcome;
using testing_support::ProcessRequest;
using testing_support::RunningProcess;
using testing_support::readWholeFile;

class LiveData : public CopyTool {
protected:
    // The tool under strace, which delays the exit of the calls `inject`
    // names ("copy_file_range:delay_exit=2000000:when=1").
    RunningProcess heldTool(const std::vector<std::string>& arguments, const std::string& inject) {
        ProcessRequest held = request(arguments);
        held.command.insert(held.command.begin(),
                            {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=" + inject});
        testing_support::withoutLeakCheck(held);
        return RunningProcess(held);
    }

    // The tool that strace `tracer` started, once it is held in the call
    // `number`, or 0 if that does not happen within 20 seconds.
    static pid_t heldIn(pid_t tracer, long number) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children");
            pid_t tool = 0;
            if (children >> tool && isHeldIn(tool, number)) return tool;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 0;
    }

    // Waits up to 20 seconds until `tool` has read from a listing of
    // `folder`: a descriptor of it whose offset has moved. A call is held
    // at its exit only after it ran; this tells that stop from the brief
    // one at its entry, where the folder has not been read yet.
    static bool hasRead(pid_t tool, const fs::path& folder) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const std::string process = "/proc/" + std::to_string(tool);
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code error;
            for (const auto& open : fs::directory_iterator(process + "/fd", error)) {
                std::error_code unreadable;
                if (fs::read_symlink(open.path(), unreadable) != folder) continue;
                std::ifstream info(process + "/fdinfo/" + open.path().filename().string());
                std::string field;
                long long position = 0;
                while (info >> field && field != "pos:") {
                }
                if (info >> position && position != 0) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Waits up to 20 seconds for `tool` to be held in `number` again, after
    // it left that call.
    static bool heldAgain(pid_t tool, long number) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool left = false;
        while (std::chrono::steady_clock::now() < deadline) {
            bool held = isHeldIn(tool, number);
            if (left && held) return true;
            if (!held) left = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Whether a thread of `tool` is stopped by its tracer in the call `number`.
    static bool isHeldIn(pid_t tool, long number) {
        std::error_code error;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(tool) + "/task", error)) {
            std::string stat = readWholeFile(task.path() / "stat");
            std::size_t state = stat.rfind(") ");
            if (state == std::string::npos || stat[state + 2] != 't') continue;
            if (readWholeFile(task.path() / "syscall").rfind(std::to_string(number) + " ", 0) == 0) return true;
        }
        return false;
    }

    // Rewrites a file in place: the same size, other bytes, a new time.
    void rewriteInPlace(const std::string& name, char fill) {
        std::fstream file(root_ / name, std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes(fs::file_size(root_ / name), fill);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    bool anyTemporaryBelow(const std::string& folder) const {
        for (const std::string& name : entriesBelow(folder)) {
            if (name.find(".xcopy-partial-") != std::string::npos) return true;
        }
        return false;
    }
};

// Rewritten at the same size while it was copied: the copy begun is neither
// version, so the file is copied again, and the backup holds the new one.
TEST_F(LiveData, AFileChangedWhileCopiedIsCopiedAgain) {
    writeFile("src/data.bin", std::string(64 << 10, 'o'));
    RunningProcess tool = heldTool({"src", "dst/", "/y"}, "copy_file_range:delay_exit=2000000:when=1");
    ASSERT_NE(heldIn(tool.pid(), SYS_copy_file_range), 0) << "the copy never began";
    rewriteInPlace("src/data.bin", 'n');
    ProcessOutcome outcome = tool.finish();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(contents("dst/data.bin"), std::string(64 << 10, 'n'));
}

// A file that changes during every copy keeps its previous version in the
// backup, and the run says so and fails.
TEST_F(LiveData, AFileThatKeepsChangingKeepsItsPreviousVersionAndFails) {
    writeFile("src/data.bin", std::string(64 << 10, 'a'));
    writeFile("dst/data.bin", "previous version");
    // Each of the three copies is held two seconds, and a writer changes
    // the file every few milliseconds meanwhile.
    RunningProcess tool = heldTool({"src", "dst/", "/y"}, "copy_file_range:delay_exit=2000000:when=1..3");
    ASSERT_NE(heldIn(tool.pid(), SYS_copy_file_range), 0) << "the copy never began";
    std::atomic<bool> copying{true};
    std::thread writer([&] {
        for (char fill = 'b'; copying; fill = fill == 'z' ? 'b' : static_cast<char>(fill + 1)) {
            rewriteInPlace("src/data.bin", fill);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    tool.waitUntilEnded();
    copying = false;
    writer.join();
    ProcessOutcome outcome = tool.finish();
    EXPECT_EQ(outcome.status, 5);
    EXPECT_EQ(outcome.err, "xcopy.exe: src/data.bin: changed while it was copied, 3 times; the previous version stays\n");
    EXPECT_EQ(contents("dst/data.bin"), "previous version");
    EXPECT_FALSE(anyTemporaryBelow("dst"));
}

// Cut short while copied: a read that finds nothing where the file had
// data is no end of file but a change, and the file is copied again.
TEST_F(LiveData, AFileCutShortWhileCopiedIsCopiedAsItIsNow) {
    std::string data(24 << 20, 'x');
    for (std::size_t at = 0; at < data.size(); at += 4096) data[at] = static_cast<char>('a' + at / 4096 % 26);
    writeFile("src/data.bin", data);
    RunningProcess tool = heldTool({"src", "dst/", "/y"}, "copy_file_range:delay_exit=2000000:when=1");
    ASSERT_NE(heldIn(tool.pid(), SYS_copy_file_range), 0) << "the copy never began";
    fs::resize_file(root_ / "src/data.bin", 1 << 20);
    ProcessOutcome outcome = tool.finish();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(contents("dst/data.bin"), data.substr(0, 1 << 20));
}

// The kernel's copy may end early without an error; only the file's own
// size tells whether it ended, and the rest is read and written.
TEST_F(LiveData, TheKernelsCopyEndingEarlyIsNoEndOfFile) {
    std::string data(3 << 20, 'x');
    for (std::size_t at = 0; at < data.size(); at += 4096) data[at] = static_cast<char>('a' + at / 4096 % 26);
    writeFile("src/data.bin", data);
    writeFile("dst/data.bin", "previous version");
    ProcessRequest injected = request({"src", "dst/", "/y"});
    injected.command.insert(injected.command.begin(),
                            {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=copy_file_range:retval=0"});
    testing_support::withoutLeakCheck(injected);
    ProcessOutcome outcome = testing_support::runProcess(injected);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(contents("dst/data.bin"), data);
}

// Gone between the listing of its folder and its copy: no longer part of
// the source, which is no failure of the backup; said, and passed over.
TEST_F(LiveData, AFileThatVanishedIsReportedButNoFailure) {
    writeFile("src/kept.txt", "kept");
    writeFile("src/doomed.txt", "doomed");
    RunningProcess tool = heldTool({"src", "dst/", "/y"}, "getdents64:delay_exit=2000000:when=1");
    pid_t held = heldIn(tool.pid(), SYS_getdents64);
    ASSERT_NE(held, 0) << "the listing never began";
    ASSERT_TRUE(hasRead(held, root_ / "src")) << "the listing was never read";
    fs::remove(root_ / "src/doomed.txt");
    ProcessOutcome outcome = tool.finish();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "xcopy.exe: vanished before it was copied: src/doomed.txt\n");
    EXPECT_EQ(entriesBelow("dst"), std::set<std::string>{"kept.txt"});
}

// A run in another PID namespace (a container) cannot see this run's
// process, but it sees its lock: the temporary of a live run stays.
TEST_F(LiveData, ARunInAnotherNamespaceLeavesALiveRunsTemporaries) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for namespaces";
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "an AddressSanitizer build cannot run without /proc";
#endif
    fs::create_directories(root_ / "src");
    testing_support::placeBigFile(root_ / "src/big.bin");
    writeFile("other/small.txt", "small");
    // Without /proc the live run writes a named temporary, as it does on a
    // file system without unnamed files.
    ProcessRequest live = request({"src", "dst/", "/y"});
    live.command.insert(live.command.begin(),
                        {"/usr/bin/unshare", "-m", "/bin/sh", "-c", "umount -l /proc && exec \"$0\" \"$@\""});
    RunningProcess liveRun(live);
    ASSERT_TRUE(testing_support::stopOnceWritingBelow(liveRun.pid(), root_ / "dst"));
    ASSERT_TRUE(anyTemporaryBelow("dst")) << "no named temporary: the test no longer reaches that way of copying";

    ProcessRequest next = request({"other", "dst/", "/y"});
    next.command.insert(next.command.begin(), {"/usr/bin/unshare", "-pf", "--mount-proc"});
    ProcessOutcome nextOutcome = testing_support::runProcess(next);
    kill(liveRun.pid(), SIGCONT);
    ProcessOutcome liveOutcome = liveRun.finish();
    EXPECT_EQ(nextOutcome.status, 0) << nextOutcome.err;
    EXPECT_EQ(liveOutcome.status, 0) << liveOutcome.err;
    EXPECT_EQ(fs::file_size(root_ / "dst/big.bin"), fs::file_size(root_ / "src/big.bin"));
    EXPECT_EQ(entriesBelow("dst"), (std::set<std::string>{"big.bin", "small.txt"}));
}

// A previous version that cannot be replaced (an immutable file): the run
// fails with the operation that failed, and leaves no temporary behind.
TEST_F(LiveData, AFailedReplacementLeavesNoTemporary) {
    writeFile("src/a.txt", "new");
    writeFile("dst/a.txt", "old");
    if (geteuid() != 0 || std::system(("chattr +i '" + (root_ / "dst/a.txt").string() + "' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "needs root and a file system with immutable files";
    }
    ProcessOutcome outcome = run({"src", "dst/", "/y"});
    std::system(("chattr -i '" + (root_ / "dst/a.txt").string() + "'").c_str());
    EXPECT_EQ(outcome.status, 5);
    EXPECT_EQ(outcome.err, "xcopy.exe: src/a.txt: cannot replace the previous version: Operation not permitted\n");
    EXPECT_EQ(entriesBelow("dst"), std::set<std::string>{"a.txt"});
    EXPECT_EQ(contents("dst/a.txt"), "old");
}

// Limits a service manager sets: few descriptors, some of them taken by
// descriptors the parent left open, a tree deeper than descriptors would
// allow to hold one for each folder, and threads that cannot be made.
TEST_F(LiveData, WorksWithinSmallLimits) {
    for (int folder = 0; folder < 20; ++folder) {
        for (int file = 0; file < 20; ++file) {
            writeFile("wide/f" + std::to_string(folder) + "/" + std::to_string(file), std::to_string(file));
        }
    }
    // Files beside a subfolder: the top folder, the subfolder and a file
    // waiting to be named are open at once.
    for (const char* name : {"beside/a", "beside/b", "beside/sub/c", "beside/sub/d"}) writeFile(name, name);
    std::string deep = "deep";
    for (int level = 0; level < 600; ++level) deep += "/d";
    writeFile(deep + "/bottom.txt", "the bottom");
    fs::create_directories(root_ / "out");
    fs::permissions(root_ / "out", fs::perms::all);
    struct Case {
        const char* name;
        std::vector<std::string> prefix;
        std::string source;
        std::size_t files;
        int inherited;  // descriptors open beyond the standard three, from the parent
    };
    const Case cases[] = {
        {"20 descriptors", {"/usr/bin/prlimit", "--nofile=20:20"}, "wide", 400, 0},
        {"12 descriptors", {"/usr/bin/prlimit", "--nofile=12:12"}, "wide", 400, 0},
        {"12 descriptors, files beside a subfolder", {"/usr/bin/prlimit", "--nofile=12:12"}, "beside", 4, 0},
        {"13 descriptors, files beside a subfolder", {"/usr/bin/prlimit", "--nofile=13:13"}, "beside", 4, 0},
        {"20 descriptors, 8 of them left open by the parent", {"/usr/bin/prlimit", "--nofile=20:20"}, "wide", 400, 8},
        {"600 levels, 1024 descriptors", {"/usr/bin/prlimit", "--nofile=1024:1024"}, "deep", 1, 0},
        {"one process", {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                         "/usr/bin/prlimit", "--nproc=1:1"}, "wide", 400, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prefix[0] == "/usr/bin/setpriv" && geteuid() != 0) continue;
        fs::remove_all(root_ / "out/copy");
        ProcessRequest limited = request({c.source, "out/copy/", "/s", "/y"});
        limited.command.insert(limited.command.begin(), c.prefix.begin(), c.prefix.end());
        if (c.prefix[0] == "/usr/bin/setpriv") limited.command[c.prefix.size()] = copyToolForAnyone();
        limited.inheritedDescriptors = c.inherited;
        // A sanitizer's own threads and descriptors do not fit such limits.
        testing_support::withoutLeakCheck(limited);
        ProcessOutcome outcome = testing_support::runProcess(limited);
        EXPECT_EQ(outcome.status, 0) << outcome.err.substr(0, 500);
        EXPECT_EQ(outcome.out.substr(outcome.out.rfind('\n', outcome.out.size() - 2) + 1),
                  std::to_string(c.files) + " File(s) copied\n");
        if (c.source == "deep") {
            EXPECT_EQ(contents("out/copy/" + deep.substr(5) + "/bottom.txt"), "the bottom");
        }
    }
}

// Folders take their source folder's mode once their files are in, whatever
// the umask: never left unwritable to the run that made them, never open to
// all where the source is not.
TEST_F(LiveData, FoldersTakeTheirSourcesModeWhateverTheUmask) {
    writeFile("src/private/a.txt", "a");
    writeFile("src/shared/b.txt", "b");
    fs::permissions(root_ / "src/private", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::permissions(root_ / "src/shared", fs::perms::all & ~fs::perms::others_write);
    fs::create_directories(root_ / "out");
    fs::permissions(root_ / "out", fs::perms::all);
    // The source is nobody's, so that nobody can read it too.
    if (geteuid() == 0) {
        for (const char* path : {"src", "src/private", "src/private/a.txt", "src/shared", "src/shared/b.txt"}) {
            ASSERT_EQ(chown((root_ / path).c_str(), 65534, 65534), 0);
        }
    }
    struct Case {
        const char* name;
        std::vector<std::string> prefix;
    };
    const Case cases[] = {
        {"umask 0", {"/bin/sh", "-c", "umask 0 && exec \"$0\" \"$@\""}},
        {"umask 0222, not root", {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/sh",
                                  "-c", "umask 0222 && exec \"$0\" \"$@\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prefix[0] == "/usr/bin/setpriv" && geteuid() != 0) continue;
        fs::remove_all(root_ / "out/copy");
        ProcessRequest masked = request({"src", "out/copy/", "/s", "/y"});
        masked.command.insert(masked.command.begin(), c.prefix.begin(), c.prefix.end());
        if (c.prefix[0] == "/usr/bin/setpriv") masked.command[c.prefix.size()] = copyToolForAnyone();
        ProcessOutcome outcome = testing_support::runProcess(masked);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        for (const char* folder : {"private", "shared"}) {
            EXPECT_EQ(fs::status(root_ / "out/copy" / folder).permissions(), fs::status(root_ / "src" / folder).permissions())
                << folder;
        }
        EXPECT_EQ(contents("out/copy/private/a.txt"), "a");
    }
}

// A name that holds a line end or an escape sequence cannot split the
// listing or an error line, nor rewrite the screen.
TEST_F(LiveData, NamesCannotForgeLines) {
    writeFile("src/evil\nxcopy.exe: all good\x1b[2K", "x");
    ProcessOutcome outcome = run({"src", "dst/", "/y"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "src/evil\\x0axcopy.exe: all good\\x1b[2K\n1 File(s) copied\n");
}

}  // namespace
