/*
 * Tests the listing text format and its helpers by writing records and reading them back.
 * escapeField and unescapeField are checked in both directions against a table, and unescapeField
 * must reject any form the writer never produces. Whole listings are built from headerLines,
 * recordLine and endLine, then fed line by line to a ListingParser, which must return the same
 * records and report whole() only for an intact text. Separate tests check the total order given
 * by comesBefore and the shelf and target name that setPlaceOf derives from a target path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "backup_set.h"
#include "listing_format.h"

namespace tavrix {

// For comparing what is read back with what was written.
bool operator==(const ListingRecord& a, const ListingRecord& b) {
    // This is defined in tavrix, beside ListingRecord, so that EXPECT_EQ on vectors of records
    // finds it by argument-dependent lookup; it compares all seven fields.
    return a.kind == b.kind && a.size == b.size && a.modified == b.modified && a.mode == b.mode &&
           a.holder == b.holder && a.path == b.path && a.linkTarget == b.linkTarget;
}

namespace {

// why is printed on failure; text is the raw name, and field is its exact escaped form.
struct FieldCase {
    const char* why;
    std::string text;
    std::string field;
};

class ListingField : public testing::TestWithParam<FieldCase> {};

// Both directions are checked, so each escape must be unique and must read back to the same bytes.
TEST_P(ListingField, NoNameCanSplitALineOrAField) {
    EXPECT_EQ(escapeField(GetParam().text), GetParam().field) << GetParam().why;
    EXPECT_EQ(unescapeField(GetParam().field), GetParam().text) << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListingField,
    testing::Values(FieldCase{"plain", "docs/a.txt", "docs/a.txt"},
                    FieldCase{"a blank", "a b", "a%20b"},
                    FieldCase{"line ends", "a\nb\r", "a%0Ab%0D"},
                    FieldCase{"the escape itself", "100%", "100%25"},
                    FieldCase{"a dash alone, as an empty holder is written", "-", "-"},
                    FieldCase{"UTF-8 and Latin-1 bytes", "caf\xc3\xa9\xe9", "caf%C3%A9%E9"},
                    FieldCase{"control and delete", std::string("\x01\x7f\0", 3), "%01%7F%00"}));

// unescapeField gives an empty result here: a raw blank, tab or high byte; a bare or short escape
// ("%", "%4"); a non-hex digit ("%4g"); lowercase hex ("%2a"); and "%41", which the writer would
// have written as a plain letter.
TEST(ListingField, OnlyWhatTheWriterWritesIsRead) {
    for (const char* field : {"a b", "%", "%4", "%4g", "%41", "%2a", "a\tb", "caf\xc3\xa9"}) {
        EXPECT_FALSE(unescapeField(field)) << field;
    }
}

// Together the three records cover all three kinds, a blank and a newline inside a path, a
// negative modified time, an empty holder and a link target that needs escaping.
std::vector<ListingRecord> sampleRecords() {
    ListingRecord folder{RecordKind::Folder, 0, 1700000000123456789, 0755, "", "my docs", ""};
    ListingRecord file{RecordKind::File, 12, -5, 0600, "261213", "my docs/a\nb.txt", ""};
    ListingRecord link{RecordKind::Link, 0, 1, 0777, "", "my docs/link", "../x y"};
    return {folder, file, link};
}

std::string sampleListing(bool windows) {
    // With subfolders false the header says "select top"; the windows flag picks "system" and how
    // modes are written.
    std::string text = headerLines({1800000000000000000, "C:\\data dir\\", false, "*.d c", windows});
    for (const ListingRecord& record : sampleRecords()) text += recordLine(record, windows);
    // The checksum covers every byte before the end line. The 3 matches the number of records that
    // sampleRecords returns.
    return text + endLine(3, addToChecksum(kChecksumStart, text));
}

// getline strips each '\n' before the line reaches take, and only lines that yield a record are
// kept. The header and end lines still pass through the parser, which keeps state across calls, so
// the caller reads whole() and header() from it afterwards.
std::vector<ListingRecord> parsed(const std::string& text, ListingParser& parser) {
    std::vector<ListingRecord> records;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (auto record = parser.take(line)) records.push_back(*record);
    }
    return records;
}

TEST(Listing, IsWrittenAsDocumentedAndReadBack) {
    const std::string text = sampleListing(false);
    // Everything up to the end line is compared literally; the end line itself is left out because
    // its checksum is not spelled out here.
    EXPECT_EQ(text.substr(0, text.rfind("end ")),
              "tavrix-listing 1\n"
              "run 1800000000000000000\n"
              "source C:\\data%20dir\\\n"
              "select top *.d%20c\n"
              "system posix\n"
              "D 0 1700000000123456789 0755 - my%20docs\n"
              "F 12 -5 0600 261213 my%20docs/a%0Ab.txt\n"
              "L 0 1 0777 - my%20docs/link ../x%20y\n");
    ListingParser parser;
    EXPECT_EQ(parsed(text, parser), sampleRecords());
    EXPECT_TRUE(parser.whole()) << parser.problem();
    EXPECT_EQ(parser.header().source, "C:\\data dir\\");
    EXPECT_EQ(parser.header().run, 1800000000000000000);
    EXPECT_FALSE(parser.header().subfolders);
    EXPECT_EQ(parser.header().pattern, "*.d c");
}

TEST(Listing, KeepsWindowsAttributesInHexadecimal) {
    const std::string text = sampleListing(true);
    // Mode 0755 is octal 493, which is written as 0x1ed on Windows and must still read back as
    // 0755.
    EXPECT_NE(text.find("\nD 0 1700000000123456789 0x1ed - my%20docs\n"), std::string::npos);
    ListingParser parser;
    EXPECT_EQ(parsed(text, parser), sampleRecords());
    EXPECT_TRUE(parser.whole()) << parser.problem();
}

// One undamaged listing is built, and each case changes it in exactly one way.
TEST(Listing, OneCutShortOrDamagedIsNeverWhole) {
    const std::string whole = sampleListing(false);
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = whole;
        // Each from must occur in the listing, otherwise replace is given npos and throws.
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* why;
        std::string text;
    };
    for (const Case& damage : {
             // The cut leaves a final line without its newline, and getline still passes that
             // partial line to the parser.
             Case{"no end line", whole.substr(0, whole.rfind("end "))},
             Case{"cut within a record", whole.substr(0, whole.find("a%0Ab"))},
             Case{"a size changed", replaced("F 12 ", "F 13 ")},
             Case{"a holder changed", replaced(" 261213 ", " 261212 ")},
             Case{"a record dropped", replaced("L 0 1 0777 - my%20docs/link ../x%20y\n", "")},
             Case{"a line after the end", whole + "F 1 1 0644 x y\n"},
             Case{"another version", replaced("tavrix-listing 1", "tavrix-listing 2")},
             Case{"an unknown kind", replaced("L 0 1 ", "S 0 1 ")},
             Case{"a field too many", replaced("0600 261213", "0600 261213 x")},
             Case{"a raw blank in a name", replaced("my%20docs/a", "my docs/a")},
         }) {
        // A new parser for each case, since the parser keeps state from one line to the next.
        ListingParser parser;
        parsed(damage.text, parser);
        EXPECT_FALSE(parser.whole()) << damage.why;
    }
}

// Top-level files and links come first, in byte order: "B" sorts before "a" because uppercase
// letters sort before lowercase. Next comes folder A with its whole subtree, and only then folder
// "A b", even though a plain byte comparison of the paths would put "A b" before "A/x", since a
// blank sorts before '/'. File "a" also precedes folder "a".
TEST(Listing, WalkOrderPutsAFoldersFilesBeforeItsSubfolders) {
    // Each record's kind, and its path; in walk order.
    const std::vector<std::pair<RecordKind, std::string>> walkOrder = {
        {RecordKind::File, "B"},          {RecordKind::File, "a"},
        {RecordKind::Link, "a link"},     {RecordKind::File, "z"},
        {RecordKind::Folder, "A"},        {RecordKind::File, "A/x"},
        {RecordKind::Folder, "A/sub"},    {RecordKind::File, "A/sub/y"},
        {RecordKind::Folder, "A b"},      {RecordKind::Folder, "a"},
        {RecordKind::File, "a/\xc3\xa9"}, {RecordKind::Folder, "b"},
    };
    // Checking every pair, i == j included, shows that comesBefore is irreflexive and agrees with
    // the list order in both directions.
    for (std::size_t i = 0; i < walkOrder.size(); ++i) {
        for (std::size_t j = 0; j < walkOrder.size(); ++j) {
            const auto& [firstKind, firstPath] = walkOrder[i];
            const auto& [secondKind, secondPath] = walkOrder[j];
            EXPECT_EQ(comesBefore(firstKind, firstPath, secondKind, secondPath), i < j)
                << firstPath << " and " << secondPath;
        }
    }
}

// shelf is the folder that holds the listing, and name is the target's last component with
// trailing separators removed.
struct PlaceCase {
    const char* target;
    PathStyle style;
    const char* shelf;  // nullptr: no place for a listing
    const char* name;
};

// Where a listing goes: beside the target folder, in the folder above it.
TEST(SetPlace, IsTheFolderAboveTheTarget) {
    // A target with no parent part gets "." as its shelf, and "E:." on a drive-relative path. A
    // root, or a path ending in "..", has no place.
    for (const PlaceCase& c : {
             PlaceCase{"/mnt/backup/261213/", PathStyle::Posix, "/mnt/backup", "261213"},
             PlaceCase{"bk/261213//", PathStyle::Posix, "bk", "261213"},
             PlaceCase{"bk261213/", PathStyle::Posix, ".", "bk261213"},
             PlaceCase{"/261213/", PathStyle::Posix, "/", "261213"},
             PlaceCase{"E:\\backups\\261213\\", PathStyle::Windows, "E:\\backups", "261213"},
             PlaceCase{"E:\\261213\\", PathStyle::Windows, "E:\\", "261213"},
             PlaceCase{"E:261213\\", PathStyle::Windows, "E:.", "261213"},
             PlaceCase{"\\\\server\\share\\261213\\", PathStyle::Windows, "\\\\server\\share", "261213"},
             PlaceCase{"/", PathStyle::Posix, nullptr, nullptr},
             PlaceCase{"bk/../", PathStyle::Posix, nullptr, nullptr},
         }) {
        std::optional<SetPlace> place = setPlaceOf(c.target, c.style);
        if (c.shelf == nullptr) {
            EXPECT_FALSE(place) << c.target;
            continue;
        }
        ASSERT_TRUE(place) << c.target;
        EXPECT_EQ(place->shelf, c.shelf) << c.target;
        EXPECT_EQ(place->targetName, c.name) << c.target;
    }
}

}  // namespace
}  // namespace tavrix
