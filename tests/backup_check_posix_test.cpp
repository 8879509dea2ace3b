// tavrix checks the backup that the copy tool reports as made: a stand-in
// that copies but falls short in one way or another, and the real copy
// tool on trees of every kind. The clock is the real one here: the check
// compares it with the times of real files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "posix_process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessOutcome;
using testing_support::ProcessRequest;

const char* const kTavrix = TAVRIX_BINARY;
const char* const kCopyTool = COPYTOOL_BINARY;

// A stand-in "xcopy.exe" that copies the source folder into the target,
// times kept, and then does as it is told: leaves a file out, cuts one
// short, rounds every time to 2 seconds as FAT does, or changes a source
// file after its copy (waiting until the file system's clock has moved
// past the moment it began). It ends with STANDIN_STATUS.
const char* const kCopyingStandIn = R"SH(#!/bin/bash
source=${1//\\//}; target=${2//\\//}
began=$(mktemp); trap 'rm -f "$began"' EXIT
if [ -z "$STANDIN_COPY_NOTHING" ]; then
  mkdir -p "$target" && cp -R --preserve=timestamps "$source"/. "$target"
fi
[ -n "$STANDIN_LEAVE_OUT" ] && rm "$target/$STANDIN_LEAVE_OUT"
if [ -n "$STANDIN_CUT_SHORT" ]; then
  truncate -s 1 "$target/$STANDIN_CUT_SHORT" && touch -r "$source/$STANDIN_CUT_SHORT" "$target/$STANDIN_CUT_SHORT"
fi
if [ -n "$STANDIN_ROUND_TIMES" ]; then
  find "$target" -type f | while read -r file; do
    touch -d "@$(( ($(stat -c %Y "$file") + 2) / 2 * 2 ))" "$file"
  done
fi
if [ -n "$STANDIN_CHANGE_AFTER_COPY" ]; then
  changed=$source/$STANDIN_CHANGE_AFTER_COPY
  until [ -n "$(find "$changed" -cnewer "$began")" ]; do echo more >> "$changed"; done
fi
exit "${STANDIN_STATUS:-0}"
)SH";

class BackupCheckRun : public testing::Test {
protected:
    void SetUp() override {
        root_ = testing_support::freshTestFolder("tavrix-check-");
        fs::create_directories(root_ / "tools");
        fs::path standIn = root_ / "tools/xcopy.exe";
        std::ofstream(standIn) << kCopyingStandIn;
        fs::permissions(standIn, fs::perms::owner_all);
        environment_["PATH"] = (root_ / "tools").string() + ":/usr/bin:/bin";
    }
    void TearDown() override { fs::remove_all(root_); }

    void useTheCopyTool() { environment_["PATH"] = fs::path(kCopyTool).parent_path().string() + ":/usr/bin:/bin"; }

    // A file below the test folder, changed now or a year and more ago.
    void writeFile(const std::string& name, const std::string& contents, bool old = false) {
        fs::path path = root_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << contents;
        if (old) fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    }
    void writeData() {
        writeFile("data/a.txt", "the first file");
        writeFile("data/sub/b.txt", "the second file");
        writeFile("data/old.txt", "last year's", true);
    }

    ProcessOutcome run(const std::vector<std::string>& arguments) const {
        ProcessRequest request;
        request.command = {kTavrix};
        request.command.insert(request.command.end(), arguments.begin(), arguments.end());
        request.directory = root_;
        request.environment = environment_;
        return testing_support::runProcess(request);
    }

    fs::path root_;
    std::map<std::string, std::optional<std::string>> environment_;
};

// The tail of the output, from tavrix's first line after the tool's.
std::string checkLines(const std::string& output) {
    std::size_t at = output.find("\ntavrix: ");
    return at == std::string::npos ? "" : output.substr(at + 1);
}

struct ShortfallCase {
    const char* name;
    std::map<std::string, std::string> standIn;
    std::string errors;
};

void PrintTo(const ShortfallCase& c, std::ostream* out) { *out << c.name; }

class Shortfall : public BackupCheckRun, public testing::WithParamInterface<ShortfallCase> {};

TEST_P(Shortfall, EndsWithThreeAndNamesTheFile) {
    const ShortfallCase& c = GetParam();
    writeData();
    for (const auto& [name, value] : c.standIn) environment_[name] = value;
    ProcessOutcome outcome = run({"data", "bk\\"});
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.err, c.errors);
    EXPECT_EQ(checkLines(outcome.out), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Shortfall,
    testing::Values(
        ShortfallCase{"LeftOut", {{"STANDIN_LEAVE_OUT", "sub/b.txt"}},
                      "tavrix: not in the backup: data/sub/b.txt\n"
                      "tavrix: the backup in bk\\ is incomplete: 1 problem(s); 1 file(s) as in the source\n"},
        ShortfallCase{"CutShort", {{"STANDIN_CUT_SHORT", "a.txt"}},
                      "tavrix: differs in the backup: data/a.txt\n"
                      "tavrix: the backup in bk\\ is incomplete: 1 problem(s); 1 file(s) as in the source\n"},
        // "Nothing to copy" while there is.
        ShortfallCase{"NothingToCopy", {{"STANDIN_COPY_NOTHING", "1"}, {"STANDIN_STATUS", "1"}},
                      "tavrix: not in the backup: data/a.txt\n"
                      "tavrix: not in the backup: data/sub/b.txt\n"
                      "tavrix: the backup in bk\\ is incomplete: 2 problem(s); 0 file(s) as in the source\n"}),
    [](const testing::TestParamInfo<ShortfallCase>& info) { return std::string(info.param.name); });

TEST_F(BackupCheckRun, TimesInTwoSecondStepsAreNoShortfall) {
    writeData();
    environment_["STANDIN_ROUND_TIMES"] = "1";
    ProcessOutcome outcome = run({"data", "bk\\"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(checkLines(outcome.out), "tavrix: backup checked: 2 file(s), 29 bytes in bk\\\n");
}

TEST_F(BackupCheckRun, AFileChangedAfterItsCopyIsCountedNotHeldAgainstTheBackup) {
    writeData();
    environment_["STANDIN_CHANGE_AFTER_COPY"] = "a.txt";
    ProcessOutcome outcome = run({"data", "bk\\"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(checkLines(outcome.out),
              "tavrix: 1 file(s) changed or vanished while the copy ran; not checked\n"
              "tavrix: backup checked: 1 file(s), 15 bytes in bk\\\n");
}

// Nothing changed since the date and the backup set holds everything: the
// copy tool finds nothing to copy, and the check nothing to look for. The
// first night copies the old file, though, since no backup holds it.
TEST_F(BackupCheckRun, AQuietNightStaysOne) {
    useTheCopyTool();
    writeFile("data/old.txt", "last year's", true);
    ProcessOutcome first = run({"/d", "data", "bk\\"});
    EXPECT_EQ(first.status, 0) << first.err;
    ProcessOutcome outcome = run({"/d", "data", "bk\\"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_EQ(outcome.err, "");
}

// Trees of every kind copied by the real copy tool, through every form of
// source: the check finds what the tool copied, no more and no less.
TEST_F(BackupCheckRun, TheCopyToolsBackupsPassTheCheck) {
    useTheCopyTool();
    const std::vector<std::string> names = {"a.txt", "b.TXT", "c.tar.gz", ".hidden", "noext", "Jürgen.txt",
                                            "日本", "x y.doc", "trailing.", "z.txt"};
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        fs::path tree = root_ / ("tree" + std::to_string(seed));
        std::vector<std::string> folders = {""};
        for (int index = 0; index < 8; ++index) {
            std::string parent = folders[random() % folders.size()];
            if (parent.size() > 40) continue;
            folders.push_back(parent + names[random() % names.size()] + std::to_string(index) + "/");
        }
        for (int index = 0; index < 40; ++index) {
            std::string name = folders[random() % folders.size()] + names[random() % names.size()];
            writeFile(tree.filename().string() + "/" + name, std::string(random() % 3000, 'x'), random() % 3 == 0);
        }
        writeFile(tree.filename().string() + "/top.txt", "always there");
        fs::create_symlink("top.txt", tree / "link.txt");
        const std::vector<std::vector<std::string>> commands = {
            {"/d", "TREE", "bk\\"},        {"/d", "TREE\\*.txt", "bk\\"}, {"/d", "TREE/*.*", "bk/"},
            {"/d", "TREE/top.txt", "bk/"}, {"/d", "/-s", "TREE", "bk/"},  {"/D", "/n", "TREE/", "bk/"}};
        for (std::vector<std::string> command : commands) {
            for (std::string& argument : command) {
                if (argument.rfind("TREE", 0) == 0) argument.replace(0, 4, tree.filename().string());
            }
            SCOPED_TRACE(command[command.size() - 2]);
            fs::remove_all(root_ / "bk");
            ProcessOutcome outcome = run(command);
            EXPECT_TRUE(outcome.status == 0 || outcome.status == 1) << outcome.status << outcome.err;
            EXPECT_EQ(outcome.err.find("tavrix: "), std::string::npos) << outcome.err;
            EXPECT_NE(checkLines(outcome.out).find("tavrix: backup checked: "), std::string::npos) << outcome.out;
        }
    }
}

// A chain of folders 5,000 deep, with a file at every level: copied by the
// copy tool and checked by tavrix within 64 descriptors, every file there
// as it is in the source. No path can name the deepest of them.
TEST_F(BackupCheckRun, DeepTreesAreCopiedAndCheckedWithinFewDescriptors) {
    useTheCopyTool();
    constexpr int kLevels = 5000;
    auto walkChain = [](const fs::path& top, const std::function<void(int folder, int level)>& visit) {
        int folder = open(top.c_str(), O_RDONLY | O_DIRECTORY);
        for (int level = 0; folder >= 0 && level <= kLevels; ++level) {
            visit(folder, level);
            int below = level < kLevels ? openat(folder, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW) : -1;
            close(folder);
            folder = below;
        }
    };
    fs::create_directories(root_ / "data");
    walkChain(root_ / "data", [](int folder, int level) {
        std::string contents = "level " + std::to_string(level);
        int file = openat(folder, "f", O_CREAT | O_WRONLY, 0644);
        ASSERT_EQ(write(file, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
        close(file);
        if (level < kLevels) {
            ASSERT_EQ(mkdirat(folder, "d", 0755), 0);
        }
    });
    ProcessRequest request;
    request.command = {"/usr/bin/prlimit", "--nofile=64:64", kTavrix, "data", "bk\\"};
    request.directory = root_;
    request.environment = environment_;
    request.inheritedDescriptors = 0;
    testing_support::withoutLeakCheck(request);  // a sanitizer's own descriptors do not fit
    ProcessOutcome outcome = testing_support::runProcess(request);
    EXPECT_EQ(outcome.status, 0) << outcome.err.substr(0, 300);
    EXPECT_EQ(checkLines(outcome.out), "tavrix: backup checked: 5001 file(s), " +
                                           std::to_string(5001 * 6 + 10 * 1 + 90 * 2 + 900 * 3 + 4001 * 4) +
                                           " bytes in bk\\\n");
    int levelsCompared = 0;
    std::vector<std::string> copies;
    walkChain(root_ / "bk", [&](int folder, int) {
        char buffer[32];
        int file = openat(folder, "f", O_RDONLY);
        ssize_t length = file < 0 ? -1 : read(file, buffer, sizeof buffer);
        if (file >= 0) close(file);
        copies.push_back(length < 0 ? "" : std::string(buffer, static_cast<std::size_t>(length)));
    });
    for (int level = 0; level < static_cast<int>(copies.size()); ++level) {
        if (copies[level] == "level " + std::to_string(level)) ++levelsCompared;
    }
    EXPECT_EQ(levelsCompared, kLevels + 1);
}

}  // namespace
