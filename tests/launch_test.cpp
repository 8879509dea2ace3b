/*
 * Tests the three steps tavrix uses to run the copy tool: programSearchPlaces turns a program
 * name, a current directory and an optional PATH value into candidate paths under Posix or Windows
 * search rules; findFirstExisting picks the first candidate that exists on disk; and
 * launchResultFor turns a finished platform::ProgramRun into the exit status, error text and
 * signal that tavrix reports. The search places and the launch results are checked as pure
 * functions over tables, while the finding step runs against real folders made in the temporary
 * directory.
 */
#include <gtest/gtest.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launch.h"

namespace tavrix {
namespace {

using Places = std::vector<std::string>;

// The table shows how the two rule sets differ: Posix splits on ':', keeps quotes and backslashes
// and adds '/' unless the entry already ends in one, while Windows splits on ';', adds '\\' only
// when an entry does not already end in '\\' or '/', and drops quote characters anywhere in an
// entry, as G:\\x"y" becoming G:\\xy shows.
const platform::SearchRules kPosixRules = {':', '/', "/", false};
const platform::SearchRules kWindowsRules = {';', '\\', "\\/", true};

struct SearchCase {
    const char* name;
    platform::SearchRules rules;
    const char* currentDirectory;
    // std::nullopt stands for an unset PATH, which yields only the current directory, while an
    // empty string is one empty entry.
    std::optional<std::string> path;
    Places places;
};

class SearchPlacesTest : public testing::TestWithParam<SearchCase> {};

TEST_P(SearchPlacesTest, CurrentDirectoryThenEachPathEntry) {
    const SearchCase& c = GetParam();
    // With the default last argument the current directory comes first in every row.
    EXPECT_EQ(programSearchPlaces("xcopy.exe", c.currentDirectory, c.path, c.rules), c.places);
}

// Each empty entry, leading, inner or trailing, adds the current directory again, so ':/bin:'
// gives four places, and with '/' as the current directory the join gives '/xcopy.exe' without a
// doubled slash.
INSTANTIATE_TEST_SUITE_P(
    Table, SearchPlacesTest,
    testing::Values(
        SearchCase{"PosixUnset", kPosixRules, "/home/u", std::nullopt, {"/home/u/xcopy.exe"}},
        SearchCase{"PosixOrder",
                   kPosixRules,
                   "/home/u",
                   "/usr/bin:/opt/tools/:/bin",
                   {"/home/u/xcopy.exe", "/usr/bin/xcopy.exe", "/opt/tools/xcopy.exe",
                    "/bin/xcopy.exe"}},
        SearchCase{"PosixEmptyEntries",
                   kPosixRules,
                   "/",
                   ":/bin:",
                   {"/xcopy.exe", "/xcopy.exe", "/bin/xcopy.exe", "/xcopy.exe"}},
        SearchCase{"PosixEmptyValue", kPosixRules, "/w", "", {"/w/xcopy.exe", "/w/xcopy.exe"}},
        SearchCase{"PosixKeepsQuotesAndBackslashes",
                   kPosixRules,
                   "/w",
                   "\"/q\":/b\\",
                   {"/w/xcopy.exe", "\"/q\"/xcopy.exe", "/b\\/xcopy.exe"}},
        SearchCase{"WindowsOrderAndSeparators",
                   kWindowsRules,
                   "C:\\work",
                   "C:\\Windows\\system32;D:\\tools\\;E:/bin/;\"F:\\my tools\";G:\\x\"y\"",
                   {"C:\\work\\xcopy.exe", "C:\\Windows\\system32\\xcopy.exe",
                    "D:\\tools\\xcopy.exe", "E:/bin/xcopy.exe", "F:\\my tools\\xcopy.exe",
                    "G:\\xy\\xcopy.exe"}},
        SearchCase{"WindowsEmptyEntryIsCurrentDirectory",
                   kWindowsRules,
                   "C:\\",
                   ";C:\\bin;",
                   {"C:\\xcopy.exe", "C:\\xcopy.exe", "C:\\bin\\xcopy.exe", "C:\\xcopy.exe"}},
        SearchCase{"WindowsColonIsNoSeparator",
                   kWindowsRules,
                   "C:\\w",
                   "C:\\bin",
                   {"C:\\w\\xcopy.exe", "C:\\bin\\xcopy.exe"}}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

TEST(SearchPlaces, CurrentDirectoryCanBeLeftOut) {
    // An empty entry still names the current directory: someone put it there.
    EXPECT_EQ(programSearchPlaces("xcopy.exe", "C:\\w", std::string("C:\\bin;"), kWindowsRules, false),
              (Places{"C:\\bin\\xcopy.exe", "C:\\w\\xcopy.exe"}));
    // An unset PATH with the current directory left out leaves nowhere to look.
    EXPECT_EQ(programSearchPlaces("xcopy.exe", "C:\\w", std::nullopt, kWindowsRules, false), Places{});
}

// Real folders: the first place where anything of the name exists wins.
class FindFirstExistingTest : public testing::Test {
protected:
    void SetUp() override {
        // Naming the root after the running test keeps tests apart, and clearing it first removes
        // leftovers from a run that stopped before TearDown.
        root_ = std::filesystem::temp_directory_path() /
                ("tavrix-find-" + std::string(testing::UnitTest::GetInstance()
                                                  ->current_test_info()
                                                  ->name()));
        std::filesystem::remove_all(root_);
        for (const char* folder : {"cwd", "first", "second", "third"}) {
            std::filesystem::create_directories(root_ / folder);
        }
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::string place(const char* folder) const {
        return (root_ / folder / "xcopy.exe").string();
    }
    // The temporary stream writes one byte and closes at the end of the statement, so the file
    // exists before the search runs.
    void makeFile(const char* folder) const { std::ofstream(root_ / folder / "xcopy.exe") << "x"; }

    std::filesystem::path root_;
};

TEST_F(FindFirstExistingTest, FirstPlaceHoldingAnythingOfTheNameWins) {
    struct Case {
        const char* name;
        std::vector<const char*> files;        // folders that hold a file xcopy.exe
        std::vector<const char*> directories;  // folders that hold a folder xcopy.exe
        std::vector<const char*> searched;     // in order
        std::optional<const char*> found;
    };
    const Case cases[] = {
        {"nothing there", {}, {}, {"cwd", "first"}, std::nullopt},
        {"current directory before PATH", {"cwd", "first"}, {}, {"cwd", "first"}, "cwd"},
        {"PATH in order", {"second", "third"}, {}, {"cwd", "first", "second", "third"}, "second"},
        {"a folder of that name ends the search", {"second"}, {"first"}, {"cwd", "first", "second"}, "first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the four folders, so each one first removes whatever the previous case
        // created.
        for (const char* folder : {"cwd", "first", "second", "third"}) {
            std::filesystem::remove_all(root_ / folder / "xcopy.exe");
        }
        for (const char* folder : c.files) makeFile(folder);
        // A folder named xcopy.exe also counts as found: in the last case it stops the search at
        // first even though second holds a real file.
        for (const char* folder : c.directories) std::filesystem::create_directory(root_ / folder / "xcopy.exe");
        std::vector<std::string> places;
        for (const char* folder : c.searched) places.push_back(place(folder));
        std::optional<std::string> expected;
        if (c.found) expected = place(*c.found);
        EXPECT_EQ(findFirstExisting(places), expected);
    }
}

struct LaunchResultCase {
    const char* name;
    platform::ProgramRun run;
    int exitStatus;
    std::string error;
    int endBySignal;
};

// Lets gtest print a row by its name when a case fails.
void PrintTo(const LaunchResultCase& c, std::ostream* out) { *out << c.name; }

class LaunchResultTest : public testing::TestWithParam<LaunchResultCase> {};

TEST_P(LaunchResultTest, StatusAndErrorOfTheRun) {
    const LaunchResultCase& c = GetParam();
    // The path given here is the one the cannot-start message quotes.
    LaunchResult result = launchResultFor("/w/xcopy.exe", c.run);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.endBySignal, c.endBySignal);
}

using Result = platform::ProgramRun::Result;

// Builds a ProgramRun with no interruption, no core dump and no error text unless the row asks for
// them.
platform::ProgramRun ran(Result result, std::uint32_t code, int interruptedBy = 0, bool coreDumped = false,
                         std::string error = "") {
    platform::ProgramRun run;
    run.result = result;
    run.code = code;
    run.interruptedBy = interruptedBy;
    run.coreDumped = coreDumped;
    run.error = std::move(error);
    return run;
}

// Exited codes pass through; Signaled gives 128 plus the signal, 9 giving 137 and 11 giving 139,
// but only the kill is passed on as endBySignal, not the core dump; Crashed maps to 6 with the
// code in hex, except 0xC000013A, which maps to 2; CannotStart gives 126 and Failed gives 125,
// with its error text kept unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, LaunchResultTest,
    testing::Values(
        LaunchResultCase{"Copied", ran(Result::Exited, 0), 0, "", 0},
        LaunchResultCase{"ToolFailed", ran(Result::Exited, 5), 5, "", 0},
        // Ctrl+C that stopped the copy stops the script that runs tavrix.
        LaunchResultCase{"CtrlCStoppedTheCopy", ran(Result::Exited, 2, SIGINT), 2, "", SIGINT},
        // A tool that finished anyway made its backup: nothing was stopped.
        LaunchResultCase{"CtrlCAfterTheCopyWasDone", ran(Result::Exited, 0, SIGINT), 0, "", 0},
        // A service manager's request keeps the tool's status.
        LaunchResultCase{"TerminationRequest", ran(Result::Exited, 2, SIGTERM), 2, "", 0},
        LaunchResultCase{"ToolKilled", ran(Result::Signaled, 9), 137, "", 9},
        LaunchResultCase{"ToolDumpedCore", ran(Result::Signaled, 11, 0, true), 139, "", 0},
        // Windows exception codes, which batch files would see as negative.
        LaunchResultCase{"AccessViolation", ran(Result::Crashed, 0xC0000005), 6,
                         "xcopy.exe crashed: it ended with the exception code 0xC0000005", 0},
        LaunchResultCase{"CtrlCOnWindows", ran(Result::Crashed, 0xC000013A), 2,
                         "xcopy.exe was stopped by Ctrl+C (0xC000013A)", 0},
        LaunchResultCase{"CannotStart", ran(Result::CannotStart, 0, 0, false, "Permission denied"), 126,
                         "cannot start /w/xcopy.exe: Permission denied", 0},
        // Waiting, or readying the start, is tavrix's own work: never
        // "cannot start", and never success.
        LaunchResultCase{"WaitFailed",
                         ran(Result::Failed, 0, 0, false, "cannot wait for /w/xcopy.exe: No child processes"), 125,
                         "cannot wait for /w/xcopy.exe: No child processes", 0}),
    [](const testing::TestParamInfo<LaunchResultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrix
