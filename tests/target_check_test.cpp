/*
 * Tests the checks made on a copy's target before copying starts. pathsOnTheWay lists the folders
 * from the root down to the target. isWithin says whether one path lies in another, comparing
 * whole names. targetProblem turns a command, plus facts gathered about its source and target,
 * into the message that refuses it, or an empty string when the copy may go ahead. Each takes a
 * PathStyle, so Windows and POSIX rules are checked side by side on one host.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "target_check.h"

namespace tavrix {
namespace {

constexpr PathStyle kWindows = PathStyle::Windows;
constexpr PathStyle kPosix = PathStyle::Posix;

// The root comes first, then each longer prefix. On Windows a drive with its backslash, or a whole
// \\server\share\, counts as one root. Doubled and trailing separators drop out, and a root alone
// gives one entry.
TEST(PathsOnTheWay, FromTheRootDown) {
    using Paths = std::vector<std::string>;
    EXPECT_EQ(pathsOnTheWay("Z:\\a\\b\\", kWindows), (Paths{"Z:\\", "Z:\\a", "Z:\\a\\b"}));
    EXPECT_EQ(pathsOnTheWay("\\\\srv\\share\\bk\\261211", kWindows),
              (Paths{"\\\\srv\\share\\", "\\\\srv\\share\\bk", "\\\\srv\\share\\bk\\261211"}));
    EXPECT_EQ(pathsOnTheWay("/mnt//bk/", kPosix), (Paths{"/", "/mnt", "/mnt/bk"}));
    EXPECT_EQ(pathsOnTheWay("/", kPosix), (Paths{"/"}));
}

// within is the expected answer to whether inner lies in outer.
struct WithinCase {
    const char* inner;
    const char* outer;
    PathStyle style;
    bool within;
};

class WithinTest : public testing::TestWithParam<WithinCase> {};

// Names are compared whole, so /database is not in /data. A path lies within itself whatever its
// trailing separator. Windows comparisons ignore case in drive, share and folder and accept
// forward slashes; POSIX ones keep case. A different drive or share is never within.
TEST_P(WithinTest, ComparesWholeNames) {
    const WithinCase& c = GetParam();
    EXPECT_EQ(isWithin(c.inner, c.outer, c.style), c.within) << c.inner << " in " << c.outer;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WithinTest,
    testing::Values(WithinCase{"/data/bk/261211", "/data", kPosix, true},
                    WithinCase{"/data", "/data/", kPosix, true},
                    WithinCase{"/database/bk", "/data", kPosix, false},
                    WithinCase{"/Data/bk", "/data", kPosix, false},
                    WithinCase{"/data", "/data/bk", kPosix, false},
                    WithinCase{"/anything", "/", kPosix, true},
                    WithinCase{"Z:\\Data\\BK\\261211\\", "z:\\data", kWindows, true},
                    WithinCase{"Z:/data/bk", "Z:\\data\\", kWindows, true},
                    WithinCase{"Z:\\database", "Z:\\data", kWindows, false},
                    WithinCase{"Y:\\data\\bk", "Z:\\data", kWindows, false},
                    WithinCase{"\\\\srv\\share\\data\\bk", "\\\\SRV\\Share\\data", kWindows, true},
                    WithinCase{"\\\\srv\\other\\data", "\\\\srv\\share", kWindows, false}));

// Every case gets the same values in the command's third and fifth fields, so the cases differ
// only in source, target and switches.
CopyCommand command(const char* source, const char* target, const char* switches) {
    return CopyCommand{source, target, "/d:12-12-2026", switches, false};
}

// name also names the test instance and is what a failure prints; an empty problem means the
// command is accepted.
struct ProblemCase {
    const char* name;
    CopyCommand command;
    TargetFacts facts;
    PathStyle style;
    std::string problem;
};

// Prints only the case's name for a failing parameter, instead of googletest's dump of the
// struct's bytes.
void PrintTo(const ProblemCase& c, std::ostream* out) { *out << c.name; }

class TargetProblemTest : public testing::TestWithParam<ProblemCase> {};

// The message is compared as a whole string, so any change in wording must be matched here.
TEST_P(TargetProblemTest, RefusesWhatWouldGoWrong) {
    const ProblemCase& c = GetParam();
    EXPECT_EQ(targetProblem(c.command, c.facts, c.style), c.problem);
}

using Paths = std::vector<std::string>;

// source and target hold every full path each one resolves to, which may be several, such as a
// drive and the folder it stands for. rootProblem says why the root cannot be reached, blocking
// names a non-folder on the way, length is the full path's length, and placement is what comparing
// identities found. The return lists them in TargetFacts' field order: placement comes third.
TargetFacts facts(Paths source, Paths target, std::string rootProblem = "", std::string blocking = "",
                  std::size_t length = 20, std::optional<Placement> placement = std::nullopt) {
    return {std::move(source), std::move(target), placement, std::move(rootProblem), std::move(blocking), length};
}

// Lying inside the source is refused only with /s; the same layout without it passes. Any resolved
// target path inside any source path counts, and an identity result of Inside or Same refuses even
// where no path shows it. The 247-character limit holds on Windows only: 248 is refused, 247
// passes, and 4000 on POSIX passes. Empty path lists give no problem. Messages quote the target as
// typed, trailing backslash included. The last argument names each instance after its case, so
// names must stay unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, TargetProblemTest,
    testing::Values(
        ProblemCase{"Fine", command("data", "bk\\261212\\", "/s /c /y"), facts({"/w/data"}, {"/w/bk/261212"}), kPosix,
                    ""},
        ProblemCase{"InsideTheSource", command(".", "backup\\261212\\", "/s /c /y"),
                    facts({"/w"}, {"/w/backup/261212"}), kPosix,
                    "the target folder \"backup\\261212\\\" lies inside the source \".\"; with /s the copy "
                    "would copy itself"},
        ProblemCase{"InsideTheSourceWithoutSubfolders", command(".", "backup\\261212\\", "/c /y"),
                    facts({"/w"}, {"/w/backup/261212"}), kPosix, ""},
        ProblemCase{"InsideTheSourceOtherCase", command("Z:\\Data", "z:\\data\\bk\\", "/s"),
                    facts({"Z:\\Data"}, {"Z:\\Data\\bk"}), kWindows,
                    "the target folder \"z:\\data\\bk\\\" lies inside the source \"Z:\\Data\"; with /s the copy "
                    "would copy itself"},
        // A drive that stands for a folder inside the source: the target is
        // there too, whatever its drive letter says.
        ProblemCase{"DriveThatIsAFolderInsideTheSource", command("Z:\\src", "S:\\bk\\", "/s"),
                    facts({"Z:\\src"}, {"S:\\bk", "Z:\\src\\x\\bk"}), kWindows,
                    "the target folder \"S:\\bk\\\" lies inside the source \"Z:\\src\"; with /s the copy "
                    "would copy itself"},
        // Told by identity where no path shows it: a bind mount, a drive
        // that wine maps to a folder.
        ProblemCase{"InsideByIdentity", command("Z:\\src", "S:\\bk\\", "/s"),
                    facts({"Z:\\src"}, {"S:\\bk"}, "", "", 20, Placement::Inside), kWindows,
                    "the target folder \"S:\\bk\\\" lies inside the source \"Z:\\src\"; with /s the copy "
                    "would copy itself"},
        ProblemCase{"SameByIdentity", command("/mnt/data", "/srv/bind\\", "/c"),
                    facts({"/mnt/data"}, {"/srv/bind"}, "", "", 20, Placement::Same), kPosix,
                    "the target folder \"/srv/bind\\\" is the source folder"},
        ProblemCase{"TheSourceItself", command("data", "data\\", "/c /y"), facts({"/w/data"}, {"/w/data"}), kPosix,
                    "the target folder \"data\\\" is the source folder"},
        ProblemCase{"NoSuchDrive", command("data", "Q:\\backup\\", "/s /c /y"),
                    facts({"Z:\\w\\data"}, {"Q:\\backup"}, "Path not found"), kWindows,
                    "the drive or share of the target folder \"Q:\\backup\\\" cannot be reached: Path not found"},
        ProblemCase{"TooLongForTheTool", command("data", "bk\\", "/s"),
                    facts({"Z:\\w\\data"}, {"Z:\\w\\bk"}, "", "", 248), kWindows,
                    "the target folder \"bk\\\" is too long for the copy tool: 248 characters as a full path, 247 "
                    "at most"},
        ProblemCase{"LongestTheToolReaches", command("data", "bk\\", "/s"),
                    facts({"Z:\\w\\data"}, {"Z:\\w\\bk"}, "", "", 247), kWindows, ""},
        ProblemCase{"LongPathsOnPosix", command("data", "bk\\", "/s"), facts({"/w/data"}, {"/w/bk"}, "", "", 4000),
                    kPosix, ""},
        ProblemCase{"FileInTheWay", command("data", "bk\\261212\\", "/s /c /y"),
                    facts({"/w/data"}, {"/w/bk/261212"}, "", "/w/bk"), kPosix,
                    "\"/w/bk\" is not a folder, so the target folder \"bk\\261212\\\" cannot be made"},
        ProblemCase{"UnknownFullPathsAreNotGuessedAt", command("data", "bk\\", "/s"), facts({}, {}), kPosix, ""}),
    [](const testing::TestParamInfo<ProblemCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrix
