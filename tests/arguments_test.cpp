/*
 * Tests parseArguments and refusalReason through a helper that puts a program name first, as argv
 * has. The tables fix the option rules: the second character of a date-folder option picks the
 * pattern, and its case picks a two- or four-digit year. "/-" with a third character cancels a
 * switch, whatever its case. Positional arguments fill the source, then the destination, then one
 * stray. With POSIX paths a second slash makes an argument a path. "/?" ends the scan. Each
 * refusal has its own message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arguments.h"

namespace tavrix {
namespace {

// The program name is added because parseArguments never reads the first element; Windows style is
// the default.
ParsedArguments parse(std::vector<std::string> arguments, PathStyle style = PathStyle::Windows) {
    arguments.insert(arguments.begin(), "tavrix");
    return parseArguments(arguments, style);
}

struct StampCase {
    std::vector<std::string> arguments;
    std::string stampPattern;
};

class StampPatternTest : public testing::TestWithParam<StampCase> {};

// None of these options asks for the usage text, which would stop the scan before the pattern is
// set.
TEST_P(StampPatternTest, SecondCharacterSelectsThePattern) {
    const StampCase& c = GetParam();
    ParsedArguments parsed = parse(c.arguments);
    EXPECT_FALSE(parsed.usageRequested);
    EXPECT_EQ(parsed.settings.stampPattern, c.stampPattern);
}

// Lower case gives %y and upper case %Y; m adds the month, d the day and h the hour. So "/home" is
// read as /h and gives "%y%m%d%H".
INSTANTIATE_TEST_SUITE_P(
    OptionTable, StampPatternTest,
    testing::Values(StampCase{{"/y"}, "%y"}, StampCase{{"/Y"}, "%Y"},
                    StampCase{{"/m"}, "%y%m"}, StampCase{{"/M"}, "%Y%m"},
                    StampCase{{"/d"}, "%y%m%d"}, StampCase{{"/D"}, "%Y%m%d"},
                    StampCase{{"/h"}, "%y%m%d%H"}, StampCase{{"/H"}, "%Y%m%d%H"},
                    StampCase{{}, ""},
                    // The last date-folder option wins.
                    StampCase{{"/d", "/D"}, "%Y%m%d"}, StampCase{{"/D", "/d"}, "%y%m%d"},
                    // Only the second character counts.
                    StampCase{{"/Dx"}, "%Y%m%d"}, StampCase{{"/home"}, "%y%m%d%H"},
                    // Not options: a lone slash, an unknown letter, a dash.
                    StampCase{{"/"}, ""}, StampCase{{"/x"}, ""}, StampCase{{"-d"}, ""}));

TEST(ParseArguments, FlagsAcceptEitherCase) {
    for (const char* letters : {"onv", "ONV"}) {
        SCOPED_TRACE(letters);
        // The third argument is "/verbose" or "/Verbose", which shows that letters after the
        // second are ignored for flags too.
        ParsedArguments parsed = parse({std::string("/") + letters[0], std::string("/") + letters[1],
                                        std::string("/") + letters[2] + "erbose"});
        EXPECT_TRUE(parsed.settings.oldCommandFormat);
        EXPECT_TRUE(parsed.settings.nightShift);
        EXPECT_TRUE(parsed.settings.displayOnly);
    }
}

struct CancellationCase {
    std::vector<std::string> arguments;
    bool omitS, omitC, omitY;
};

class CancellationTest : public testing::TestWithParam<CancellationCase> {};

// Repeated cancellations are harmless. A bare "/-" and an unknown letter such as "/-q" set
// nothing.
TEST_P(CancellationTest, ThirdCharacterFoldedSelectsTheSwitch) {
    const CancellationCase& c = GetParam();
    RunSettings settings = parse(c.arguments).settings;
    EXPECT_EQ(settings.omitS, c.omitS);
    EXPECT_EQ(settings.omitC, c.omitC);
    EXPECT_EQ(settings.omitY, c.omitY);
}

INSTANTIATE_TEST_SUITE_P(
    OptionTable, CancellationTest,
    testing::Values(CancellationCase{{"/-s"}, true, false, false},
                    CancellationCase{{"/-S"}, true, false, false},
                    CancellationCase{{"/-c"}, false, true, false},
                    CancellationCase{{"/-Y"}, false, false, true},
                    CancellationCase{{"/-sx"}, true, false, false},
                    CancellationCase{{"/-s", "/-s", "/-c"}, true, true, false},
                    CancellationCase{{"/-"}, false, false, false},
                    CancellationCase{{"/-q"}, false, false, false}));

TEST(ParseArguments, PositionalArgumentsFillSourceThenDestination) {
    // "-src" is not an option, since only a slash starts one. "/v" between the paths is still an
    // option. Only the first extra argument, "third", is kept; "fourth" is not recorded.
    RunSettings settings = parse({"/d", "-src", "/v", "dest\\", "third", "fourth"}).settings;
    EXPECT_TRUE(settings.hasSource);
    EXPECT_EQ(settings.source, "-src");
    EXPECT_TRUE(settings.hasDestination);
    EXPECT_EQ(settings.destination, "dest\\");
    EXPECT_TRUE(settings.hasStrayArgument);
    EXPECT_EQ(settings.strayArgument, "third");
}

// With POSIX paths, an argument with a second "/" is a path, and every
// option (one slash) is still an option.
struct PathOrOptionCase {
    std::vector<std::string> arguments;
    PathStyle style;
    std::string source;
    std::string destination;
    std::string stampPattern;
};

class PathOrOptionTest : public testing::TestWithParam<PathOrOptionCase> {};

TEST_P(PathOrOptionTest, SecondSlashMakesAPosixPath) {
    const PathOrOptionCase& c = GetParam();
    RunSettings settings = parse(c.arguments, c.style).settings;
    EXPECT_EQ(settings.source, c.source);
    EXPECT_EQ(settings.destination, c.destination);
    EXPECT_EQ(settings.stampPattern, c.stampPattern);
}

// "/srv/" has a second slash and so is a source path; "/Hx" gives the four-digit hour pattern;
// "rel/" becomes the destination. With Windows paths, "/home/me/data" is only option /h.
INSTANTIATE_TEST_SUITE_P(
    Table, PathOrOptionTest,
    testing::Values(
        PathOrOptionCase{{"/d", "/home/me/data", "/mnt/backup/"}, PathStyle::Posix, "/home/me/data", "/mnt/backup/",
                         "%y%m%d"},
        PathOrOptionCase{{"/srv/", "/d", "/Hx", "rel/"}, PathStyle::Posix, "/srv/", "rel/", "%Y%m%d%H"},
        // One slash is an option on POSIX too: "/srv" is /s, which does nothing here.
        PathOrOptionCase{{"/srv", "a", "b"}, PathStyle::Posix, "a", "b", ""},
        PathOrOptionCase{{"/home/me/data", "a", "b"}, PathStyle::Windows, "a", "b", "%y%m%d%H"}));

TEST(ParseArguments, EmptyArgumentTakesASlot) {
    // An empty argument still counts as given; refusalReason, not the parser, rejects it.
    RunSettings settings = parse({"", "dest"}).settings;
    EXPECT_TRUE(settings.hasSource);
    EXPECT_EQ(settings.source, "");
    EXPECT_EQ(settings.destination, "dest");
}

TEST(ParseArguments, ArgumentsAreHeldWhole) {
    // A 5000-character path holding a blank comes back unchanged, so no fixed-size buffer or
    // splitting at blanks takes part.
    std::string longPath = "C:\\" + std::string(5000, 'a') + " b\\";
    RunSettings settings = parse({longPath, longPath}).settings;
    EXPECT_EQ(settings.source, longPath);
    EXPECT_EQ(settings.destination, longPath);
}

TEST(ParseArguments, UsageRequestStopsTheScan) {
    // Arguments after "/?" are not read, so /D sets no pattern and "dest" fills no slot; "/?x"
    // still counts as a usage request.
    ParsedArguments parsed = parse({"src", "/?", "/D", "dest"});
    EXPECT_TRUE(parsed.usageRequested);
    EXPECT_EQ(parsed.settings.stampPattern, "");
    EXPECT_FALSE(parsed.settings.hasDestination);

    EXPECT_TRUE(parse({"src", "dest", "/?x"}).usageRequested);
}

TEST(ParseArguments, ProgramNameIsNeverExamined) {
    // Here the vector is passed without the helper, so "/?" is the program name and is skipped,
    // and "src" becomes the source.
    ParsedArguments parsed = parseArguments({"/?", "src", "dest"}, PathStyle::Windows);
    EXPECT_FALSE(parsed.usageRequested);
    EXPECT_EQ(parsed.settings.source, "src");
}

struct RefusalCase {
    std::vector<std::string> arguments;
    std::string reason;
};

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, SaysWhatIsMissing) {
    EXPECT_EQ(refusalReason(parse(GetParam().arguments).settings), GetParam().reason);
}

// The order of the refusals shows in these rows: a missing source and destination come first, then
// a missing destination. An empty source is reported before an empty destination. A stray
// argument, even an empty one, gets the hint about quoting blanks. An empty reason means the
// arguments are accepted.
INSTANTIATE_TEST_SUITE_P(
    Acceptance, RefusalTest,
    testing::Values(RefusalCase{{}, "missing source and destination"},
                    RefusalCase{{"/d", "src"}, "missing destination"},
                    RefusalCase{{"", "dest"}, "the source argument is empty"},
                    RefusalCase{{"src", ""}, "the destination argument is empty"},
                    RefusalCase{{"", ""}, "the source argument is empty"},
                    RefusalCase{{"src", "D:\\my", "backups\\"},
                                "unexpected argument \"backups\\\" after the destination; put a path "
                                "that holds blanks in double quotes"},
                    RefusalCase{{"src", "dest", ""},
                                "unexpected argument \"\" after the destination; put a path that holds "
                                "blanks in double quotes"},
                    RefusalCase{{"src", "dest"}, ""}));

}  // namespace
}  // namespace tavrix
