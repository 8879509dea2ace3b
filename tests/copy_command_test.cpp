/*
 * Checks how buildCopyCommand turns RunSettings and DateTexts into a CopyCommand, and how that
 * command is written out. The switch text is the default /s /c /y less the cancelled ones. The
 * target folder is the destination with the date stamp glued on. quoteField decides per path style
 * whether a field needs quotes. formatCommandLine and formatEchoLine give the one-line form, and
 * commandArguments gives the argument-vector form.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "copy_command.h"

namespace tavrix {
namespace {

// Each flag drops one default switch; the table lists all eight combinations.
struct SwitchCase {
    bool omitS, omitC, omitY;
    const char* switches;
};

class SwitchStringTest : public testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchStringTest, DefaultSwitchesLessTheCancelledOnes) {
    const SwitchCase& c = GetParam();
    RunSettings settings;
    settings.omitS = c.omitS;
    settings.omitC = c.omitC;
    settings.omitY = c.omitY;
    // Empty DateTexts are enough, as only the switch text is compared.
    EXPECT_EQ(buildCopyCommand(settings, DateTexts{}).switches, c.switches);
}

INSTANTIATE_TEST_SUITE_P(AllEight, SwitchStringTest,
                         testing::Values(SwitchCase{false, false, false, "/s /c /y"},
                                         SwitchCase{true, false, false, "/c /y"},
                                         SwitchCase{false, true, false, "/s /y"},
                                         SwitchCase{false, false, true, "/s /c"},
                                         SwitchCase{true, true, false, "/y"},
                                         SwitchCase{true, false, true, "/c"},
                                         SwitchCase{false, true, true, "/s"},
                                         SwitchCase{true, true, true, ""}));

struct TargetCase {
    const char* destination;
    const char* stamp;
    const char* targetFolder;
};

class TargetFolderTest : public testing::TestWithParam<TargetCase> {};

TEST_P(TargetFolderTest, StampIsGluedOnAndABackslashEndsTheFolder) {
    RunSettings settings;
    settings.destination = GetParam().destination;
    // The second text is the date switch; it appears in no expected folder.
    DateTexts dateTexts{GetParam().stamp, "/d:12-11-2026"};
    EXPECT_EQ(buildCopyCommand(settings, dateTexts).targetFolder, GetParam().targetFolder);
}

// The stamp is appended with no separator, so E:\bk and 261211 give E:\bk261211\. A backslash is
// then added only when the text does not already end in one, and a forward slash does not count.
INSTANTIATE_TEST_SUITE_P(Table, TargetFolderTest,
                         testing::Values(TargetCase{"E:\\bk\\", "261211", "E:\\bk\\261211\\"},
                                         TargetCase{"E:\\bk", "261211", "E:\\bk261211\\"},
                                         TargetCase{"E:\\bk", "", "E:\\bk\\"},
                                         TargetCase{"E:\\bk\\", "", "E:\\bk\\"},
                                         TargetCase{"E:\\bk\\", "2026121114", "E:\\bk\\2026121114\\"},
                                         TargetCase{"E:/bk/", "", "E:/bk/\\"},
                                         TargetCase{"", "", "\\"}));

struct QuoteCase {
    const char* field;
    const char* quoted;
    // Defaults to the Windows style, so only the POSIX rows set it.
    PathStyle style = PathStyle::Windows;
};

class QuoteFieldTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteFieldTest, QuotesOnlyFieldsWithBlanksOrWindowsSlashes) {
    EXPECT_EQ(quoteField(GetParam().field, GetParam().style), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuoteFieldTest,
    testing::Values(QuoteCase{"D:\\data", "D:\\data"},
                    // An unquoted "/" starts a switch for the Windows tool.
                    QuoteCase{"Z:/data", "\"Z:/data\""},
                    QuoteCase{"Z:/my bk/261211\\", "\"Z:/my bk/261211\\\\\""},
                    // The POSIX tool gets an argument vector: nothing to mistake.
                    QuoteCase{"/home/me/data", "/home/me/data", PathStyle::Posix},
                    QuoteCase{"/home/me/my data", "\"/home/me/my data\"", PathStyle::Posix},
                    QuoteCase{"E:\\bk\\261211\\", "E:\\bk\\261211\\"},
                    QuoteCase{"D:\\my data", "\"D:\\my data\""},
                    QuoteCase{"D:\\tab\there", "\"D:\\tab\there\""},
                    // A backslash before the closing quote would escape it.
                    QuoteCase{"E:\\my bk\\261211\\", "\"E:\\my bk\\261211\\\\\""},
                    QuoteCase{"E:\\my bk\\\\", "\"E:\\my bk\\\\\\\\\""},
                    // Backslashes inside stay single: only a run before a quote is read in halves.
                    QuoteCase{"a\\\\b c", "\"a\\\\b c\""},
                    // A field that holds a double quote is left as it is.
                    QuoteCase{"say \"hi\"", "say \"hi\""},
                    QuoteCase{"", ""}));

// Fixes the date switch and turns the display flag off, so only paths and switches vary.
CopyCommand sampleCommand(const char* source, const char* target, const char* switches) {
    return CopyCommand{source, target, "/d:12-11-2026", switches, false};
}

TEST(EchoLine, IsTheCommandLineAndALineEnd) {
    CopyCommand command = sampleCommand("D:\\data", "E:\\bk\\261211\\", "/s /c /y");
    // Fields follow the program name, joined by single blanks.
    EXPECT_EQ(formatCommandLine(command, PathStyle::Windows), "xcopy.exe D:\\data E:\\bk\\261211\\ /d:12-11-2026 /s /c /y");
    EXPECT_EQ(formatEchoLine(command, PathStyle::Windows), formatCommandLine(command, PathStyle::Windows) + "\n");
}

// The blank before the switches is written even when they are empty.
TEST(EchoLine, EmptySwitchesLeaveOneTrailingBlank) {
    EXPECT_EQ(formatEchoLine(sampleCommand("D:\\data", "E:\\bk\\", ""), PathStyle::Windows),
              "xcopy.exe D:\\data E:\\bk\\ /d:12-11-2026 \n");
}

// The target's trailing backslash is doubled so it does not escape the closing quote.
TEST(EchoLine, PathsWithBlanksAreQuoted) {
    EXPECT_EQ(formatEchoLine(sampleCommand("D:\\my data", "E:\\my bk\\261211\\", "/s /y"), PathStyle::Windows),
              "xcopy.exe \"D:\\my data\" \"E:\\my bk\\261211\\\\\" /d:12-11-2026 /s /y\n");
}

// Each field is one element, unquoted even with a blank, and the switch text is split at blanks;
// empty switches add no element.
TEST(CommandArguments, EachFieldAndEachSwitchIsOneArgument) {
    using Arguments = std::vector<std::string>;
    EXPECT_EQ(commandArguments(sampleCommand("D:\\my data", "E:\\bk\\", "/s /c /y")),
              (Arguments{"xcopy.exe", "D:\\my data", "E:\\bk\\", "/d:12-11-2026", "/s", "/c", "/y"}));
    EXPECT_EQ(commandArguments(sampleCommand("src", "E:\\bk\\", "/c")),
              (Arguments{"xcopy.exe", "src", "E:\\bk\\", "/d:12-11-2026", "/c"}));
    EXPECT_EQ(commandArguments(sampleCommand("src", "E:\\bk\\", "")),
              (Arguments{"xcopy.exe", "src", "E:\\bk\\", "/d:12-11-2026"}));
}

// Source, date switch and display flag pass through unchanged.
TEST(BuildCopyCommand, CarriesSourceDateSwitchAndDisplayFlag) {
    RunSettings settings;
    settings.source = "D:\\data";
    settings.destination = "E:\\bk\\";
    settings.displayOnly = true;
    CopyCommand command = buildCopyCommand(settings, DateTexts{"261211", "/d:12-11-2026"});
    EXPECT_EQ(command.source, "D:\\data");
    EXPECT_EQ(command.dateSwitch, "/d:12-11-2026");
    EXPECT_TRUE(command.displayOnly);
}

}  // namespace
}  // namespace tavrix
