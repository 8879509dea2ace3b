// The pure parts of reading the source and target: name patterns, and where
// a target path leads once its missing folders are made.
#include "source_selection.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using copytool::nameMatches;
using copytool::TargetPlace;

// A missing pattern matches every name. Matching is case sensitive and covers the whole name, so
// a.txt rejects a.txt.bak. An asterisk spans any run of characters, and a question mark spans
// exactly one.
TEST(NameMatches, PatternsAsOnWindows) {
    struct Case {
        std::optional<std::string> pattern;
        const char* name;
        bool matches;
    };
    // A trailing .* also accepts a name with no dot (abc against a*.*), but a trailing lone dot
    // does not.
    const Case cases[] = {
        {std::nullopt, "anything", true},
        {"a.txt", "a.txt", true},
        {"a.txt", "A.txt", false},
        {"a.txt", "a.txt.bak", false},
        {"*.txt", "long.txt", true},
        {"*.txt", "long.txt.bak", false},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"*.*", "noext", true},
        {"*.*", "a.b", true},
        {"a*.*", "abc", true},
        {"a*.*", "bcd", false},
        {"*.", "noext", false},  // only "*.*" also takes names without a dot
    };
    for (const Case& c : cases) {
        // An absent pattern shows as (none), so each failure names its pattern and name.
        SCOPED_TRACE(c.pattern.value_or("(none)") + " " + c.name);
        EXPECT_EQ(nameMatches(c.pattern, c.name), c.matches);
    }
}

// The folders that "exist" in these cases.
const std::set<std::string> kExisting = {".", "./s", "./s/backup", "/", "/srv", "/srv/data", "./s/..", "./.."};

// The lookup is by exact string. Relative targets are therefore checked with a leading ./ and with
// .. kept as a name, as the ./.. entry shows.
bool existsInCase(const std::string& path) { return kExisting.count(path) != 0; }

// The target splits into the deepest folder that exists and the names still to make after it.
// Empty and . parts drop out, and a trailing slash changes nothing. A .. after a missing name
// cancels that name: new1/../s2 makes only s2, and new1/./new2/.. makes only new1. A .. reached
// while still on existing folders stays in the existing part, so ../s backup gives ./..
TEST(TargetPlace, SplitsAtTheFirstMissingName) {
    struct Case {
        const char* target;
        const char* existing;
        std::vector<std::string> made;
    };
    const Case cases[] = {
        {"s", "./s", {}},
        {"s/backup/", "./s/backup", {}},
        {"backup/261212/", ".", {"backup", "261212"}},
        {"new1/new2/", ".", {"new1", "new2"}},
        {"./new1//new2", ".", {"new1", "new2"}},
        {"new1/../s2", ".", {"s2"}},
        {"new1/../../x", "./..", {"x"}},
        {"new1/./new2/..", ".", {"new1"}},
        {"../s backup/", "./..", {"s backup"}},
        {"/srv/data/new/", "/srv/data", {"new"}},
        {"/srv/new/../data", "/srv", {"data"}},
        {"/", "/", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        TargetPlace place = copytool::targetPlace(c.target, existsInCase);
        EXPECT_EQ(place.existing, c.existing);
        EXPECT_EQ(place.made, c.made);
    }
}

}  // namespace
