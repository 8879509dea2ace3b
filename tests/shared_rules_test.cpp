/*
 * Checks two shared helpers against fixed tables: shownText, which must render any name so that no
 * byte of it can split, forge or reverse a printed line, and dayBefore, which steps a calendar day
 * back across month, year and leap-day borders.
 */
#include <gtest/gtest.h>

#include "local_day.h"
#include "shown_text.h"

namespace tree_walk {
namespace {

// why labels a failure; text holds the raw bytes given to shownText; shown is the exact string it
// must return.
struct ShownCase {
    const char* why;
    std::string text;
    std::string shown;
};

class ShownText : public testing::TestWithParam<ShownCase> {};

// The whole returned string is compared, so one escape too many or too few fails the case, not
// only a control that slips through.
TEST_P(ShownText, NoNameCanSplitForgeOrReverseALine) {
    EXPECT_EQ(shownText(GetParam().text), GetParam().shown) << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShownText,
    testing::Values(
        ShownCase{"plain", "docs/a b.txt", "docs/a b.txt"},
        ShownCase{"letters of other scripts", "caf\xc3\xa9/\xe6\x97\xa5\xe8\xa8\x98", "caf\xc3\xa9/\xe6\x97\xa5\xe8\xa8\x98"},
        ShownCase{"line ends", "a\nb\rc", "a\\x0ab\\x0dc"},
        ShownCase{"escape and delete", "\x1b[2K\x7f", "\\x1b[2K\\x7f"},
        ShownCase{"tab and NUL's neighbour", "\t\x01", "\\x09\\x01"},
        ShownCase{"C1 control CSI as a character", "x\xc2\x9b" "2Jy", "x\\u{009b}2Jy"},
        ShownCase{"C1 next line", "\xc2\x85", "\\u{0085}"},
        ShownCase{"a lone CSI byte", "x\x9b" "2J", "x\\x9b2J"},
        ShownCase{"right-to-left override", "evil\xe2\x80\xaetxt.exe", "evil\\u{202e}txt.exe"},
        ShownCase{"embeddings and isolates", "\xe2\x80\xaa\xe2\x80\xad\xe2\x81\xa6\xe2\x81\xa9",
                  "\\u{202a}\\u{202d}\\u{2066}\\u{2069}"},
        ShownCase{"the neighbours of the overrides stay", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5",
                  "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5"},
        ShownCase{"Latin-1, not UTF-8", "caf\xe9", "caf\\xe9"},
        ShownCase{"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        ShownCase{"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        ShownCase{"cut short at the end", "a\xe2\x80", "a\\xe2\\x80"}));

// The cases cover the plain step, months ending on day 28, 29, 30 and 31, the turn of a year, and
// century years, where only the one divisible by 400 keeps February 29. The extra parentheses keep
// the commas of the braced values from splitting the macro's argument.
TEST(Calendar, TheDayBeforeCrossesMonthsYearsAndLeapDays) {
    EXPECT_TRUE((dayBefore({2026, 12, 13}) == CalendarDay{2026, 12, 12}));
    EXPECT_TRUE((dayBefore({2026, 3, 1}) == CalendarDay{2026, 2, 28}));
    EXPECT_TRUE((dayBefore({2024, 3, 1}) == CalendarDay{2024, 2, 29}));
    EXPECT_TRUE((dayBefore({2100, 3, 1}) == CalendarDay{2100, 2, 28}));
    EXPECT_TRUE((dayBefore({2000, 3, 1}) == CalendarDay{2000, 2, 29}));
    EXPECT_TRUE((dayBefore({2027, 1, 1}) == CalendarDay{2026, 12, 31}));
    EXPECT_TRUE((dayBefore({2026, 5, 1}) == CalendarDay{2026, 4, 30}));
}

}  // namespace
}  // namespace tree_walk
