// The group bits a copy keeps where its source's ACL cannot go with it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "extended_attributes.h"

namespace {

// Builds an ACL value from (tag, permissions) pairs: a fixed four-byte header, then eight bytes
// per entry, with tag and permissions copied as two bytes each in host byte order and the last
// four bytes left zero.
std::string acl(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& entries) {
    std::string value("\x02\x00\x00\x00", 4);
    for (const auto& [tag, permissions] : entries) {
        char entry[8] = {};
        std::memcpy(entry, &tag, 2);
        std::memcpy(entry + 2, &permissions, 2);
        value.append(entry, sizeof entry);
    }
    return value;
}

TEST(GroupBitsWithoutAcl, AreTheOwningGroupsWithinTheMask) {
    struct Case {
        const char* name;
        mode_t mode;
        std::string acl;
        mode_t expected;
    };
    // Only the group bits may change, so in the mask case 0670 becomes 0640 while the owner and
    // other bits pass through; input that cannot be read gives the mode back as is, and substr(0,
    // 10) keeps the header plus six bytes of the first entry, so no whole entry remains.
    const Case cases[] = {
        {"a named user reads, the group does not", 0640, acl({{1, 6}, {2, 4}, {4, 0}, {0x10, 4}, {0x20, 0}}), 0600},
        {"the group reads within a mask that lets it", 0670, acl({{1, 6}, {4, 4}, {8, 7}, {0x10, 7}, {0x20, 0}}),
         0640},
        {"the mask narrower than the group's entry", 0610, acl({{1, 6}, {4, 7}, {0x10, 1}, {0x20, 0}}), 0610},
        {"without a mask", 0654, acl({{1, 6}, {4, 5}, {0x20, 4}}), 0654},
        {"no entry for the group: unchanged", 0640, acl({{1, 6}, {0x20, 0}}), 0640},
        {"cut short: unchanged", 0640, acl({{1, 6}, {4, 0}}).substr(0, 10), 0640},
        {"empty: unchanged", 0640, "", 0640},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(copytool::groupBitsWithoutAcl(c.mode, c.acl), c.expected) << c.name;
    }
}

}  // namespace
