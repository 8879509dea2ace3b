// Runs the built tavrix as a user would, with a stand-in "xcopy.exe" that
// records the arguments it was given and ends with a chosen status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console_texts.h"
#include "posix_process.h"

namespace {

namespace fs = std::filesystem;

const char* const kTavrix = TAVRIX_BINARY;
// The faketime library fixes the clock of tavrix itself, with no wrapper
// process between the test and tavrix to catch signals or statuses.
const char* const kFaketimeLibrary = FAKETIME_LIBRARY;

// The moment every black-box run sees, in UTC.
const char* const kFixedMoment = "@2026-12-11 14:05:00";

std::string readFile(const fs::path& path) { return testing_support::readWholeFile(path); }

void writeExecutable(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Writes one line per argument it receives (the program name aside), then a line of its own on
// standard output, then ends with the status it was told.
const char* const kStandIn = R"(#!/bin/sh
: > "$STANDIN_RECORD"
for argument in "$@"; do printf '%s\n' "$argument" >> "$STANDIN_RECORD"; done
if [ -n "$STANDIN_WAIT_FOR_INTERRUPT" ]; then
  # Ctrl+C comes twice, from the terminal and passed on by tavrix: one is
  # answered, as by a tool that stops once.
  trap 'trap "" INT; echo "stand-in interrupted"; exit 2' INT
  : > "$STANDIN_WAIT_FOR_INTERRUPT"
  while :; do sleep 0.05; done
fi
echo "stand-in copied"
[ -n "$STANDIN_KILL_ITSELF" ] && kill -TERM $$
exit "${STANDIN_STATUS:-0}"
)";

using testing_support::ProcessOutcome;
using testing_support::ProcessRequest;
using testing_support::RunningProcess;

class TavrixRun : public testing::Test {
protected:
    void SetUp() override {
        root_ = testing_support::freshTestFolder("tavrix-blackbox-");
        fs::create_directories(toolDir());
        // "a" is an empty source: the stand-in's success holds for it.
        fs::create_directories(workDir() / "a");
        writeExecutable(toolDir() / "xcopy.exe", kStandIn);
        environment_["PATH"] = toolDir().string() + ":/usr/bin:/bin";
        environment_["TZ"] = "UTC";
        environment_["LD_PRELOAD"] = kFaketimeLibrary;
        environment_["FAKETIME"] = kFixedMoment;
        environment_["NO_FAKE_STAT"] = "1";  // file times stay real
        environment_["STANDIN_RECORD"] = record().string();
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path toolDir() const { return root_ / "tools"; }
    fs::path workDir() const { return root_ / "work"; }
    fs::path record() const { return root_ / "record"; }
    bool toolStarted() const { return fs::exists(record()); }
    std::string recordedArguments() const { return readFile(record()); }

    // tavrix at the fixed moment, in its own process group, standard output
    // on a pipe as in a script.
    ProcessRequest request(const std::vector<std::string>& arguments) const {
        ProcessRequest request;
        request.command = {kTavrix};
        request.command.insert(request.command.end(), arguments.begin(), arguments.end());
        request.directory = workDir();
        request.environment = environment_;
        request.ownProcessGroup = true;
        return request;
    }

    ProcessOutcome run(const std::vector<std::string>& arguments) const {
        return testing_support::runProcess(request(arguments));
    }

    fs::path root_;
    std::map<std::string, std::optional<std::string>> environment_;
};

// Runs that end before the copy tool: the usage paths and display-only.
struct EarlyEndCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string outputAfterBanner;
    int status;
    std::string error;
};

void PrintTo(const EarlyEndCase& c, std::ostream* out) { *out << c.name; }

class EarlyEnd : public TavrixRun, public testing::WithParamInterface<EarlyEndCase> {};

TEST_P(EarlyEnd, WritesExactlyThisAndStartsNothing) {
    const EarlyEndCase& c = GetParam();
    ProcessOutcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.out, std::string(tavrix::bannerText()) + c.outputAfterBanner);
    EXPECT_EQ(outcome.err, c.error);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_FALSE(toolStarted());
}

const std::string kUsage(tavrix::usageText());

INSTANTIATE_TEST_SUITE_P(
    Table, EarlyEnd,
    testing::Values(
        EarlyEndCase{"UsageRequest", {"/?"}, kUsage, 0, ""},
        EarlyEndCase{"UsageRequestAfterAValidRun", {"src", "dest\\", "/d", "/?", "/x"}, kUsage, 0, ""},
        EarlyEndCase{"NoArguments", {}, kUsage, 125, "tavrix: missing source and destination\n"},
        EarlyEndCase{"OnlyASource", {"/d", "src"}, kUsage, 125, "tavrix: missing destination\n"},
        EarlyEndCase{"EmptySource", {"", "dest\\"}, kUsage, 125, "tavrix: the source argument is empty\n"},
        EarlyEndCase{"EmptyDestination", {"src", "", "/d"}, kUsage, 125,
                     "tavrix: the destination argument is empty\n"},
        // Blanks typed without quotes: the first two pieces alone would
        // name the wrong folders.
        EarlyEndCase{"StrayArgument", {"/D", "data", "D:\\my", "backups\\"}, kUsage, 125,
                     "tavrix: unexpected argument \"backups\\\" after the destination; put a path that holds "
                     "blanks in double quotes\n"},
        EarlyEndCase{"DisplayOnly", {"/v", "/d", "D:\\data", "E:\\bk\\"},
                     "xcopy.exe D:\\data E:\\bk\\261211\\ /d:12-11-2026 /s /c /y\n", 0, ""},
        EarlyEndCase{"DisplayOnlyAllCancelledOldFormat",
                     {"/VERBOSE", "/H", "/o", "/-s", "/-C", "/-yes", "D:\\data", "E:\\bk"},
                     "xcopy.exe D:\\data E:\\bk2026121114\\ /d:2026-12-11 \n", 0, ""},
        EarlyEndCase{"DisplayOnlyNightShift", {"/n", "/v", "/M", "src", "dst/"},
                     "xcopy.exe src dst/202612\\ /d:12-10-2026 /s /c /y\n", 0, ""},
        EarlyEndCase{"DisplayOnlyQuotesBlanks", {"/v", "/d", "D:\\my data", "E:\\my bk\\"},
                     "xcopy.exe \"D:\\my data\" \"E:\\my bk\\261211\\\\\" /d:12-11-2026 /s /c /y\n", 0,
                     ""}),
    [](const testing::TestParamInfo<EarlyEndCase>& info) { return std::string(info.param.name); });

// Runs that start the stand-in tool: its arguments, its output after ours,
// and its status as the run's once tavrix has checked the backup it claims.
struct ToolRunCase {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> toolEnvironment;
    std::string echoLine;
    std::string recordedArguments;
    std::string checkLine;  // tavrix's line after the tool's, where it checks
    std::string error;
    int status;
};

void PrintTo(const ToolRunCase& c, std::ostream* out) { *out << c.name; }

class ToolRun : public TavrixRun, public testing::WithParamInterface<ToolRunCase> {};

TEST_P(ToolRun, StartsTheToolAndPassesItsStatusOn) {
    const ToolRunCase& c = GetParam();
    for (const auto& [name, value] : c.toolEnvironment) environment_[name] = value;
    // Empty sources, as the copy tool reads them.
    fs::create_directories(workDir() / "D:/data");
    fs::create_directories(workDir() / "my data");
    ProcessOutcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.out, std::string(tavrix::bannerText()) + c.echoLine + "stand-in copied\n" + c.checkLine);
    EXPECT_EQ(outcome.err, c.error);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(recordedArguments(), c.recordedArguments);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToolRun,
    testing::Values(
        ToolRunCase{"Default", {"/d", "D:\\data", "E:\\bk\\"}, {},
                    "xcopy.exe D:\\data E:\\bk\\261211\\ /d:12-11-2026 /s /c /y\n",
                    "D:\\data\nE:\\bk\\261211\\\n/d:12-11-2026\n/s\n/c\n/y\n",
                    "tavrix: backup checked: 0 file(s), 0 bytes in E:\\bk\\261211\\\n"
                    "tavrix: backup set: 0 file(s) (0 in E:\\bk\\261211\\, 0 in earlier folders), 0 folder(s), "
                    "0 link(s); listing E:\\bk\\261211.tavrix-listing\n",
                    "", 0},
        ToolRunCase{"BlanksAreOneArgumentEach", {"/D", "/-c", "my data", "my bk\\"}, {},
                    "xcopy.exe \"my data\" \"my bk\\20261211\\\\\" /d:12-11-2026 /s /y\n",
                    "my data\nmy bk\\20261211\\\n/d:12-11-2026\n/s\n/y\n",
                    "tavrix: backup checked: 0 file(s), 0 bytes in my bk\\20261211\\\n"
                    "tavrix: backup set: 0 file(s) (0 in my bk\\20261211\\, 0 in earlier folders), 0 folder(s), "
                    "0 link(s); listing my bk\\20261211.tavrix-listing\n",
                    "", 0},
        // A second slash makes an absolute path of what would be /h or /m.
        // A tool that ends with 0 where the source is not there at all has
        // copied nothing.
        ToolRunCase{"AbsolutePaths", {"/d", "/home/me/data", "/mnt/backup/"}, {},
                    "xcopy.exe /home/me/data /mnt/backup/261211\\ /d:12-11-2026 /s /c /y\n",
                    "/home/me/data\n/mnt/backup/261211\\\n/d:12-11-2026\n/s\n/c\n/y\n", "",
                    "tavrix: cannot check /home/me/data: No such file or directory\n"
                    "tavrix: the backup in /mnt/backup/261211\\ is incomplete: 1 problem(s); 0 file(s) as in the "
                    "source\n",
                    3},
        ToolRunCase{"NoSwitches", {"/-s", "/-c", "/-y", "a", "b"}, {},
                    "xcopy.exe a b\\ /d:12-11-2026 \n", "a\nb\\\n/d:12-11-2026\n",
                    "tavrix: backup checked: 0 file(s), 0 bytes in b\\\n", "", 0},
        // Nothing to copy, and nothing selected: a quiet night stays 1.
        ToolRunCase{"ToolStatusOne", {"a", "b"}, {{"STANDIN_STATUS", "1"}},
                    "xcopy.exe a b\\ /d:12-11-2026 /s /c /y\n",
                    "a\nb\\\n/d:12-11-2026\n/s\n/c\n/y\n",
                    "tavrix: backup checked: 0 file(s), 0 bytes in b\\\n", "", 1},
        ToolRunCase{"ToolStatusFive", {"a", "b"}, {{"STANDIN_STATUS", "5"}},
                    "xcopy.exe a b\\ /d:12-11-2026 /s /c /y\n",
                    "a\nb\\\n/d:12-11-2026\n/s\n/c\n/y\n", "", "", 5},
        ToolRunCase{"ToolKilledBySignal", {"a", "b"}, {{"STANDIN_KILL_ITSELF", "1"}},
                    "xcopy.exe a b\\ /d:12-11-2026 /s /c /y\n",
                    "a\nb\\\n/d:12-11-2026\n/s\n/c\n/y\n", "", "", 128 + SIGTERM}),
    [](const testing::TestParamInfo<ToolRunCase>& info) { return std::string(info.param.name); });

// Copies that would go wrong are refused before the tool starts, in a
// display-only run too, after its echo line. "{work}" stands for the folder
// the run is in.
struct TargetRefusalCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string echoLine;
    std::string error;
};

void PrintTo(const TargetRefusalCase& c, std::ostream* out) { *out << c.name; }

class TargetRefusal : public TavrixRun, public testing::WithParamInterface<TargetRefusalCase> {};

TEST_P(TargetRefusal, StartsNothingAndMakesNothing) {
    const TargetRefusalCase& c = GetParam();
    fs::create_directories(workDir() / "data/sub");
    std::ofstream(workDir() / "data/file.txt") << "a file to copy";
    std::ofstream(workDir() / "blocker") << "a file where a folder should be";
    auto entriesBefore = std::distance(fs::recursive_directory_iterator(workDir()), {});
    ProcessOutcome outcome = run(c.arguments);
    std::string error = c.error;
    for (std::size_t at; (at = error.find("{work}")) != std::string::npos;) error.replace(at, 6, workDir().string());
    EXPECT_EQ(outcome.out, std::string(tavrix::bannerText()) + c.echoLine);
    EXPECT_EQ(outcome.err, "tavrix: " + error + "\n");
    EXPECT_EQ(outcome.status, 125);
    EXPECT_FALSE(toolStarted());
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(workDir()), {}), entriesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TargetRefusal,
    testing::Values(
        TargetRefusalCase{"RunFromInsideTheSource", {"/d", ".", "backup\\"},
                          "xcopy.exe . backup\\261211\\ /d:12-11-2026 /s /c /y\n",
                          "the target folder \"backup\\261211\\\" lies inside the source \".\"; with /s the copy "
                          "would copy itself"},
        TargetRefusalCase{"DisplayOnlyToo", {"/v", "/d", ".", "backup\\"},
                          "xcopy.exe . backup\\261211\\ /d:12-11-2026 /s /c /y\n",
                          "the target folder \"backup\\261211\\\" lies inside the source \".\"; with /s the copy "
                          "would copy itself"},
        TargetRefusalCase{"NewFoldersInsideTheSource", {"data", "data\\new1\\new2\\"},
                          "xcopy.exe data data\\new1\\new2\\ /d:12-11-2026 /s /c /y\n",
                          "the target folder \"data\\new1\\new2\\\" lies inside the source \"data\"; with /s the "
                          "copy would copy itself"},
        TargetRefusalCase{"ThroughDotDot", {"data\\sub", "data\\sub\\..\\sub\\bk\\"},
                          "xcopy.exe data\\sub data\\sub\\..\\sub\\bk\\ /d:12-11-2026 /s /c /y\n",
                          "the target folder \"data\\sub\\..\\sub\\bk\\\" lies inside the source "
                          "\"data\\sub\"; with /s the copy would copy itself"},
        TargetRefusalCase{"PatternSourceCountsAsItsFolder", {"data/*.txt", "data\\bk\\"},
                          "xcopy.exe data/*.txt data\\bk\\ /d:12-11-2026 /s /c /y\n",
                          "the target folder \"data\\bk\\\" lies inside the source \"data/*.txt\"; with /s the "
                          "copy would copy itself"},
        // The copy tool reads a backslash as a separator: the source is a
        // file in "data", and its folder is copied with /s.
        TargetRefusalCase{"FileSourceWithBackslashes", {"data\\file.txt", "data\\bk\\"},
                          "xcopy.exe data\\file.txt data\\bk\\ /d:12-11-2026 /s /c /y\n",
                          "the target folder \"data\\bk\\\" lies inside the source \"data\\file.txt\"; with /s the "
                          "copy would copy itself"},
        TargetRefusalCase{"OntoItself", {"/-s", "data", "data\\"},
                          "xcopy.exe data data\\ /d:12-11-2026 /c /y\n",
                          "the target folder \"data\\\" is the source folder"},
        TargetRefusalCase{"FileInTheWay", {"/d", "data", "blocker\\"},
                          "xcopy.exe data blocker\\261211\\ /d:12-11-2026 /s /c /y\n",
                          "\"{work}/blocker\" is not a folder, so the target folder \"blocker\\261211\\\" cannot "
                          "be made"},
        TargetRefusalCase{"TargetIsAFile", {"data", "blocker"},
                          "xcopy.exe data blocker\\ /d:12-11-2026 /s /c /y\n",
                          "\"{work}/blocker\" is not a folder, so the target folder \"blocker\\\" cannot be made"}),
    [](const testing::TestParamInfo<TargetRefusalCase>& info) { return std::string(info.param.name); });

// "?" in the name of a folder that exists is a character of its name, not
// a wildcard: the copy tool copies that folder, and nothing is refused.
TEST_F(TavrixRun, AFolderNamedWithAWildcardIsAFolder) {
    fs::create_directories(workDir() / "x/What?");
    fs::create_directories(workDir() / "x/bk");
    ProcessOutcome outcome = run({"/d", "x/What?", "x/bk/"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(toolStarted());
}

TEST_F(TavrixRun, TargetBesideTheSourceIsFine) {
    fs::create_directories(workDir() / "data");
    fs::create_directories(workDir() / "database");
    EXPECT_EQ(run({"/d", "data", "database\\"}).status, 0);
    EXPECT_EQ(run({"/d", "data", "../backup/"}).status, 0);
    EXPECT_TRUE(toolStarted());
}

TEST_F(TavrixRun, LongArgumentsAreHeldWhole) {
    std::string source = std::string(100000, 's');
    std::string destination = std::string(99999, 'd') + "\\";
    ProcessOutcome outcome = run({"/d", source, destination});
    EXPECT_EQ(recordedArguments(), source + "\n" + destination + "261211\\\n/d:12-11-2026\n/s\n/c\n/y\n");
    // No such source can be read, so no backup of it can be told whole.
    EXPECT_EQ(outcome.status, 3);
    EXPECT_NE(outcome.err.find("tavrix: cannot check " + source + ": File name too long\n"), std::string::npos);
}

TEST_F(TavrixRun, PathOfAThousandEntriesIsSearchedInOrder) {
    std::string path;
    for (int index = 0; index < 1000; ++index) path += (root_ / ("missing" + std::to_string(index))).string() + ":";
    environment_["PATH"] = path + toolDir().string();
    EXPECT_EQ(run({"a", "b"}).status, 0);
    EXPECT_TRUE(toolStarted());
}

TEST_F(TavrixRun, VanishedCurrentDirectoryIsPassedOver) {
    // Run from a folder removed under it: the current directory cannot be
    // named, and the search goes on along PATH.
    environment_["STANDIN_STATUS"] = "5";
    ProcessRequest request = this->request({"a", "b"});
    request.command.insert(request.command.begin(),
                           {"/bin/sh", "-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$0\" \"$@\""});
    ProcessOutcome outcome = testing_support::runProcess(request);
    EXPECT_EQ(outcome.status, 5) << outcome.err;
    EXPECT_TRUE(toolStarted());
}

TEST_F(TavrixRun, ClockBeyondWhatTheDateCanHoldIsRefused) {
    environment_["FAKETIME"] = "+300000000000";  // some 9,500 years ahead
    ProcessOutcome outcome = run({"/d", "a", "b\\"});
    EXPECT_EQ(outcome.status, 125);
    EXPECT_EQ(outcome.err, "tavrix: the local date cannot be determined from the clock\n");
    EXPECT_EQ(outcome.out, std::string(tavrix::bannerText()));
    EXPECT_FALSE(toolStarted());
}

// Standard output that cannot be written: one error line and a failure
// status, never a crash; the tool's own failure outranks it.
struct BrokenOutputCase {
    const char* name;
    bool closedPipe;  // else /dev/full
    std::vector<std::string> arguments;
    const char* toolStatus;
    int status;
    bool toolStarts;
};

void PrintTo(const BrokenOutputCase& c, std::ostream* out) { *out << c.name; }

class BrokenOutput : public TavrixRun, public testing::WithParamInterface<BrokenOutputCase> {};

TEST_P(BrokenOutput, IsReportedNotIgnored) {
    const BrokenOutputCase& c = GetParam();
    environment_["STANDIN_STATUS"] = c.toolStatus;
    ProcessRequest request = this->request(c.arguments);
    if (c.closedPipe) {
        request.outputClosed = true;
    } else {
        request.outputFile = "/dev/full";
    }
    ProcessOutcome outcome = testing_support::runProcess(request);
    EXPECT_EQ(outcome.status, c.status);
    std::string reason = c.closedPipe ? "Broken pipe" : "No space left on device";
    EXPECT_NE(outcome.err.find("tavrix: cannot write to standard output: " + reason + "\n"), std::string::npos)
        << outcome.err;
    EXPECT_EQ(toolStarted(), c.toolStarts);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenOutput,
    testing::Values(BrokenOutputCase{"DisplayOnlyFull", false, {"/v", "a", "b"}, "0", 125, false},
                    BrokenOutputCase{"DisplayOnlyClosed", true, {"/v", "a", "b"}, "0", 125, false},
                    BrokenOutputCase{"UsageFull", false, {"/?"}, "0", 125, false},
                    BrokenOutputCase{"RefusedClosed", true, {"a"}, "0", 125, false},
                    // The copy still runs: the backup matters more than its echo line.
                    BrokenOutputCase{"CopiedFull", false, {"a", "b"}, "0", 125, true},
                    BrokenOutputCase{"ToolFailedFull", false, {"a", "b"}, "5", 5, true},
                    // The stand-in itself dies writing to the closed pipe.
                    BrokenOutputCase{"CopiedClosed", true, {"a", "b"}, "0", 128 + SIGPIPE, true}),
    [](const testing::TestParamInfo<BrokenOutputCase>& info) { return std::string(info.param.name); });

TEST_F(TavrixRun, CurrentDirectoryIsSearchedBeforePath) {
    writeExecutable(workDir() / "xcopy.exe",
                    "#!/bin/sh\necho \"current directory's tool\"\nexit 7\n");
    ProcessOutcome outcome = run({"a", "b"});
    EXPECT_EQ(outcome.status, 7);
    EXPECT_NE(outcome.out.find("current directory's tool"), std::string::npos);
    EXPECT_FALSE(toolStarted());
}

TEST_F(TavrixRun, NotFoundGives127AndOneErrorLine) {
    fs::remove(toolDir() / "xcopy.exe");
    ProcessOutcome outcome = run({"a", "b"});
    EXPECT_EQ(outcome.status, 127);
    EXPECT_EQ(outcome.out, std::string(tavrix::bannerText()) + "xcopy.exe a b\\ /d:12-11-2026 /s /c /y\n");
    EXPECT_EQ(outcome.err, "tavrix: xcopy.exe not found in the current directory or on PATH\n");
}

TEST_F(TavrixRun, PathUnsetSearchesOnlyTheCurrentDirectory) {
    environment_["PATH"] = std::nullopt;
    EXPECT_EQ(run({"a", "b"}).status, 127);
    writeExecutable(workDir() / "xcopy.exe", "#!/bin/sh\nexit 6\n");
    EXPECT_EQ(run({"a", "b"}).status, 6);
}

TEST_F(TavrixRun, FoundButNotStartableGives126) {
    struct Case {
        const char* name;
        void (*plant)(const fs::path& place);
    };
    const Case cases[] = {
        {"directory", [](const fs::path& place) { fs::create_directory(place); }},
        {"not executable", [](const fs::path& place) { std::ofstream(place) << "#!/bin/sh\n"; }},
        {"its interpreter missing",
         [](const fs::path& place) { writeExecutable(place, "#!/nonexistent/sh -e\nexit 0\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path place = workDir() / "xcopy.exe";
        fs::remove_all(place);
        c.plant(place);
        ProcessOutcome outcome = run({"a", "b"});
        EXPECT_EQ(outcome.status, 126);
        EXPECT_EQ(outcome.err.rfind("tavrix: cannot start " + place.string() + ": ", 0), 0u)
            << outcome.err;
        // A script whose interpreter is missing is there: the error says so.
        if (std::string(c.name) == "its interpreter missing") {
            EXPECT_EQ(outcome.err, "tavrix: cannot start " + place.string() +
                                       ": its interpreter /nonexistent/sh is missing: No such file or directory\n");
        }
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1);
        EXPECT_FALSE(toolStarted()) << "the search went past the first entry found";
    }
}

// Ctrl+C reaches the tool, which stops; tavrix then ends by SIGINT itself,
// as a shell expects of a command that Ctrl+C ended.
TEST_F(TavrixRun, CtrlCReachesTheToolAndEndsTavrixBySigint) {
    fs::path ready = root_ / "ready";
    environment_["STANDIN_WAIT_FOR_INTERRUPT"] = ready.string();
    RunningProcess tavrix(request({"a", "b"}));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(ready)) << "the stand-in never started";
    // The terminal sends Ctrl+C to the whole foreground process group.
    kill(-tavrix.pid(), SIGINT);
    ProcessOutcome outcome = tavrix.finish();
    EXPECT_EQ(outcome.status, 128 + SIGINT);
    EXPECT_EQ(outcome.out, std::string(tavrix::bannerText()) +
                               "xcopy.exe a b\\ /d:12-11-2026 /s /c /y\nstand-in interrupted\n");
}

// The whole job: tavrix finds the POSIX copy tool on PATH and makes a dated
// copy of the files changed today; on a first night it then copies the
// rest, so that the night's folder and its listing give the source back.
TEST_F(TavrixRun, MakesADatedCopyWithTheCopyTool) {
    environment_["PATH"] = fs::path(COPYTOOL_BINARY).parent_path().string() + ":/usr/bin:/bin";
    auto writeFile = [this](const char* name, std::time_t modified) {
        fs::path path = workDir() / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << name;
        fs::last_write_time(path, std::chrono::file_clock::from_sys(
                                      std::chrono::system_clock::from_time_t(modified)));
    };
    const std::time_t thisMorning = 1796983200;  // 2026-12-11 10:00 UTC
    writeFile("my data/today.txt", thisMorning);
    writeFile("my data/sub/today too.txt", thisMorning);
    writeFile("my data/last year.txt", thisMorning - 365 * 24 * 3600);

    ProcessOutcome outcome = run({"/d", "my data", "backup\\"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::string ours = std::string(tavrix::bannerText()) +
                       "xcopy.exe \"my data\" backup\\261211\\ /d:12-11-2026 /s /c /y\n";
    EXPECT_EQ(outcome.out.substr(0, ours.size()), ours);
    // The tool names the files it copies in the order its folder lists them.
    std::string checked = "2 File(s) copied\ntavrix: backup checked: 2 file(s), 42 bytes in backup\\261211\\\n"
                          "xcopy.exe \"my data\" backup\\261211\\ /s /c /y\n";
    EXPECT_NE(outcome.out.find(checked), std::string::npos) << outcome.out;
    std::string tail = "3 File(s) copied\n"
                       "tavrix: backup set: 3 file(s) (3 in backup\\261211\\, 0 in earlier folders), 1 folder(s), 0 link(s); "
                       "listing backup\\261211.tavrix-listing\n";
    EXPECT_EQ(outcome.out.substr(outcome.out.size() - std::min(tail.size(), outcome.out.size())), tail);
    EXPECT_EQ(readFile(workDir() / "backup/261211/sub/today too.txt"), "my data/sub/today too.txt");
    EXPECT_TRUE(fs::exists(workDir() / "backup/261211/today.txt"));
    EXPECT_EQ(readFile(workDir() / "backup/261211/last year.txt"), "my data/last year.txt");
    EXPECT_TRUE(fs::exists(workDir() / "backup/261211.tavrix-listing"));
    EXPECT_FALSE(fs::exists(workDir() / "backup/261211/261211.tavrix-listing"));
}

// The copy tool's process, once tavrix has started it and it writes below
// `folder`; 0 if that does not happen within 20 seconds.
pid_t copyToolWritingBelow(pid_t tavrix, const fs::path& folder) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream children("/proc/" + std::to_string(tavrix) + "/task/" + std::to_string(tavrix) + "/children");
        pid_t child = 0;
        if (children >> child && testing_support::hasFileOpenBelow(child, folder)) return child;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

// The copy tool stopped in the middle of a large file, by Ctrl+C at the
// terminal or killed outright: the status says so, and the target folder
// holds the previous version and nothing else.
TEST_F(TavrixRun, CopyToolStoppedMidwayLeavesNoPartialFile) {
    struct Case {
        const char* name;
        bool wholeGroup;  // Ctrl+C reaches every process of the terminal's group
        int signal;
        int status;
    };
    environment_["PATH"] = fs::path(COPYTOOL_BINARY).parent_path().string() + ":/usr/bin:/bin";
    fs::create_directories(workDir() / "src");
    testing_support::placeBigFile(workDir() / "src/big.bin");
    fs::path target = workDir() / "backup/261211";
    fs::create_directories(target);

    for (const Case& c : {Case{"Ctrl+C", true, SIGINT, 128 + SIGINT}, Case{"killed", false, SIGKILL, 128 + SIGKILL}}) {
        SCOPED_TRACE(c.name);
        std::ofstream(target / "big.bin") << "previous version";
        RunningProcess tavrix(request({"/d", "src", "backup\\"}));
        pid_t copyTool = copyToolWritingBelow(tavrix.pid(), target);
        ASSERT_NE(copyTool, 0) << "the copy never began";
        ASSERT_EQ(kill(copyTool, SIGSTOP), 0);
        kill(c.wholeGroup ? -tavrix.pid() : copyTool, c.signal);
        kill(copyTool, SIGCONT);
        ProcessOutcome outcome = tavrix.finish();
        EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
        EXPECT_EQ(outcome.signal, c.signal) << "tavrix exited rather than ending by the tool's signal";
        EXPECT_EQ(readFile(target / "big.bin"), "previous version");
        EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
    }
}

}  // namespace
