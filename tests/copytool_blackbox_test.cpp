// The copy tool on real files: what it copies, what it leaves, what it says
// and how it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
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
using testing_support::ProcessOutcome;
using testing_support::ProcessRequest;
using testing_support::RunningProcess;
using testing_support::startOfToday;
using testing_support::readWholeFile;
using copytool_testing::CopyTool;
using copytool_testing::kCopyTool;
using copytool_testing::dateSwitch;

TEST_F(CopyTool, FolderWithoutSubfoldersCopiesItsOwnFilesOnly) {
    writeFile("src/a.txt", "a");
    writeFile("src/sub/b.txt", "b");
    ProcessOutcome outcome = run({"src", "dst", "/y"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "src/a.txt\n1 File(s) copied\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(entriesBelow("dst"), (std::set<std::string>{"a.txt"}));
    EXPECT_EQ(contents("dst/a.txt"), "a");
}

TEST_F(CopyTool, SubfoldersAreCopiedUnlessTheyWouldBeEmpty) {
    std::time_t old = startOfToday() - 30 * 24 * 3600;
    writeFile("src/a.txt", "a");
    writeFile("src/sub/b.txt", "b");
    writeFile("src/sub/deep/c.txt", "c");
    writeFile("src/oldonly/old.txt", "old", old);
    writeFile("src/sub/old.txt", "old", old);
    fs::create_directories(root_ / "src/empty/emptier");

    // The trailing backslash marks the target as a folder. With /d set to today, only files
    // changed since today's midnight qualify. That leaves src/oldonly with nothing to copy, so it
    // is not made, and the empty/emptier chain is not made either: 3 files in all.
    ProcessOutcome outcome = run({"src", "dst\\", "/s", "/y", "/d:" + dateSwitch(std::time(nullptr), "%m-%d-%Y")});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(entriesBelow("dst"), (std::set<std::string>{"a.txt", "sub/", "sub/b.txt", "sub/deep/",
                                                          "sub/deep/c.txt"}));
    // "3 File(s) copied\n" is 17 characters, so only the closing count line is compared, not the
    // list of names before it.
    EXPECT_EQ(outcome.out.substr(outcome.out.size() - 17), "3 File(s) copied\n");
}

TEST_F(CopyTool, DateSwitchSelectsFilesChangedSinceTheStartOfThatDay) {
    std::time_t today = startOfToday();
    writeFile("src/midnight.txt", "m", today);
    writeFile("src/just-before.txt", "b");
    // One nanosecond before today's midnight: the file has to miss today's date by the smallest
    // step a time can have.
    setModified("src/just-before.txt", today - 1, 999999999);
    // Twelve hours before today's midnight is midday yesterday, so the third case's date is
    // yesterday and selects all three files.
    writeFile("src/yesterday.txt", "y", today - 12 * 3600);

    struct Case {
        std::string option;
        std::set<std::string> copied;
    };
    // The switch letter is matched in either case, and the date is read in both month-day-year and
    // year-month-day order; both of the first two cases give the same single file.
    const Case cases[] = {
        {"/d:" + dateSwitch(today, "%m-%d-%Y"), {"midnight.txt"}},
        {"/D:" + dateSwitch(today, "%Y-%m-%d"), {"midnight.txt"}},
        {"/d:" + dateSwitch(today - 12 * 3600, "%m-%d-%Y"), {"midnight.txt", "just-before.txt", "yesterday.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // Each case starts from an empty target, so a file copied by an earlier case cannot pass
        // for one copied by this one.
        fs::remove_all(root_ / "dst");
        EXPECT_EQ(run({"src", "dst", "/y", c.option}).status, 0);
        EXPECT_EQ(entriesBelow("dst"), c.copied);
    }
}

TEST_F(CopyTool, SourceIsAFolderAFileOrAPattern) {
    writeFile("src/a.txt", "a");
    writeFile("src/b.txt", "b");
    writeFile("src/long.txt", "long");
    writeFile("src/c.log", "c");
    writeFile("src/noext", "n");
    writeFile("src/sub/d.txt", "d");

    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::set<std::string> copied;
    };
    // ? matches exactly one character, so long.txt is left out; *.* also matches a name without a
    // dot. A pattern with no match ends 1; a source that is not there ends 4.
    const Case cases[] = {
        {{"src\\a.txt", "dst"}, 0, {"a.txt"}},
        {{"src\\*.txt", "dst"}, 0, {"a.txt", "b.txt", "long.txt"}},
        {{"src/?.txt", "dst"}, 0, {"a.txt", "b.txt"}},
        {{"src/*.*", "dst"}, 0, {"a.txt", "b.txt", "long.txt", "c.log", "noext"}},
        {{"src/*.txt", "dst", "/s"}, 0, {"a.txt", "b.txt", "long.txt", "sub/", "sub/d.txt"}},
        {{"src/*.none", "dst"}, 1, {}},
        {{"src/missing.txt", "dst"}, 4, {}},
        {{"missing/*.txt", "dst"}, 4, {}},
        {{"missing", "dst"}, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        fs::remove_all(root_ / "dst");
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back("/y");
        ProcessOutcome outcome = run(arguments);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        EXPECT_EQ(entriesBelow("dst"), c.copied);
        if (c.status == 4) {
            // The message repeats the source argument exactly as it was given on the command line.
            EXPECT_EQ(outcome.err, "xcopy.exe: File not found - " + c.arguments[0] + "\n");
        }
    }
}

TEST_F(CopyTool, TargetAndItsParentsAreMade) {
    writeFile("src/a.txt", "a");
    EXPECT_EQ(run({"src", "out\\one\\two\\", "/y"}).status, 0);
    EXPECT_EQ(contents("out/one/two/a.txt"), "a");
}

TEST_F(CopyTool, TargetThatCannotBeMadeGives4) {
    writeFile("src/a.txt", "a");
    // A regular file stands where a folder of the target path must be made, so blocker/sub can
    // never exist. The error is checked only by its start, since the system's reason follows it;
    // the path is shown with forward slashes.
    writeFile("blocker", "a file where the target folder should be");
    ProcessOutcome outcome = run({"src", "blocker\\sub", "/y"});
    EXPECT_EQ(outcome.status, 4);
    EXPECT_EQ(outcome.err.rfind("xcopy.exe: cannot make the target folder blocker/sub: ", 0), 0u) << outcome.err;
}

TEST_F(CopyTool, BadCommandLinesCopyNothing) {
    writeFile("src/a.txt", "a");
    // The three command lines are an unrecognised switch, a date that does not exist (February
    // 30), and a missing target. Each must end 4 with exactly one line of error, print nothing to
    // standard output and make no dst.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"src", "dst", "/e"}, {"src", "dst", "/d:02-30-2026"}, {"src"}}) {
        ProcessOutcome outcome = run(arguments);
        EXPECT_EQ(outcome.status, 4);
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_FALSE(fs::exists(root_ / "dst"));
    }
}

TEST_F(CopyTool, CopyIntoItselfIsRefused) {
    writeFile("src/a.txt", "a");
    struct Case {
        std::vector<std::string> arguments;
        const char* error;
    };
    // With /s, a target inside the source is cyclic, even when it is spelled with . and .. through
    // a folder that does not exist. A target that is the source itself is refused with or without
    // /s.
    const Case cases[] = {
        {{"src", "src\\backup\\", "/s", "/y"}, "xcopy.exe: Cannot perform a cyclic copy\n"},
        {{"src", "./src/sub/../backup", "/s", "/y"}, "xcopy.exe: Cannot perform a cyclic copy\n"},
        {{"src", "src", "/y"}, "xcopy.exe: Cannot copy a folder onto itself\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        ProcessOutcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.status, 4);
        EXPECT_EQ(outcome.err, c.error);
        // A refused run leaves the source exactly as it was: no backup folder is made inside it.
        EXPECT_EQ(entriesBelow("src"), (std::set<std::string>{"a.txt"}));
    }
    // Without /s a target inside the source is an ordinary folder.
    EXPECT_EQ(run({"src", "src\\backup\\", "/y"}).status, 0);
    EXPECT_EQ(contents("src/backup/a.txt"), "a");
}

// A folder on the way that can be passed through but not listed (0711, as
// many home folders are) is still seen on the way up: the cycle is found.
TEST_F(CopyTool, CycleThroughAFolderThatCannotBeListedIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another account";
    writeFile("src/a.txt", "a");
    fs::create_directories(root_ / "src/private/bk");
    // Mode 0711 lets other accounts pass through root_ and src/private but not list them, while bk
    // below is open to all.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(root_ / "src/private", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(root_ / "src/private/bk", fs::perms::all);
    ProcessRequest asNobody = request({"src", "src/private/bk/new/", "/s", "/y"});
    asNobody.command.insert(asNobody.command.begin(),
                            {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    // After the four setpriv words are put in front, index 4 is where the tool's own path now
    // sits. It is replaced by a copy of the tool that the nobody account can run.
    asNobody.command[4] = copyToolForAnyone();
    ProcessOutcome outcome = testing_support::runProcess(asNobody);
    EXPECT_EQ(outcome.status, 4) << outcome.err;
    EXPECT_EQ(outcome.err, "xcopy.exe: Cannot perform a cyclic copy\n");
    EXPECT_FALSE(fs::exists(root_ / "src/private/bk/new"));
}

TEST_F(CopyTool, OverwritingAsksUnlessToldNotTo) {
    struct Case {
        const char* name;
        std::vector<std::string> switches;
        std::string answers;
        std::string prompts;
        bool overwritten;
        int status;
        std::string error;
    };
    // Each prompt ends without a newline, so prompts and the lines that follow them run together
    // in the expected output.
    const std::string prompt = "Overwrite dst/a.txt (Yes/No/All)? ";
    // Nobody answered: not a person's No, and a stale version is no backup.
    const std::string noAnswer = "xcopy.exe: dst/a.txt: not overwritten: no answer could be read\n";
    // Anything other than a yes, no or all answer asks again. End of input prints the prompt, then
    // a newline, and ends 5 with dst/a.txt left as it was. /Y asks nothing.
    const Case cases[] = {
        {"yes", {}, "y\n", prompt, true, 0, ""},
        {"yes in words", {}, "Yes\n", prompt, true, 0, ""},
        {"no", {}, "n\n", prompt, false, 0, ""},
        {"all", {}, "a\n", prompt, true, 0, ""},
        {"asked again", {}, "perhaps\nY\n", prompt + prompt, true, 0, ""},
        {"end of input", {}, "", prompt + "\n", false, 5, noAnswer},
        {"end of input after nonsense", {}, "what\n", prompt + prompt + "\n", false, 5, noAnswer},
        {"no questions", {"/Y"}, "", "", true, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written again for every case, so an overwrite in one case does not change
        // the starting point of the next.
        writeFile("src/a.txt", "new");
        writeFile("dst/a.txt", "old");
        std::vector<std::string> arguments = {"src", "dst"};
        arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
        ProcessOutcome outcome = run(arguments, c.answers);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.err, c.error);
        EXPECT_EQ(contents("dst/a.txt"), c.overwritten ? "new" : "old");
        // For example, the "yes" case expects "Overwrite dst/a.txt (Yes/No/All)? src/a.txt\n1
        // File(s) copied\n", and the "no" case expects the prompt followed by "0 File(s)
        // copied\n".
        EXPECT_EQ(outcome.out, c.prompts + (c.overwritten ? "src/a.txt\n1" : "0") + " File(s) copied\n");
    }
}

TEST_F(CopyTool, AllAnswersEveryLaterQuestion) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        writeFile(std::string("src/") + name, "new");
        writeFile(std::string("dst/") + name, "old");
    }
    ProcessOutcome outcome = run({"src", "dst"}, "a\n");
    EXPECT_EQ(outcome.status, 0);
    // A single '?' in the whole output means one prompt for three files: the first answer, all,
    // covered the other two.
    EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '?'), 1) << outcome.out;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(contents(std::string("dst/") + name), "new");
}

// Ctrl+C while the tool waits for an answer (from a terminal, here a FIFO
// that stays open) stops the run as Ctrl+C does, and says nothing of a
// missing answer: nobody was asked to give one.
TEST_F(CopyTool, CtrlCAtTheQuestionStopsTheRunWithoutMoreToSay) {
    writeFile("src/a.txt", "new");
    writeFile("dst/a.txt", "old");
    ASSERT_EQ(mkfifo((root_ / "answers").c_str(), 0600), 0);
    ProcessRequest asking;
    // The tool's path arrives in the shell as $0. Opening the FIFO read-write on descriptor 0
    // means the open does not block, and no end of input ever comes, because the tool itself holds
    // a writer.
    asking.command = {"/bin/sh", "-c", "exec \"$0\" src dst 0<>answers", kCopyTool};
    asking.directory = root_;
    RunningProcess tool(asking);
    // Waiting in a read of its standard input: the question is asked.
    const std::string calls = "/proc/" + std::to_string(tool.pid()) + "/syscall";
    bool waiting = false;
    // Up to 20000 polls, each followed by a sleep of at least 1 ms, so about 20 seconds at most,
    // before the test gives up.
    for (int polled = 0; polled < 20000 && !waiting; ++polled) {
        // /proc/<pid>/syscall begins with the number of the call the process is blocked in and
        // then its first argument; this prefix is the read of standard input named above.
        waiting = testing_support::readWholeFile(calls).rfind("0 0x0 ", 0) == 0;
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(waiting) << "the tool never asked";
    kill(tool.pid(), SIGINT);
    ProcessOutcome outcome = tool.finish();
    // Status 2 is the interrupted status, as in the other Ctrl+C tests; nothing may be written to
    // standard error.
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(contents("dst/a.txt"), "old");
}

TEST_F(CopyTool, FailureStopsTheCopyUnlessToldToContinue) {
    // A folder where a file should go: that file cannot be written. Files
    // of a folder come before its subfolders, so the order is fixed.
    writeFile("src/blocked.txt", "x");
    writeFile("src/sub/later.txt", "later");
    // A folder named blocked.txt in the target makes the copy of src/blocked.txt fail before
    // anything of sub is reached.
    fs::create_directories(root_ / "dst/blocked.txt");

    ProcessOutcome stopped = run({"src", "dst", "/s", "/y"});
    EXPECT_EQ(stopped.status, 5);
    EXPECT_EQ(stopped.err, "xcopy.exe: cannot overwrite the folder dst/blocked.txt with a file\n");
    EXPECT_FALSE(fs::exists(root_ / "dst/sub"));

    // With /c the run goes on past the failure and copies sub/later.txt, but it still ends 5; only
    // one file counts as copied.
    ProcessOutcome continued = run({"src", "dst", "/s", "/y", "/c"});
    EXPECT_EQ(continued.status, 5);
    EXPECT_EQ(contents("dst/sub/later.txt"), "later");
    EXPECT_EQ(continued.out.substr(continued.out.size() - 17), "1 File(s) copied\n");
}

TEST_F(CopyTool, UnwritableListingFailsTheRunButNotTheCopy) {
    writeFile("src/a.txt", "a");
    // A write to /dev/full fails for lack of space, and a closed output fails as well. Either way
    // the run ends 5 while the file is still copied.
    for (bool closedPipe : {false, true}) {
        SCOPED_TRACE(closedPipe ? "closed pipe" : "/dev/full");
        fs::remove_all(root_ / "dst");
        ProcessRequest request = this->request({"src", "dst", "/y"});
        if (closedPipe) {
            request.outputClosed = true;
        } else {
            request.outputFile = "/dev/full";
        }
        ProcessOutcome outcome = testing_support::runProcess(request);
        EXPECT_EQ(outcome.status, 5);
        EXPECT_EQ(outcome.err.rfind("xcopy.exe: cannot write to standard output: ", 0), 0u) << outcome.err;
        EXPECT_EQ(contents("dst/a.txt"), "a");
    }
}

TEST_F(CopyTool, ModificationTimesAndPermissionsAreKept) {
    writeFile("src/script.sh", "#!/bin/sh\n");
    writeFile("src/private.txt", "secret");
    fs::permissions(root_ / "src/script.sh", fs::perms(0751));
    fs::permissions(root_ / "src/private.txt", fs::perms(0640));
    setModified("src/script.sh", 1500000000, 123456789);
    setModified("src/private.txt", 1600000000, 987654321);
    // An existing target must end with the source's contents and mode, not keep its own.
    writeFile("dst/private.txt", "previous");  // replaced, not kept

    ASSERT_EQ(run({"src", "dst", "/y"}).status, 0);
    for (const char* name : {"script.sh", "private.txt"}) {
        SCOPED_TRACE(name);
        struct stat source, copy;
        ASSERT_EQ(stat((root_ / "src" / name).c_str(), &source), 0);
        ASSERT_EQ(stat((root_ / "dst" / name).c_str(), &copy), 0);
        EXPECT_EQ(copy.st_mtim.tv_sec, source.st_mtim.tv_sec);
        EXPECT_EQ(copy.st_mtim.tv_nsec, source.st_mtim.tv_nsec);
        // 07777 keeps the setuid, setgid and sticky bits along with the nine permission bits.
        EXPECT_EQ(copy.st_mode & 07777, source.st_mode & 07777);
    }
    EXPECT_EQ(contents("dst/private.txt"), "secret");
}

TEST_F(CopyTool, SymbolicLinksAreReportedAndNeverFollowed) {
    writeFile("src/a.txt", "a");
    writeFile("outside/secret.txt", "secret");
    fs::create_directories(root_ / "src/sub");
    fs::create_symlink(root_ / "outside/secret.txt", root_ / "src/link-to-file");
    fs::create_directory_symlink(root_ / "outside", root_ / "src/link-to-folder");
    // This link points at its own parent, which would loop forever if it were followed. Since the
    // only entry of sub is a link, sub is not made either.
    fs::create_directory_symlink("..", root_ / "src/sub/loop");

    ProcessOutcome outcome = run({"src", "dst", "/s", "/y"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(entriesBelow("dst"), (std::set<std::string>{"a.txt"}));
    // Counted, not named: a link is no failure.
    EXPECT_EQ(outcome.err, "");
    EXPECT_NE(outcome.out.find("\n3 symbolic link(s) not followed\n1 File(s) copied\n"), std::string::npos)
        << outcome.out;
}

TEST_F(CopyTool, NamedSourceFolderMayBeALink) {
    writeFile("real/a.txt", "a");
    // Only links met inside the tree are skipped: a source named on the command line is followed
    // even when it is a link.
    fs::create_directory_symlink(root_ / "real", root_ / "src");
    EXPECT_EQ(run({"src", "dst", "/y"}).status, 0);
    EXPECT_EQ(contents("dst/a.txt"), "a");
}

TEST_F(CopyTool, InterruptionLeavesThePreviousVersionAndNoPartialFile) {
    fs::create_directories(root_ / "src");
    testing_support::placeBigFile(root_ / "src/big.bin");
    writeFile("dst/big.bin", "previous version");

    testing_support::RunningProcess tool(request({"src", "dst", "/y"}));
    // SIGINT is sent while the tool is held in the middle of writing, and SIGCONT then resumes it,
    // so the interrupt is handled partway through the copy.
    ASSERT_TRUE(testing_support::stopOnceWritingBelow(tool.pid(), root_ / "dst")) << "the copy never began";
    kill(tool.pid(), SIGINT);
    kill(tool.pid(), SIGCONT);
    ProcessOutcome outcome = tool.finish();

    EXPECT_EQ(outcome.status, 2);
    // The name is listed before its copy starts, yet 0 files count as copied. The old target
    // stays, and no temporary is left beside it.
    EXPECT_EQ(outcome.out, "src/big.bin\n0 File(s) copied\n");
    EXPECT_EQ(contents("dst/big.bin"), "previous version");
    EXPECT_EQ(entriesBelow("dst"), (std::set<std::string>{"big.bin"}));
}

// Many folders, copied by several threads at once: every file arrives whole.
TEST_F(CopyTool, WideTreeIsCopiedWhole) {
    std::set<std::string> expected;
    for (int folder = 0; folder < 40; ++folder) {
        std::string name = "folder" + std::to_string(folder);
        expected.insert(name + "/");
        for (int file = 0; file < 10; ++file) {
            std::string path = name + "/file" + std::to_string(file);
            // The sizes, 1000 + file × folder, end with the path itself, so every file's contents
            // differ: folder3/file2 is 1006 x's followed by "folder3/file2".
            writeFile("src/" + path, std::string(1000 + file * folder, 'x') + path);
            expected.insert(path);
        }
    }
    ProcessOutcome outcome = run({"src", "dst", "/s", "/y"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // 40 folders of 10 files give 400; "400 File(s) copied\n" is 19 characters.
    EXPECT_EQ(outcome.out.substr(outcome.out.size() - 19), "400 File(s) copied\n");
    EXPECT_EQ(entriesBelow("dst"), expected);
    for (const std::string& entry : expected) {
        if (entry.back() != '/') {
            EXPECT_EQ(contents("dst/" + entry), contents("src/" + entry)) << entry;
        }
    }
}

// Ctrl+C while several threads each copy a file: all of them stop, and
// none leaves a partial file.
TEST_F(CopyTool, InterruptionStopsEveryThread) {
    for (int folder = 0; folder < 4; ++folder) {
        std::string name = "src/folder" + std::to_string(folder) + "/big.bin";
        fs::create_directories((root_ / name).parent_path());
        testing_support::placeBigFile(root_ / name);
    }
    testing_support::RunningProcess tool(request({"src", "dst", "/s", "/y"}));
    ASSERT_TRUE(testing_support::stopOnceWritingBelow(tool.pid(), root_ / "dst"));
    kill(tool.pid(), SIGINT);
    kill(tool.pid(), SIGCONT);
    ProcessOutcome outcome = tool.finish();
    EXPECT_EQ(outcome.status, 2) << outcome.err;
    EXPECT_EQ(outcome.out.substr(outcome.out.size() - 17), "0 File(s) copied\n");
    // Folders made for files that were never finished are removed, dst itself included, so nothing
    // of the target is left.
    EXPECT_FALSE(fs::exists(root_ / "dst")) << "a target folder that received nothing was left behind";
}

}  // namespace
