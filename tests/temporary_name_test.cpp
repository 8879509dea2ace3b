// The names of the copy tool's temporary files, and the locks that tell a
// live run's from a dead run's.
#include "temporary_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "posix_process.h"

namespace {

namespace fs = std::filesystem;
using copytool::isTemporaryName;

// A name counts as temporary only with the leading dot, the exact prefix and a suffix of sixteen
// lowercase hex digits, or of digits, a dash and digits. An empty suffix, another word, capital
// letters, a longer run of digits or a missing dot are all rejected.
TEST(TemporaryName, IsToldFromOtherNames) {
    struct Case {
        const char* name;
        bool temporary;
    };
    const Case cases[] = {
        {".xcopy-partial-0123456789abcdef", true},
        {".xcopy-partial-1234-0", true},  // an earlier version's
        {".xcopy-partial-", false},
        {".xcopy-partial-report.txt", false},
        {".xcopy-partial-0123456789ABCDEF", false},
        {".xcopy-partial-0123456789abcdef0123456789abcdef0", false},
        {"xcopy-partial-0123456789abcdef", false},
        {"report.txt", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isTemporaryName(c.name), c.temporary);
    }
}

// Two calls in a row must differ, and both must be names isTemporaryName accepts, so the cleanup
// can later find them.
TEST(TemporaryName, NewNamesAreDistinctAndKnownAsTemporaries) {
    std::string first = copytool::newTemporaryName();
    std::string second = copytool::newTemporaryName();
    EXPECT_NE(first, second);
    EXPECT_TRUE(isTemporaryName(first.c_str()));
    EXPECT_TRUE(isTemporaryName(second.c_str()));
}

// A temporary whose lock a run holds stays; one that nobody holds goes,
// whichever process or namespace made it.
TEST(TemporaryName, OnlyTemporariesNobodyHoldsAreRemoved) {
    // Three files: one that will be locked, one left unlocked, and one whose name is not
    // temporary.
    fs::path folder = testing_support::freshTestFolder("temporaries-");
    for (const char* name : {".xcopy-partial-00000000000000aa", ".xcopy-partial-00000000000000bb", "kept.txt"}) {
        std::ofstream(folder / name) << "half a file";
    }
    int live = open((folder / ".xcopy-partial-00000000000000aa").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(live, 0);
    // A second descriptor to the same file is Busy even within this process, so the lock belongs
    // to the open file, not to the process.
    EXPECT_EQ(copytool::lockTemporary(live), copytool::TemporaryLock::Taken);
    int other = open((folder / ".xcopy-partial-00000000000000aa").c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(copytool::lockTemporary(other), copytool::TemporaryLock::Busy);
    close(other);

    // live is closed only after the sweep, so its lock is still held while removeDeadTemporaries
    // runs; closing it first would let that file go too.
    int folderDescriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    copytool::removeDeadTemporaries(folderDescriptor);
    close(folderDescriptor);
    close(live);
    // The locked temporary stays, the unlocked one is removed, and the ordinary file is never
    // touched.
    EXPECT_TRUE(fs::exists(folder / ".xcopy-partial-00000000000000aa"));
    EXPECT_FALSE(fs::exists(folder / ".xcopy-partial-00000000000000bb"));
    EXPECT_TRUE(fs::exists(folder / "kept.txt"));
    fs::remove_all(folder);
}

}  // namespace
