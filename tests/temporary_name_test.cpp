// The names of the copy tool's temporary files, and who made them.
#include "temporary_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using copytool::temporaryNameOwner;

TEST(TemporaryName, OwnerIsReadBackFromTheName) {
    struct Case {
        const char* name;
        std::optional<pid_t> owner;
    };
    const Case cases[] = {
        {".xcopy-partial-1234-0", 1234},
        {".xcopy-partial-1-99", 1},
        {".xcopy-partial-4194304-7", 4194304},
        {".xcopy-partial-4194305-7", std::nullopt},  // beyond any process number
        {".xcopy-partial-0-1", std::nullopt},
        {".xcopy-partial-1234", std::nullopt},
        {".xcopy-partial-1234-", std::nullopt},
        {".xcopy-partial-1234-5x", std::nullopt},
        {".xcopy-partial--5", std::nullopt},
        {".xcopy-partial-99999999999999999999-1", std::nullopt},
        {"xcopy-partial-1234-0", std::nullopt},
        {"report.txt", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(temporaryNameOwner(c.name), c.owner);
    }
}

TEST(TemporaryName, NewNamesAreDistinctAndOwnedByThisProcess) {
    std::string first = copytool::newTemporaryName();
    std::string second = copytool::newTemporaryName();
    EXPECT_NE(first, second);
    EXPECT_EQ(temporaryNameOwner(first.c_str()), getpid());
    EXPECT_EQ(temporaryNameOwner(second.c_str()), getpid());
}

}  // namespace
