// The one rule by which the copy tool and tavrix's check select entries.
#include <gtest/gtest.h>

#include "entry_choice.h"

namespace tree_walk {
namespace {

// Dated rows put this moment in the rules as the date, and rows at kDayStart - 1 and kDayStart
// test the two sides of it; only how the two values relate matters here.
constexpr std::time_t kDayStart = 1'765'584'000;  // any moment will do

// One table row: the entry as the walk sees it (name, kind, modification time), the rule inputs,
// and the Choice that choose must return; dated decides whether the rules carry kDayStart as their
// date or carry no date at all.
struct ChoiceCase {
    const char* name;
    EntryKind kind;
    std::time_t modified;
    std::optional<std::string> pattern;
    bool subfolders;
    bool dated;
    Choice choice;
};

class EntryChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(EntryChoice, IsTheSameForTheCopyAndTheCheck) {
    const ChoiceCase& c = GetParam();
    // The date is optional, so an undated row lets the same file pass however old it is, as the
    // a.txt row at kDayStart - 1 shows.
    SelectionRules rules{c.pattern, c.subfolders, c.dated ? std::optional<std::time_t>(kDayStart) : std::nullopt};
    EXPECT_EQ(choose(c.name, c.kind, c.modified, rules), c.choice) << c.name;
}

// An empty optional means no pattern, so no row built with it comes back as OtherName.
const std::optional<std::string> kAll;

// The rows fix an order too: a link whose name misses the pattern is OtherName rather than Link,
// and a folder with a temporary-looking name is still entered, while a file with the same prefix
// but the suffix notours is selected as an ordinary file.
INSTANTIATE_TEST_SUITE_P(
    Table, EntryChoice,
    testing::Values(
        ChoiceCase{"a.txt", EntryKind::File, 0, kAll, true, false, Choice::SelectFile},
        ChoiceCase{"sub", EntryKind::Folder, 0, kAll, true, false, Choice::EnterFolder},
        ChoiceCase{"sub", EntryKind::Folder, 0, kAll, false, false, Choice::NoSubfolders},
        // Subfolders are walked whatever the pattern says of their names.
        ChoiceCase{"sub", EntryKind::Folder, 0, std::string("*.txt"), true, true, Choice::EnterFolder},
        ChoiceCase{"a.doc", EntryKind::File, kDayStart, std::string("*.txt"), true, true, Choice::OtherName},
        ChoiceCase{"README", EntryKind::File, kDayStart, std::string("*.*"), true, true, Choice::SelectFile},
        ChoiceCase{"a.txt", EntryKind::File, kDayStart, std::string("a.txt"), true, true, Choice::SelectFile},
        // The date: the second before the day's first moment, and that moment.
        ChoiceCase{"a.txt", EntryKind::File, kDayStart - 1, kAll, true, true, Choice::BeforeTheDate},
        ChoiceCase{"a.txt", EntryKind::File, kDayStart, kAll, true, true, Choice::SelectFile},
        ChoiceCase{"a.txt", EntryKind::File, kDayStart - 1, kAll, true, false, Choice::SelectFile},
        ChoiceCase{"link", EntryKind::Link, kDayStart, kAll, true, true, Choice::Link},
        ChoiceCase{"fifo", EntryKind::Special, kDayStart, kAll, true, true, Choice::Special},
        ChoiceCase{"link.doc", EntryKind::Link, kDayStart, std::string("*.txt"), true, true, Choice::OtherName},
        ChoiceCase{".xcopy-partial-3fa9c2", EntryKind::File, kDayStart, kAll, true, true, Choice::Temporary},
        ChoiceCase{".xcopy-partial-1234-7", EntryKind::File, 0, kAll, true, true, Choice::Temporary},
        ChoiceCase{".xcopy-partial-notours", EntryKind::File, kDayStart, kAll, true, true, Choice::SelectFile},
        ChoiceCase{".xcopy-partial-3fa9c2", EntryKind::Folder, 0, kAll, true, true, Choice::EnterFolder}));

}  // namespace
}  // namespace tree_walk
