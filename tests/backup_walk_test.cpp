// The check of a backup walked on real folders: the files it selects, and
// what it finds of them in the target. Runs natively and under wine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "backup_walk.h"
#include "path_style.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr PathStyle kStyle = PathStyle::Windows;
const std::string kSeparator = "\\";
#else
constexpr PathStyle kStyle = PathStyle::Posix;
const std::string kSeparator = "/";
#endif

std::string native(std::string path) {
    for (char& character : path) {
        if (character == '/') character = kSeparator[0];
    }
    return path;
}

// Paths to and from UTF-8 texts, as tavrix holds them.
std::string text(const fs::path& path) {
    std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}
fs::path pathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// Removes a tree whatever the length of its paths.
void removeTree(const fs::path& root) {
    std::error_code ignored;
#ifdef _WIN32
    fs::remove_all(L"\\\\?\\" + root.wstring(), ignored);
#else
    fs::remove_all(root, ignored);
#endif
}

class BackupWalk : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("tavrix-walk-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        removeTree(root_);
        fs::create_directories(root_ / "src");
        now_ = fs::file_time_type::clock::now();
        plan_.sourceFolder = text(root_ / "src");
        plan_.sourceShown = "src";
        plan_.subfolders = true;
        plan_.targetFolder = text(root_ / "bk");
        plan_.changedSince = momentNow() - 24 * 3600 * kSecond;
        plan_.style = kStyle;
    }
    void TearDown() override { removeTree(root_); }

    // A file in the source, changed today unless `old`.
    void source(const std::string& name, const std::string& contents = "contents", bool old = false) {
        fs::path path = root_ / "src" / pathOf(name);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << contents;
        fs::last_write_time(path, now_ - (old ? std::chrono::hours(24 * 400) : std::chrono::hours(1)));
    }
    // The copy tool's work: the file in the target, with its time.
    void copied(const std::string& name) {
        fs::path from = root_ / "src" / pathOf(name), to = root_ / "bk" / pathOf(name);
        fs::create_directories(to.parent_path());
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        fs::last_write_time(to, fs::last_write_time(from));
    }
    void copiedAll(const std::vector<std::string>& names) {
        for (const std::string& name : names) copied(name);
    }

    CheckTally check() { return BackupCheck(plan_, momentNow()).finish(); }

    static std::set<std::string> problems(const CheckTally& tally) {
        std::set<std::string> shown;
        for (const Problem& problem : tally.shownProblems) {
            const char* kind = problem.verdict == Verdict::NotInBackup ? "missing "
                               : problem.verdict == Verdict::Differs   ? "differs "
                                                                       : "cannot check ";
            shown.insert(kind + problem.path);
        }
        return shown;
    }

    fs::path root_;
    fs::file_time_type now_;
    CheckPlan plan_;
};

const std::vector<std::string> kTree = {"a.txt", "noext", "sub/b.txt", "sub/deep/c.log", "Jürgen/日本.txt"};

TEST_F(BackupWalk, AWholeCopyHasNoProblems) {
    for (const std::string& name : kTree) source(name, "contents of " + name);
    source("old.txt", "last year's", true);
    source("sub/old.log", "last year's", true);
    copiedAll(kTree);
    CheckTally tally = check();
    EXPECT_EQ(problems(tally), std::set<std::string>{});
    EXPECT_EQ(tally.filesInBackup, kTree.size());
    std::uint64_t bytes = 0;
    for (const std::string& name : kTree) bytes += std::string("contents of " + name).size();
    EXPECT_EQ(tally.bytesInBackup, bytes);
    EXPECT_EQ(tally.changedDuringRun, 0u);
}

TEST_F(BackupWalk, FindsEachWayACopyFallsShort) {
    for (const std::string& name : kTree) source(name, "contents of " + name);
    copiedAll(kTree);
    fs::remove(root_ / "bk/sub/b.txt");
    fs::resize_file(root_ / "bk/sub/deep/c.log", 3);
    fs::last_write_time(root_ / "bk/a.txt", now_ - std::chrono::hours(30));  // an older version
    fs::remove(root_ / "bk/noext");
    fs::create_directory(root_ / "bk/noext");  // a folder in its place
    CheckTally tally = check();
    EXPECT_EQ(problems(tally), (std::set<std::string>{native("missing src/sub/b.txt"), native("differs src/sub/deep/c.log"),
                                                     native("differs src/a.txt"), native("missing src/noext")}));
    EXPECT_EQ(tally.problemCount, 4u);
    EXPECT_EQ(tally.filesInBackup, 1u);
}

TEST_F(BackupWalk, TimesInTwoSecondStepsAreTheSameTime) {
    source("a.txt");
    copied("a.txt");
    fs::last_write_time(root_ / "bk/a.txt", fs::last_write_time(root_ / "src/a.txt") + std::chrono::milliseconds(1999));
    EXPECT_EQ(check().problemCount, 0u);
}

TEST_F(BackupWalk, NoTargetFolderMeansNothingIsInTheBackup) {
    source("a.txt");
    source("sub/b.txt");
    CheckTally tally = check();
    EXPECT_EQ(problems(tally), (std::set<std::string>{native("missing src/a.txt"), native("missing src/sub/b.txt")}));
}

TEST_F(BackupWalk, AQuietNightSelectsNothing) {
    source("old.txt", "x", true);
    fs::create_directories(root_ / "src/empty");
    CheckTally tally = check();
    EXPECT_EQ(tally.problemCount, 0u);
    EXPECT_EQ(tally.filesInBackup, 0u);
}

TEST_F(BackupWalk, SelectsAsTheCommandDoes) {
    for (const std::string& name : kTree) source(name);
    struct Case {
        const char* name;
        bool subfolders;
        std::optional<std::string> pattern;
        std::set<std::string> missing;
    };
    const Case cases[] = {
        {"without /s", false, std::nullopt, {"a.txt", "noext"}},
        {"a pattern in every folder", true, "*.txt", {"a.txt", "sub/b.txt", "Jürgen/日本.txt"}},
        {"*.* takes names without a dot", false, "*.*", {"a.txt", "noext"}},
        {"a file's own name", true, "c.log", {"sub/deep/c.log"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plan_.subfolders = c.subfolders;
        plan_.namePattern = c.pattern;
        std::set<std::string> expected;
        for (const std::string& name : c.missing) expected.insert("missing " + native("src/" + name));
        EXPECT_EQ(problems(check()), expected);
    }
}

TEST_F(BackupWalk, AMissingSourceCannotBeChecked) {
    plan_.sourceFolder = text(root_ / "gone");
    plan_.sourceShown = "gone";
    CheckTally tally = check();
    ASSERT_EQ(tally.shownProblems.size(), 1u);
    EXPECT_EQ(tally.shownProblems[0].verdict, Verdict::CannotCheck);
    EXPECT_EQ(tally.shownProblems[0].path, "gone");
}

// The source is read while the tool still copies: what the tool writes
// after that counts, and a file that vanishes or is replaced meanwhile is
// not held against the backup, whichever the walk saw first.
TEST_F(BackupWalk, ReadsAheadWhileTheToolCopies) {
    for (const std::string& name : kTree) source(name, "first " + name);
    source("vanishing.txt");
    source("replaced.txt", "first version");
    BackupCheck running(plan_, momentNow());
    fs::remove(root_ / "src/vanishing.txt");
    fs::remove(root_ / "src/replaced.txt");
    source("replaced.txt", "second version, longer");
    copiedAll(kTree);
    copied("replaced.txt");
    CheckTally tally = running.finish();
    EXPECT_EQ(problems(tally), std::set<std::string>{});
    // The tree's files are all found; the other two were seen as they were
    // before, after, or not at all.
    EXPECT_GE(tally.filesInBackup, kTree.size());
    EXPECT_LE(tally.filesInBackup + tally.changedDuringRun, kTree.size() + 2);
}

TEST_F(BackupWalk, StopsWhenTheToolFails) {
    for (const std::string& name : kTree) source(name);
    { BackupCheck abandoned(plan_, momentNow()); }
    SUCCEED();
}

#ifdef _WIN32
// Without /h the tool copies no hidden or system file, and does not go
// into such a folder.
TEST_F(BackupWalk, HiddenAndSystemEntriesAreNotSelected) {
    source("plain.txt");
    source("hidden.txt");
    source("system.txt");
    source("hidden folder/inside.txt");
    ASSERT_TRUE(SetFileAttributesW((root_ / "src/hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW((root_ / "src/system.txt").c_str(), FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(SetFileAttributesW((root_ / "src/hidden folder").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(problems(check()), std::set<std::string>{"missing src\\plain.txt"});
}

// Past 260 characters the check still reaches the target.
TEST_F(BackupWalk, LongPathsAreCheckedLikeAnyOther) {
    std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + std::string(60, 'f') + ".txt";
    source("short.txt");
    fs::path longSource = L"\\\\?\\" + (root_ / "src").wstring() + L"\\" + pathOf(native(deep)).wstring();
    fs::create_directories(longSource.parent_path());
    std::ofstream(longSource) << "deep";
    CheckTally tally = check();
    EXPECT_EQ(tally.problemCount, 2u);
    EXPECT_EQ(problems(tally).count("missing src\\" + native(deep)), 1u);
}
#else
// The copy tool copies no link, special file or temporary file of its own.
TEST_F(BackupWalk, LinksSpecialFilesAndTemporariesAreNotSelected) {
    source("plain.txt");
    source("elsewhere/far.txt");
    fs::create_symlink("plain.txt", root_ / "src/link.txt");
    fs::create_directory_symlink("elsewhere", root_ / "src/linked folder");
    ASSERT_EQ(mkfifo((root_ / "src/fifo").c_str(), 0600), 0);
    source(".xcopy-partial-123-4", "half");
    plan_.subfolders = false;
    EXPECT_EQ(problems(check()), std::set<std::string>{"missing src/plain.txt"});
}

// A look-up that fails is no vanished file: a folder the check can no
// longer enter after its files were read ahead (a share that dropped, a
// folder made private meanwhile) leaves them unchecked, and says so.
TEST_F(BackupWalk, ALookUpThatFailsIsNeverAVanishedFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the check as another account";
    source("a.txt");
    source("sub/b.txt");
    copiedAll({"a.txt", "sub/b.txt"});
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
        ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(lchown(root_.c_str(), 65534, 65534), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The check runs as that account: root would enter any folder.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        BackupCheck running(plan_, momentNow());
        running.waitForReadAhead();
        if (chmod((root_ / "src/sub").c_str(), 0) != 0) _exit(11);
        CheckTally tally = running.finish();
        bool named = problems(tally) == std::set<std::string>{"cannot check src/sub/b.txt"};
        _exit(!named ? 12 : tally.changedDuringRun != 0 ? 13 : tally.filesInBackup != 1 ? 14 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "12: not named, 13: counted as vanished, 14: the other file not found";
}

// A chain of folders deeper than any path can name is checked to the
// bottom, a file held while the tool ran and a file found after alike.
TEST_F(BackupWalk, DeepChainsAreCheckedToTheBottom) {
    constexpr int kLevels = 2100;  // past PATH_MAX
    // Every file written an hour ago, in the source and in its copy alike.
    const struct timespec anHourAgo = {time(nullptr) - 3600, 0};
    const struct timespec times[2] = {anHourAgo, anHourAgo};
    auto makeChain = [&](const fs::path& top, bool withBottom) {
        fs::create_directories(top);
        int folder = open(top.c_str(), O_RDONLY | O_DIRECTORY);
        for (int level = 0; level < kLevels; ++level) {
            int file = openat(folder, "f", O_CREAT | O_WRONLY, 0644);
            std::string contents = "level " + std::to_string(level);
            ASSERT_EQ(write(file, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
            ASSERT_EQ(futimens(file, times), 0);
            close(file);
            ASSERT_EQ(mkdirat(folder, "d", 0755), 0);
            int below = openat(folder, "d", O_RDONLY | O_DIRECTORY);
            close(folder);
            folder = below;
        }
        if (withBottom) {
            int file = openat(folder, "bottom", O_CREAT | O_WRONLY, 0644);
            ASSERT_EQ(futimens(file, times), 0);
            close(file);
        }
        close(folder);
    };
    makeChain(root_ / "src", true);
    BackupCheck running(plan_, momentNow());
    running.waitForReadAhead();
    // The tool's copy, all but the file at the bottom, times as they are
    // (new files: written within the second the source's were).
    makeChain(root_ / "bk", false);
    CheckTally tally = running.finish();
    std::string bottom = "src";
    for (int level = 0; level < kLevels; ++level) bottom += "/d";
    bottom += "/bottom";
    EXPECT_EQ(problems(tally), std::set<std::string>{"missing " + bottom});
    EXPECT_EQ(tally.filesInBackup, static_cast<std::uint64_t>(kLevels));
}

// More files than are held while the tool runs: the walk waits for the
// tool to end, then goes on.
TEST_F(BackupWalk, MoreFilesThanAreHeld) {
    const std::size_t count = BackupCheck::kMostHeld + 100;
    std::vector<std::string> names;
    for (std::size_t index = 0; index < count; ++index) {
        names.push_back("folder" + std::to_string(index % 16) + "/file" + std::to_string(index));
        source(names.back(), "x");
    }
    BackupCheck running(plan_, momentNow());
    copiedAll(names);
    fs::remove(root_ / "bk/folder3/file3");
    CheckTally tally = running.finish();
    EXPECT_EQ(problems(tally), std::set<std::string>{"missing src/folder3/file3"});
    EXPECT_EQ(tally.filesInBackup, count - 1);
}
#endif

}  // namespace
}  // namespace tavrix
