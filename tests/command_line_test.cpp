/*
 * Checks splitCommandLine, which turns one whole command line into an argument vector that starts
 * with the program name. The table pins how blanks, tabs and double quotes split and join
 * arguments. It also pins how a run of backslashes before a quote is read: an even run is halved,
 * an odd run keeps half rounded down plus one, and the quote still opens or closes a quoted part.
 * The program name keeps every backslash.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace tavrix {
namespace {

using Arguments = std::vector<std::string>;

// One table row: its test name, the text after the program name, and the arguments expected after
// the program name.
struct SplitCase {
    const char* name;
    std::string commandLine;
    Arguments arguments;  // after the program name
};

// Lets a failing row be reported by its name rather than as raw field bytes.
void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

class SplitCommandLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, GivesTheArgumentsAsMeant) {
    const SplitCase& c = GetParam();
    // The program name is put in front of both the input and the expected vector, since the split
    // result starts with it.
    Arguments expected = {"tavrix.exe"};
    expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(splitCommandLine("tavrix.exe " + c.commandLine), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitCommandLineTest,
    testing::Values(
        SplitCase{"Plain", R"(/d D:\data E:\bk\)", {"/d", "D:\\data", "E:\\bk\\"}},
        SplitCase{"BlanksAndTabsSeparate", "a \t b\t\tc ", {"a", "b", "c"}},
        SplitCase{"QuotedBlank", R"("my data" "E:\my bk")", {"my data", "E:\\my bk"}},
        SplitCase{"QuotedTab", "\"a\tb\"", {"a\tb"}},
        // The C runtime would read the last three as: backup 2" /v
        SplitCase{"OneBackslashBeforeClosingQuote", R"(/D "my data" "backup 2\" /v)",
                  {"/D", "my data", "backup 2\\", "/v"}},
        SplitCase{"TwoBackslashesBeforeClosingQuote", R"("backup 2\\")", {"backup 2\\"}},
        SplitCase{"ThreeBackslashesBeforeClosingQuote", R"("a\\\" b)", {"a\\\\", "b"}},
        SplitCase{"FourBackslashesBeforeClosingQuote", R"("a\\\\" b)", {"a\\\\", "b"}},
        SplitCase{"SourceAndTargetBothEndInBackslash", R"("my data\" "backup 2\")",
                  {"my data\\", "backup 2\\"}},
        SplitCase{"BackslashesNotBeforeAQuoteAreLiteral", R"(\\server\share\ a\\b)",
                  {"\\\\server\\share\\", "a\\\\b"}},
        SplitCase{"QuotesInMidArgument", R"(D:\"my data"\sub x"y z")", {"D:\\my data\\sub", "xy z"}},
        SplitCase{"EscapedQuoteInTheMiddleOpensAQuotedPart", R"(a\"b c" d)", {"a\\b c", "d"}},
        SplitCase{"DoubledQuoteInsideQuotesIsNoText", R"("a""b" c)", {"ab", "c"}},
        SplitCase{"EmptyArgument", R"("" b)", {"", "b"}},
        SplitCase{"EmptyArgumentLast", R"(a "")", {"a", ""}},
        SplitCase{"UnclosedQuoteRunsToTheEnd", R"("a b)", {"a b"}},
        SplitCase{"NonAscii", "\"D:\\日本 データ\\\" für", {"D:\\日本 データ\\", "für"}},
        SplitCase{"Nothing", "", {}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(SplitCommandLine, ProgramNameKeepsBackslashesAndLosesQuotes) {
    EXPECT_EQ(splitCommandLine(R"("C:\my tools\tavrix.exe" a)"), (Arguments{"C:\\my tools\\tavrix.exe", "a"}));
    // The quote after the backslash opens a quoted part that runs to the end, so the blank no
    // longer separates and one argument comes back.
    EXPECT_EQ(splitCommandLine(R"(C:\tools\tavrix.exe\" a)"), (Arguments{"C:\\tools\\tavrix.exe\\ a"}));
}

}  // namespace
}  // namespace tavrix
