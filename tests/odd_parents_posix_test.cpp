// tavrix and the copy tool as schedulers, service managers, nohup and
// scripts start them: standard streams closed, signals ignored before exec,
// a termination request sent to tavrix alone. The test sets up each of
// those surroundings itself, in the child before it starts the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "posix_process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessOutcome;
using testing_support::ProcessRequest;
using testing_support::RunningProcess;
using testing_support::readWholeFile;

const char* const kTavrix = TAVRIX_BINARY;
const char* const kCopyTool = COPYTOOL_BINARY;

class OddParent : public testing::Test {
protected:
    void SetUp() override {
        root_ = testing_support::freshTestFolder("tavrix-odd-parent-");
        fs::create_directories(root_ / "tools");
        fs::create_directories(root_ / "a");  // an empty source
        environment_["PATH"] = fs::path(kCopyTool).parent_path().string() + ":/usr/bin:/bin";
        // No preloaded library here: one that opens a file of its own
        // before main would take the closed descriptor first. The runs use
        // no date folder, so the clock does not matter.
    }
    void TearDown() override { fs::remove_all(root_); }

    // A stand-in for the copy tool on PATH, in place of the real one.
    void useStandIn(const std::string& script) {
        fs::path standIn = root_ / "tools/xcopy.exe";
        std::ofstream(standIn) << script;
        fs::permissions(standIn, fs::perms::owner_all);
        environment_["PATH"] = (root_ / "tools").string() + ":/usr/bin:/bin";
    }

    ProcessRequest request(std::vector<std::string> command) const {
        ProcessRequest request;
        request.command = std::move(command);
        request.directory = root_;
        request.environment = environment_;
        return request;
    }

    // A source folder with one file that takes long enough to copy to be
    // caught in the middle, and a previous version of it in the target.
    void makeBigSource() {
        fs::create_directories(root_ / "src");
        testing_support::placeBigFile(root_ / "src/big.bin");
        fs::create_directories(root_ / "backup");
        std::ofstream(root_ / "backup/big.bin") << "previous version";
    }

    fs::path root_;
    std::map<std::string, std::optional<std::string>> environment_;
};

// The process tavrix started, once it runs `program`; 0 if that does not
// happen within 20 seconds.
pid_t childRunning(pid_t parent, const std::string& program) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                               "/children");
        pid_t child = 0;
        if (children >> child &&
            readWholeFile("/proc/" + std::to_string(child) + "/comm") == program + "\n") {
            return child;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

// A closed standard descriptor must not be taken by a file the copy tool
// writes: its messages and listing would land inside a backup file.
struct ClosedStreamCase {
    const char* name;
    bool throughTavrix;  // else the copy tool alone
    int closedDescriptor;
    bool underStrace;  // slows the run and reorders it: the fault always shows there
    int status;
};

void PrintTo(const ClosedStreamCase& c, std::ostream* out) { *out << c.name; }

class ClosedStream : public OddParent, public testing::WithParamInterface<ClosedStreamCase> {};

TEST_P(ClosedStream, NeverReachesABackupFile) {
    const ClosedStreamCase& c = GetParam();
    // Every folder holds files and a link, so the tool writes messages as
    // well as its listing throughout the copy, from several threads: a
    // descriptor one thread frees is taken by the next file another opens.
    std::map<std::string, std::string> files;
    for (int folder = 0; folder < 40; ++folder) {
        std::string name = "src/folder" + std::to_string(folder);
        fs::create_directories(root_ / name);
        fs::create_symlink("/etc/hostname", root_ / name / "link");
        for (int file = 0; file < 20; ++file) {
            std::string path = name + "/file" + std::to_string(file) + ".txt";
            files[path] = "contents of " + path + "\n";
            std::ofstream(root_ / path) << files[path];
        }
    }
    std::vector<std::string> command =
        c.throughTavrix ? std::vector<std::string>{kTavrix, "src", "backup\\"}
                        : std::vector<std::string>{kCopyTool, "src", "backup\\", "/s", "/c", "/y"};
    if (c.underStrace) command.insert(command.begin(), {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null"});

    for (int run = 0; run < (c.underStrace ? 3 : 6); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        fs::remove_all(root_ / "backup");
        ProcessRequest request = this->request(command);
        request.closedDescriptors = {c.closedDescriptor};
        if (c.underStrace) testing_support::withoutLeakCheck(request);
        ProcessOutcome outcome = testing_support::runProcess(request);
        EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
        std::map<std::string, std::string> copied;
        for (const auto& entry : fs::recursive_directory_iterator(root_ / "backup")) {
            if (entry.is_regular_file()) {
                copied["src/" + fs::relative(entry.path(), root_ / "backup").string()] =
                    readWholeFile(entry.path());
            }
        }
        EXPECT_EQ(copied, files);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClosedStream,
    testing::Values(
        ClosedStreamCase{"TavrixErrorsClosed", true, 2, false, 0},
        ClosedStreamCase{"TavrixErrorsClosedUnderStrace", true, 2, true, 0},
        // The listing is lost, and the run says so.
        ClosedStreamCase{"TavrixOutputClosed", true, 1, false, 5},
        ClosedStreamCase{"TavrixOutputClosedUnderStrace", true, 1, true, 5},
        ClosedStreamCase{"TavrixInputClosed", true, 0, false, 0},
        ClosedStreamCase{"CopyToolErrorsClosed", false, 2, false, 0},
        ClosedStreamCase{"CopyToolErrorsClosedUnderStrace", false, 2, true, 0},
        ClosedStreamCase{"CopyToolOutputClosedUnderStrace", false, 1, true, 5}),
    [](const testing::TestParamInfo<ClosedStreamCase>& info) { return std::string(info.param.name); });

TEST_F(OddParent, ClosedOutputIsStillReportedAsLost) {
    useStandIn("#!/bin/sh\nexit 0\n");
    ProcessRequest request = this->request({kTavrix, "/v", "a", "b"});
    request.closedDescriptors = {1};
    ProcessOutcome outcome = testing_support::runProcess(request);
    EXPECT_EQ(outcome.status, 125);
    EXPECT_EQ(outcome.err, "tavrix: cannot write to standard output: Bad file descriptor\n");
}

// A parent that ignores SIGCHLD hands that on through exec; tavrix must
// still collect the tool's status.
TEST_F(OddParent, IgnoredChildSignalStillGivesTheToolsStatus) {
    for (int toolStatus : {0, 5}) {
        SCOPED_TRACE(toolStatus);
        useStandIn("#!/bin/sh\nexit " + std::to_string(toolStatus) + "\n");
        ProcessRequest request = this->request({kTavrix, "a", "b"});
        request.ignoredSignals = {SIGCHLD};
        ProcessOutcome outcome = testing_support::runProcess(request);
        EXPECT_EQ(outcome.status, toolStatus);
        EXPECT_EQ(outcome.err, "");
    }
}

// nohup ignores SIGHUP; a shell's background job ignores SIGINT and
// SIGQUIT. The tool gets exactly what tavrix was given.
struct InheritedSignalsCase {
    const char* name;
    std::vector<int> ignored;
};

void PrintTo(const InheritedSignalsCase& c, std::ostream* out) { *out << c.name; }

class InheritedSignals : public OddParent, public testing::WithParamInterface<InheritedSignalsCase> {};

TEST_P(InheritedSignals, ReachTheToolUnchanged) {
    const InheritedSignalsCase& c = GetParam();
    useStandIn("#!/bin/sh\nexec sleep 60\n");
    ProcessRequest request = this->request({kTavrix, "a", "b"});
    request.ignoredSignals = c.ignored;
    RunningProcess tavrix(request);
    pid_t tool = childRunning(tavrix.pid(), "sleep");
    ASSERT_NE(tool, 0) << "the stand-in never started";
    std::vector<int> toolIgnores;
    for (int signalNumber : testing_support::ignoredSignalsOf(tool)) {
        if (signalNumber == SIGINT || signalNumber == SIGQUIT || signalNumber == SIGHUP ||
            signalNumber == SIGTERM || signalNumber == SIGPIPE) {
            toolIgnores.push_back(signalNumber);
        }
    }
    kill(tool, SIGKILL);
    EXPECT_EQ(tavrix.finish().status, 128 + SIGKILL);
    EXPECT_EQ(toolIgnores, c.ignored);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InheritedSignals,
    testing::Values(InheritedSignalsCase{"None", {}}, InheritedSignalsCase{"Nohup", {SIGHUP}},
                    InheritedSignalsCase{"BackgroundJob", {SIGINT, SIGQUIT}},
                    InheritedSignalsCase{"AllFive", {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM}}),
    [](const testing::TestParamInfo<InheritedSignalsCase>& info) { return std::string(info.param.name); });

// Under nohup the copy tool must not take a hang-up for Ctrl+C.
TEST_F(OddParent, CopyToolLeavesAnIgnoredSignalIgnored) {
    makeBigSource();
    ProcessRequest request = this->request({kCopyTool, "src", "backup/", "/y"});
    request.ignoredSignals = {SIGHUP};
    RunningProcess tool(request);
    ASSERT_TRUE(testing_support::stopOnceWritingBelow(tool.pid(), (root_ / "backup").string()));
    std::vector<int> ignored = testing_support::ignoredSignalsOf(tool.pid());
    kill(tool.pid(), SIGKILL);
    tool.finish();
    EXPECT_NE(std::find(ignored.begin(), ignored.end(), SIGHUP), ignored.end());
    EXPECT_EQ(std::find(ignored.begin(), ignored.end(), SIGINT), ignored.end());
}

// A scheduler ends a job by signalling the one process it started. The copy
// must end with it, and tavrix must report how the copy ended.
TEST_F(OddParent, EndingTavrixEndsTheCopyAndReportsIt) {
    makeBigSource();
    for (int signalNumber : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        RunningProcess tavrix(request({kTavrix, "src", "backup\\"}));
        pid_t tool = childRunning(tavrix.pid(), "xcopy.exe");
        ASSERT_NE(tool, 0) << "the copy tool never started";
        ASSERT_TRUE(testing_support::stopOnceWritingBelow(tool, (root_ / "backup").string()));
        kill(tavrix.pid(), signalNumber);
        // Whether tavrix passes the signal on before or after the tool goes
        // on, the copy of the big file is still far from done.
        kill(tool, SIGCONT);
        tavrix.waitUntilEnded();
        bool toolOutlivedTavrix = testing_support::processExists(tool);
        if (toolOutlivedTavrix) kill(tool, SIGKILL);
        ProcessOutcome outcome = tavrix.finish();
        EXPECT_FALSE(toolOutlivedTavrix);
        EXPECT_EQ(outcome.status, 2) << outcome.err;
        EXPECT_EQ(readWholeFile(root_ / "backup/big.bin"), "previous version");
    }
}

// A script that runs tavrix again and again stops at Ctrl+C: tavrix ends by
// SIGINT, and a shell stops a script whose command SIGINT ended. A command
// that ends normally after Ctrl+C is taken to have handled it, and the
// script goes on.
TEST_F(OddParent, CtrlCStopsTheScriptThatRunsTavrix) {
    makeBigSource();
    ProcessRequest request = this->request(
        {"/bin/bash", "-c",
         "for run in 1 2 3; do \"$0\" src \"backup$run\\\\\"; echo \"run $run ended with $?\"; done",
         kTavrix});
    request.ownProcessGroup = true;
    RunningProcess script(request);
    pid_t tavrix = childRunning(script.pid(), "tavrix");
    ASSERT_NE(tavrix, 0) << "tavrix never started";
    pid_t tool = childRunning(tavrix, "xcopy.exe");
    ASSERT_NE(tool, 0) << "the copy tool never started";
    ASSERT_TRUE(testing_support::stopOnceWritingBelow(tool, (root_ / "backup1").string()));
    // The terminal's Ctrl+C reaches the whole foreground process group.
    kill(-script.pid(), SIGINT);
    kill(tool, SIGCONT);
    ASSERT_TRUE(script.endsInTime()) << "the script went on";
    ProcessOutcome outcome = script.finish();
    EXPECT_EQ(outcome.status, 128 + SIGINT) << outcome.out;
    EXPECT_EQ(outcome.out.find("run "), std::string::npos) << outcome.out;
    EXPECT_FALSE(fs::exists(root_ / "backup2"));
}

// A termination request while the tool is stopped (Ctrl+Z, SIGSTOP) must
// not leave tavrix waiting for a tool that never sees it.
TEST_F(OddParent, TerminationReachesAStoppedTool) {
    makeBigSource();
    RunningProcess tavrix(request({kTavrix, "src", "backup\\"}));
    pid_t tool = childRunning(tavrix.pid(), "xcopy.exe");
    ASSERT_NE(tool, 0) << "the copy tool never started";
    ASSERT_TRUE(testing_support::stopOnceWritingBelow(tool, (root_ / "backup").string()));
    kill(tavrix.pid(), SIGTERM);
    bool ended = tavrix.endsInTime();
    if (!ended) kill(tool, SIGCONT);
    ProcessOutcome outcome = tavrix.finish();
    EXPECT_TRUE(ended) << "tavrix waited for the stopped tool";
    EXPECT_EQ(outcome.status, 2) << outcome.err;
    EXPECT_EQ(readWholeFile(root_ / "backup/big.bin"), "previous version");
}

// SIGKILL, a service manager's last resort, gives tavrix no chance to pass
// anything on: the tool must end with it all the same, and clean up.
TEST_F(OddParent, KillingTavrixEndsTheTool) {
    makeBigSource();
    // Orphans come to this process, so that the tool's end can be seen.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    RunningProcess tavrix(request({kTavrix, "src", "backup\\"}));
    pid_t tool = childRunning(tavrix.pid(), "xcopy.exe");
    ASSERT_NE(tool, 0) << "the copy tool never started";
    ASSERT_TRUE(testing_support::stopOnceWritingBelow(tool, (root_ / "backup").string()));
    kill(tavrix.pid(), SIGKILL);
    kill(tool, SIGCONT);
    tavrix.finish();  // reads its output to the end: until the tool has ended too
    // The orphaned tool is this process's child now.
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pid_t ended = 0;
    while ((ended = waitpid(tool, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) kill(tool, SIGKILL), waitpid(tool, &status, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_EQ(ended, tool) << "the copy tool went on alone";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_EQ(readWholeFile(root_ / "backup/big.bin"), "previous version");
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "backup"), fs::directory_iterator()), 1);
}

}  // namespace
