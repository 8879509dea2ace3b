// The rules of the check that follows the copy tool's success: what it
// selects, how it compares, and what it says.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "backup_check.h"
#include "exit_status.h"
#include "source_parts.h"

namespace tavrix {
namespace {

constexpr PathStyle kWindows = PathStyle::Windows;
constexpr PathStyle kPosix = PathStyle::Posix;

struct SourcePartsCase {
    const char* source;
    EntryKind kind;
    PathStyle style;
    const char* folder;
    std::optional<std::string> pattern;
};

class SourcePartsTest : public testing::TestWithParam<SourcePartsCase> {};

TEST_P(SourcePartsTest, SplitsAsTheToolReadsIt) {
    const SourcePartsCase& c = GetParam();
    // The two calls together turn the typed source into the tool's path form and split it; the
    // POSIX rows show backslashes becoming slashes, as "docs\\report.txt" gives the folder
    // "docs/".
    SourceParts parts = sourceParts(toolPath(c.source, c.style), c.kind, c.style);
    EXPECT_EQ(parts.folder, c.folder);
    EXPECT_EQ(parts.namePattern, c.pattern);
}

// The rows show the rules: a split-off name leaves its folder with the trailing separator, a bare
// name such as "notes.txt" gets the folder ".", and a drive-relative "D:a?.txt" keeps "D:" as its
// folder.
INSTANTIATE_TEST_SUITE_P(
    Table, SourcePartsTest,
    testing::Values(SourcePartsCase{"D:\\data", EntryKind::Folder, kWindows, "D:\\data", std::nullopt},
                    SourcePartsCase{"D:\\data\\*.txt", EntryKind::Missing, kWindows, "D:\\data\\", "*.txt"},
                    SourcePartsCase{"D:\\data\\a.txt", EntryKind::Other, kWindows, "D:\\data\\", "a.txt"},
                    SourcePartsCase{"D:a?.txt", EntryKind::Missing, kWindows, "D:", "a?.txt"},
                    SourcePartsCase{"*.*", EntryKind::Missing, kWindows, ".", "*.*"},
                    // Missing without wildcards: the tool refuses it, nothing to split.
                    SourcePartsCase{"D:\\gone", EntryKind::Missing, kWindows, "D:\\gone", std::nullopt},
                    // A folder that exists is a folder, whatever its name holds.
                    SourcePartsCase{"x/What?", EntryKind::Folder, kPosix, "x/What?", std::nullopt},
                    SourcePartsCase{"x/What?", EntryKind::Missing, kPosix, "x/", "What?"},
                    // The POSIX copy tool reads backslashes as separators.
                    SourcePartsCase{"docs\\report.txt", EntryKind::Other, kPosix, "docs/", "report.txt"},
                    SourcePartsCase{"notes.txt", EntryKind::Other, kPosix, ".", "notes.txt"},
                    SourcePartsCase{"Z:/data/a.txt", EntryKind::Other, kWindows, "Z:/data/", "a.txt"},
                    SourcePartsCase{"/home/me/*.txt", EntryKind::Missing, kPosix, "/home/me/", "*.txt"}));

TEST(PlanBackupCheck, ReadsTheCommandAsTheToolDoes) {
    CopyCommand command{"my data\\*.txt", "bk\\261211\\", "/d:12-11-2026", "/c /y", false};
    // The second argument is the date in seconds and becomes changedSince scaled by kSecond. Only
    // "/s" among the switches sets subfolders, so "/c /y" alone leaves it false.
    CheckPlan plan = planBackupCheck(command, 1796947200, EntryKind::Missing, kPosix);
    EXPECT_EQ(plan.sourceFolder, "my data/");
    EXPECT_EQ(plan.sourceShown, "my data/");
    EXPECT_EQ(plan.namePattern, "*.txt");
    EXPECT_FALSE(plan.subfolders);
    EXPECT_EQ(plan.targetFolder, "bk/261211/");
    EXPECT_EQ(plan.changedSince, Moment{1796947200} * kSecond);
    // shownSourcePath puts sourceShown in front of the relative name, so "a.txt" reads as "my
    // data/a.txt".
    EXPECT_EQ(shownSourcePath(plan, "a.txt"), "my data/a.txt");

    command = {"report.txt", "E:\\bk\\", "/d:12-11-2026", "/s /c /y", false};
    plan = planBackupCheck(command, 0, EntryKind::Other, kWindows);
    // A bare name is read from "." but shown with an empty prefix, so a report names
    // "sub\\report.txt" rather than ".\\sub\\report.txt".
    EXPECT_EQ(plan.sourceFolder, ".");
    EXPECT_EQ(plan.sourceShown, "");
    EXPECT_TRUE(plan.subfolders);
    EXPECT_EQ(plan.targetFolder, "E:\\bk\\");
    EXPECT_EQ(shownSourcePath(plan, "sub\\report.txt"), "sub\\report.txt");

    command = {"D:\\data", "E:\\bk\\", "/d:12-11-2026", "/s", false};
    plan = planBackupCheck(command, 0, EntryKind::Folder, kWindows);
    // For a folder source, a separator goes between folder and name: "D:\\data" and "sub\\a.txt"
    // give "D:\\data\\sub\\a.txt".
    EXPECT_EQ(shownSourcePath(plan, "sub\\a.txt"), "D:\\data\\sub\\a.txt");
}

// changed is set equal to modified, so a file made here is only counted as changed during a run if
// a test moves changed afterwards.
FileFacts facts(std::uint64_t size, Moment modified) {
    FileFacts made;
    made.size = size;
    made.modified = modified;
    made.changed = modified;
    return made;
}

FileLookup found(std::uint64_t size, Moment modified) {
    FileLookup lookup;
    lookup.result = FileLookup::Result::File;
    lookup.facts = facts(size, modified);
    return lookup;
}

// facts stays default-built, since only result is read when no file was found.
FileLookup notFound(FileLookup::Result result) {
    FileLookup lookup;
    lookup.result = result;
    return lookup;
}

TEST(CompareWithBackup, SameSizeAndTimeWithinTwoSeconds) {
    const Moment noon = Moment{1796990400} * kSecond;
    struct Case {
        const char* name;
        FileLookup target;
        Verdict verdict;
    };
    // Exactly 2 seconds off either way still matches, while 2 seconds plus one Moment unit
    // differs. Any size difference differs. Missing and NotAFile both mean NotInBackup, but Failed
    // gives CannotCheck.
    const Case cases[] = {
        {"same", found(10, noon), Verdict::InBackup},
        {"rounded up to two seconds", found(10, noon + 2 * kSecond), Verdict::InBackup},
        {"rounded down to two seconds", found(10, noon - 2 * kSecond), Verdict::InBackup},
        {"just over two seconds", found(10, noon + 2 * kSecond + 1), Verdict::Differs},
        {"cut short", found(9, noon), Verdict::Differs},
        {"an older version", found(10, noon - 3600 * kSecond), Verdict::Differs},
        {"missing", notFound(FileLookup::Result::Missing), Verdict::NotInBackup},
        {"a folder in its place", notFound(FileLookup::Result::NotAFile), Verdict::NotInBackup},
        {"cannot be looked at", notFound(FileLookup::Result::Failed), Verdict::CannotCheck},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compareWithBackup(facts(10, noon), c.target), c.verdict);
    }
}

TEST(SelectionByTime, DateAndChangesDuringTheRun) {
    CheckPlan plan;
    plan.changedSince = 1000 * kSecond;
    // The date bound is inclusive: modified equal to changedSince is selected, and one unit
    // earlier is not.
    EXPECT_TRUE(selectedByDate(facts(1, 1000 * kSecond), plan));
    EXPECT_FALSE(selectedByDate(facts(1, 1000 * kSecond - 1), plan));

    const Moment started = 5000 * kSecond, now = 6000 * kSecond;
    FileFacts file = facts(1, 100);
    file.changed = started;
    // A change time equal to the run's start is not a change during the run. Only a later time
    // counts, and a time past now is taken for a wrong clock.
    EXPECT_FALSE(changedDuringRun(file, started, now));
    file.changed = started + 1;
    EXPECT_TRUE(changedDuringRun(file, started, now));
    file.changed = now + 1;  // a clock that is wrong, not a change
    EXPECT_FALSE(changedDuringRun(file, started, now));
}

Problem missing(const std::string& path) { return {Verdict::NotInBackup, path, ""}; }

TEST(CheckTally, ShowsTheFirstProblemsByPathWhateverTheOrderFound) {
    CheckTally first, second;
    // first gets the odd names from f129 down to f101, and second gets the even names from f100 up
    // to f128. Together they make 30 problems added in scattered order.
    for (int index = 29; index >= 0; index -= 2) addProblem(first, missing("f" + std::to_string(100 + index)));
    for (int index = 0; index < 30; index += 2) addProblem(second, missing("f" + std::to_string(100 + index)));
    addInBackup(second, 7);
    CheckTally merged;
    mergeTally(merged, first);
    mergeTally(merged, second);
    EXPECT_EQ(merged.problemCount, 30u);
    // Only kShownProblems are kept, as the smallest paths: f100 to f119, which makes twenty.
    // problemCount still counts all 30.
    ASSERT_EQ(merged.shownProblems.size(), kShownProblems);
    EXPECT_EQ(merged.shownProblems.front().path, "f100");
    EXPECT_EQ(merged.shownProblems.back().path, "f119");
    // addInBackup counts one file and adds its bytes. Merging sums these counts, so the 7 bytes in
    // second reach merged.
    EXPECT_EQ(merged.filesInBackup, 1u);
    EXPECT_EQ(merged.bytesInBackup, 7u);
}

TEST(ReportCheck, AWholeBackupIsOneLineOnStandardOutput) {
    CheckTally tally;
    addInBackup(tally, 1000);
    addInBackup(tally, 234);
    CheckReport report = reportCheck(tally, "E:\\bk\\261211\\");
    // With no problems the report is one line on output, and errors stays empty.
    EXPECT_EQ(report.output, "tavrix: backup checked: 2 file(s), 1234 bytes in E:\\bk\\261211\\\n");
    EXPECT_EQ(report.errors, "");

    // Files that changed during the run add a line before the summary. It still goes to output and
    // does not count as a problem.
    tally.changedDuringRun = 3;
    report = reportCheck(tally, "bk/");
    EXPECT_EQ(report.output,
              "tavrix: 3 file(s) changed or vanished while the copy ran; not checked\n"
              "tavrix: backup checked: 2 file(s), 1234 bytes in bk/\n");
}

TEST(ReportCheck, AShortfallNamesTwentyFilesAndCountsTheRest) {
    CheckTally tally;
    for (int index = 0; index < 23; ++index) addProblem(tally, missing("d\\f" + std::to_string(10 + index)));
    addProblem(tally, {Verdict::Differs, "d\\a.txt", ""});
    addProblem(tally, {Verdict::CannotCheck, "d\\b-locked", "Access denied"});
    addInBackup(tally, 5);
    CheckReport report = reportCheck(tally, "E:\\bk\\");
    // All shown lines come first and the summary comes last. Differs and cannot-check lines come
    // before not-in-backup lines. With 20 lines shown, the 2 other problems leave room for 18
    // missing names (f10 to f27). The remaining 5 of the 23 become "and 5 more", for 25 problems
    // in all.
    std::string expected =
        "tavrix: differs in the backup: d\\a.txt\n"
        "tavrix: cannot check d\\b-locked: Access denied\n";
    for (int index = 10; index < 28; ++index) expected += "tavrix: not in the backup: d\\f" + std::to_string(index) + "\n";
    expected += "tavrix: and 5 more\n"
                "tavrix: the backup in E:\\bk\\ is incomplete: 25 problem(s); 1 file(s) as in the source\n";
    EXPECT_EQ(report.errors, expected);
    EXPECT_EQ(report.output, "");
}

TEST(ReportCheck, ControlCharactersInNamesCannotSplitALine) {
    CheckTally tally;
    // The newline and the escape byte are written as \x0a and \x1b, so a file name cannot start a
    // line that looks like a success. Only the first line is compared.
    addProblem(tally, missing("d/evil\ntavrix: backup checked\x1b[2K"));
    CheckReport report = reportCheck(tally, "bk/");
    EXPECT_EQ(report.errors.substr(0, report.errors.find('\n') + 1),
              "tavrix: not in the backup: d/evil\\x0atavrix: backup checked\\x1b[2K\n");
}

TEST(StatusAfterCheck, OnlyAWholeBackupKeepsTheToolsStatus) {
    // Of the statuses tried, only 0 and 1 are followed by a check.
    EXPECT_TRUE(checkFollows(0));
    EXPECT_TRUE(checkFollows(1));
    for (int status : {2, 3, 4, 5, 125, 126, 127, 143}) EXPECT_FALSE(checkFollows(status)) << status;

    CheckTally whole;
    addInBackup(whole, 1);
    EXPECT_EQ(statusAfterCheck(0, whole), 0);
    // An empty tally keeps the tool's status 1.
    EXPECT_EQ(statusAfterCheck(1, CheckTally{}), 1);  // a quiet night
    CheckTally shortfall;
    addProblem(shortfall, missing("a"));
    EXPECT_EQ(statusAfterCheck(0, shortfall), 3);
    // Any problem gives kStatusBackupIncomplete (3), even when the tool reported 1.
    EXPECT_EQ(statusAfterCheck(1, shortfall), 3);  // "nothing to copy", yet files are missing
    EXPECT_EQ(kStatusBackupIncomplete, 3);
}

}  // namespace
}  // namespace tavrix
