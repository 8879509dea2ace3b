/*
 * Checks the fixed console texts: the banner must be one line starting with the program name and
 * version, then an empty line, and the usage text must match the help exactly.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "console_texts.h"

namespace tavrix {
namespace {

// getline drops each line end, so a final newline adds no element: text "x", newline, newline
// gives "x" and an empty line.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> result;
    std::istringstream stream{std::string(text)};
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

TEST(ConsoleTexts, BannerIsOneLineAndAnEmptyLine) {
    std::vector<std::string> banner = lines(bannerText());
    ASSERT_EQ(banner.size(), 2u);
    // rfind from position 0 returns 0 only when the line starts with the prefix.
    EXPECT_EQ(banner[0].rfind("TAVRIX Ver.1.0.3  ", 0), 0u);
    EXPECT_GT(banner[0].size(), std::string("TAVRIX Ver.1.0.3  ").size());
    EXPECT_EQ(banner[1], "");
}

TEST(ConsoleTexts, UsageIsTheFifteenLinesOfTheHelp) {
    // Thirteen text lines and two empty ones, each ended by a newline, make the fifteen lines.
    EXPECT_EQ(std::string(usageText()),
              "tavrix [/{y|m|d|h}] [/o] [/n] [/v] [/-{s|c|y}] source dest\\\n"
              "  /y  copy to dest\\YY\n"
              "  /Y  copy to dest\\YYYY\n"
              "  /m  copy to dest\\YYMM\n"
              "  /M  copy to dest\\YYYYMM\n"
              "  /d  copy to dest\\YYMMDD\n"
              "  /D  copy to dest\\YYYYMMDD\n"
              "  /h  copy to dest\\YYMMDDHH\n"
              "  /H  copy to dest\\YYYYMMDDHH\n"
              "  /o  old command format\n"
              "  /n  for night shift\n"
              "  /v  only display command line. xcopy is not executed.\n"
              "  /-(option) cancel a xcopy option of default(/s /c /y)\n"
              "\n"
              "\n");
}

}  // namespace
}  // namespace tavrix
