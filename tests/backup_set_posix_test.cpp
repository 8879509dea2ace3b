// The backup set over many nights, as a user's tree lives: tavrix runs each
// night under a fixed clock with the real copy tool, everyday work is done
// on the tree between nights, and after every night tavrix-restore must
// give back the tree exactly as it stood: contents, times, modes, links,
// empty folders, and nothing that was deleted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "posix_process.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessOutcome;
using testing_support::ProcessRequest;

const char* const kTavrix = TAVRIX_BINARY;
const char* const kRestore = RESTORE_BINARY;
const char* const kCopyTool = COPYTOOL_BINARY;
const char* const kFaketimeLibrary = FAKETIME_LIBRARY;

// Seconds since 1970 of a UTC time "YYYY-MM-DD hh:mm:ss".
std::time_t utc(const std::string& text) {
    std::tm parts{};
    strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &parts);
    return timegm(&parts);
}

void setTime(const fs::path& path, std::time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// What a tree holds, entry by entry: kind, contents or link target, last
// write to the nanosecond (not for folders, whose times a restore sets
// last and a walk may not), and mode.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat status;
        EXPECT_EQ(lstat(it->path().c_str(), &status), 0);
        std::string relative = it->path().lexically_relative(root).string();
        std::string facts = " mode " + std::to_string(status.st_mode & 07777);
        if (S_ISLNK(status.st_mode)) {
            facts = "link to " + fs::read_symlink(it->path()).string();
        } else if (S_ISDIR(status.st_mode)) {
            facts = "folder" + facts;
        } else {
            std::ifstream file(it->path(), std::ios::binary);
            std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            facts = "file " + std::to_string(std::hash<std::string>{}(contents)) + " size " +
                    std::to_string(contents.size()) + " written " + std::to_string(status.st_mtim.tv_sec) + "." +
                    std::to_string(status.st_mtim.tv_nsec) + facts;
        }
        entries[relative] = facts;
    }
    return entries;
}

class BackupSet : public testing::Test {
protected:
    void SetUp() override {
        root_ = testing_support::freshTestFolder("tavrix-set-");
        fs::create_directories(source());
        environment_["PATH"] = fs::path(kCopyTool).parent_path().string() + ":/usr/bin:/bin";
        environment_["TZ"] = "UTC";
        environment_["LD_PRELOAD"] = kFaketimeLibrary;
        environment_["NO_FAKE_STAT"] = "1";  // file times stay real
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path source() const { return root_ / "data"; }
    fs::path backup() const { return root_ / "bk"; }

    // A file of the source, last written at `when`.
    void write(const std::string& name, const std::string& contents, std::time_t when) {
        fs::path path = source() / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
        setTime(path, when);
    }

    // tavrix in the test folder, with the test's environment and `changes`.
    ProcessOutcome tavrix(const std::vector<std::string>& arguments,
                          const std::map<std::string, std::optional<std::string>>& changes = {}) {
        ProcessRequest request;
        request.command = {kTavrix};
        request.command.insert(request.command.end(), arguments.begin(), arguments.end());
        request.directory = root_;
        request.environment = environment_;
        for (const auto& [name, value] : changes) request.environment[name] = value;
        return testing_support::runProcess(request);
    }

    // tavrix with the clock at `moment` (UTC).
    ProcessOutcome night(const std::string& moment, std::vector<std::string> options) {
        options.push_back("data");
        options.push_back("bk\\");
        return tavrix(options, {{"FAKETIME", "@" + moment}});
    }

    ProcessOutcome restore(const std::vector<std::string>& arguments) {
        ProcessRequest request;
        request.command = {kRestore};
        request.command.insert(request.command.end(), arguments.begin(), arguments.end());
        request.directory = root_;
        return testing_support::runProcess(request);
    }

    // The newest dated folder tavrix made, by its listing.
    std::string newestFolder() const {
        std::string newest;
        fs::file_time_type newestTime;
        for (const auto& entry : fs::directory_iterator(backup())) {
            std::string name = entry.path().filename().string();
            const std::string suffix = ".tavrix-listing";
            if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            if (newest.empty() || entry.last_write_time() > newestTime) {
                newest = name.substr(0, name.size() - suffix.size());
                newestTime = entry.last_write_time();
            }
        }
        return newest;
    }

    // Restores the newest night and compares it with the source as it is.
    void expectRestoreGivesBackTheSource(const std::string& when) {
        std::string folder = newestFolder();
        ASSERT_FALSE(folder.empty()) << when;
        fs::path into = root_ / ("restored-" + std::to_string(restores_++));
        ProcessOutcome restored = restore({"bk/" + folder + "/", into.string()});
        EXPECT_EQ(restored.status, 0) << when << ": " << restored.err;
        EXPECT_EQ(snapshot(into), snapshot(source())) << when << ", folder " << folder;
        ProcessOutcome tested = restore({"/t", "bk/" + folder, "data"});
        EXPECT_EQ(tested.status, 0) << when << ": " << tested.out << tested.err;
        fs::remove_all(into);
    }

    fs::path root_;
    std::map<std::string, std::optional<std::string>> environment_;
    int restores_ = 0;
};

struct Schedule {
    const char* name;
    const char* clock;  // the time of each night's run, UTC
    std::vector<std::string> options;
};

void PrintTo(const Schedule& schedule, std::ostream* out) { *out << schedule.name; }

class MonthOfNights : public BackupSet, public testing::WithParamInterface<Schedule> {};

// Each day's everyday work, done at 14:00 of that day (some of it later).
// Runs on days 2 to 12 of January 2027; day 6 has no run (a missed night).
TEST_P(MonthOfNights, EveryNightsRestoreIsTheTreeAsItStood) {
    const Schedule& schedule = GetParam();
    const std::time_t longAgo = utc("2019-03-04 05:06:07");
    auto day = [](int number, const char* time = "14:00:00") {
        char text[32];
        std::snprintf(text, sizeof text, "2027-01-%02d %s", number, time);
        return std::string(text);
    };
    // The tree before the first night: files, an empty folder, links, modes,
    // a large file, all written long ago.
    write("docs/letter.txt", "Dear reader", longAgo);
    write("docs/notes.md", "# notes", longAgo);
    write("config/app/settings.ini", "a=1", longAgo);
    write("big.bin", std::string(3 << 20, 'x'), longAgo);
    write("secret.key", "hush", longAgo);
    fs::create_directories(source() / "empty");
    fs::create_symlink("docs/letter.txt", source() / "letter link");
    fs::create_symlink("nowhere", source() / "dangling");
    chmod((source() / "config/app/settings.ini").c_str(), 0640);

    const std::map<int, std::function<void(int)>> work = {
        {2, [&](int d) { write("docs/letter.txt", "Dear reader, again", utc(day(d))); }},
        {3, [&](int) {
             // An archive unpacked: new files with their old times.
             write("unpacked/src/main.c", "int main(){}", longAgo);
             write("unpacked/README", "read me", longAgo - 100);
             fs::create_directories(source() / "unpacked/empty dir");
         }},
        {4, [&](int d) {
             // Copies that keep times, a file synced in with an older time,
             // and a chmod alone.
             fs::copy_file(source() / "docs/notes.md", source() / "docs/notes copy.md");
             setTime(source() / "docs/notes copy.md", longAgo);
             write("synced.dat", "from elsewhere", utc(day(d - 3)));
             chmod((source() / "secret.key").c_str(), 0600);
         }},
        {5, [&](int) {
             // A folder renamed; a file deleted.
             fs::rename(source() / "unpacked", source() / "project");
             fs::remove(source() / "docs/notes.md");
         }},
        {6, [&](int d) { write("docs/day six.txt", "written before a missed night", utc(day(d))); }},
        {7, [&](int d) {
             write("docs/letter.txt", "Dear reader, third", utc(day(d)));
             fs::create_symlink("project/README", source() / "readme link");
         }},
        {8, [&](int d) {
             // Written after an evening run, before midnight.
             write("late.txt", "after the run", utc(day(d - 1, "23:45:00")));
             fs::remove(source() / "letter link");
         }},
        {9, [&](int d) {
             write("big.bin", std::string(3 << 20, 'y'), utc(day(d)));
             fs::remove_all(source() / "project/empty dir");
         }},
        {10, [&](int) { fs::create_directories(source() / "new empty/inner"); }},
        {11, [&](int d) { write("config/app/settings.ini", "a=2", utc(day(d))); }},
        {12, [&](int) {}},
    };
    for (int d = 2; d <= 12; ++d) {
        if (auto found = work.find(d); found != work.end()) found->second(d);
        if (d == 6) continue;  // no run tonight
        // An evening run is on the day itself; a run after midnight on the next.
        std::string clock = schedule.clock;
        std::string moment = clock < "12" ? day(d + 1, schedule.clock) : day(d, schedule.clock);
        ProcessOutcome outcome = night(moment, schedule.options);
        EXPECT_TRUE(outcome.status == 0 || outcome.status == 1) << moment << ": " << outcome.status << "\n"
                                                                << outcome.out << outcome.err;
        EXPECT_EQ(outcome.err, "") << moment;
        expectRestoreGivesBackTheSource(moment);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, MonthOfNights,
    testing::Values(Schedule{"EveningWithD", "23:30:00", {"/d"}},
                    Schedule{"AfterMidnightWithD", "01:30:00", {"/d"}},
                    Schedule{"AfterMidnightWithNAndD", "01:30:00", {"/n", "/d"}},
                    Schedule{"MonthlyFolder", "23:30:00", {"/m"}}),
    [](const testing::TestParamInfo<Schedule>& info) { return std::string(info.param.name); });

// The first night copies the whole tree, whatever the date switch selects.
TEST_F(BackupSet, TheFirstNightIsAFullCopy) {
    write("old.txt", "years old", utc("2015-01-01 00:00:00"));
    write("deep/older.txt", "older", utc("2014-01-01 00:00:00"));
    ProcessOutcome outcome = night("2027-01-02 23:30:00", {"/d"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("xcopy.exe data bk\\270102\\ /s /c /y\n"), std::string::npos) << outcome.out;
    EXPECT_TRUE(fs::exists(backup() / "270102/old.txt"));
    EXPECT_TRUE(fs::exists(backup() / "270102/deep/older.txt"));
}

// An earlier folder the set relies on that is gone, or that no longer
// holds a file's version (the folder alone standing is not enough), fails
// the next night, named with what it held; those files are copied again,
// so the night after is whole.
TEST_F(BackupSet, WhatAnEarlierFolderLostFailsTheNextNightAndIsMadeGood) {
    struct Loss {
        const char* removed;
        const char* said;
    };
    for (const Loss& loss : {
             Loss{"270102", "tavrix: the earlier backup folder 270102 is gone; 2 file(s) in it were copied again\n"},
             Loss{"270102/sub/b.txt", "tavrix: the earlier backup folder 270102 no longer holds 1 file(s) the set "
                                      "relied on; they were copied again\n"},
         }) {
        SCOPED_TRACE(loss.removed);
        fs::remove_all(backup());
        fs::remove_all(source());
        write("a.txt", "a", utc("2020-01-01 00:00:00"));
        write("sub/b.txt", "b", utc("2020-01-01 00:00:00"));
        ASSERT_EQ(night("2027-01-02 23:30:00", {"/d"}).status, 0);
        fs::remove_all(backup() / loss.removed);
        ProcessOutcome outcome = night("2027-01-03 23:30:00", {"/d"});
        EXPECT_EQ(outcome.status, 3);
        EXPECT_NE(outcome.err.find(loss.said), std::string::npos) << outcome.err;
        EXPECT_TRUE(fs::exists(backup() / "270103/sub/b.txt"));
        ProcessOutcome next = night("2027-01-04 23:30:00", {"/d"});
        EXPECT_EQ(next.status, 1) << next.err;
        expectRestoreGivesBackTheSource("the night after");
    }
}

// A link where tonight's folder goes (someone who can write in the
// destination put it there, to a folder of copies with the sizes and times
// of the source but other bytes) is not tonight's folder: the set relies
// on the folders it made, and the restore gives back the source.
TEST_F(BackupSet, ALinkStandingForTonightsFolderHoldsNothing) {
    write("a.txt", "a", utc("2020-01-01 00:00:00"));
    write("sub/b.txt", "b", utc("2020-01-01 00:00:00"));
    ASSERT_EQ(night("2027-01-02 23:30:00", {"/d"}).status, 0);
    fs::copy(backup() / "270102", root_ / "planted", fs::copy_options::recursive);
    std::ofstream(root_ / "planted/a.txt", std::ios::binary | std::ios::trunc) << "X";
    setTime(root_ / "planted/a.txt", utc("2020-01-01 00:00:00"));
    fs::create_directory_symlink("../planted", backup() / "270103");

    ProcessOutcome outcome = night("2027-01-03 23:30:00", {"/d"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    expectRestoreGivesBackTheSource("after the planted link");
}

// A chain of folders deeper than the descriptors the restore may hold:
// the folders between the deepest few and the destination are closed and
// opened again by name, so the tree comes back whole.
TEST_F(BackupSet, DeepTreesAreRestoredWithinFewDescriptors) {
    std::string chain;
    for (int level = 0; level < 200; ++level) chain += "level/";
    write(chain + "deep.txt", "at the bottom", utc("2020-01-01 00:00:00"));
    write("top.txt", "at the top", utc("2020-01-01 00:00:00"));
    ASSERT_EQ(night("2027-01-02 23:30:00", {"/d"}).status, 0);
    ProcessRequest request;
    request.command = {"/usr/bin/prlimit", "--nofile=48", kRestore, "bk/270102/", (root_ / "deep").string()};
    request.directory = root_;
    ProcessOutcome restored = testing_support::runProcess(request);
    EXPECT_EQ(restored.status, 0) << restored.err.substr(0, 500);
    EXPECT_EQ(snapshot(root_ / "deep"), snapshot(source()));
}

// A listing cut short, damaged, or written by another user is not relied
// on: the night copies all it cannot vouch for, and says so.
TEST_F(BackupSet, AListingThatCannotBeTrustedIsNotReliedOn) {
    write("a.txt", "a", utc("2020-01-01 00:00:00"));
    ASSERT_EQ(night("2027-01-02 23:30:00", {"/d"}).status, 0);
    const fs::path listing = backup() / "270102.tavrix-listing";
    std::string text = testing_support::readWholeFile(listing.string());
    struct Damage {
        const char* why;
        std::string text;
        const char* said;
    };
    for (const Damage& damage : {
             Damage{"cut short within its last record", text.substr(0, text.find("\nend ") - 2), "is cut short"},
             Damage{"a size changed", [&] {
                        std::string changed = text;
                        changed[changed.find("F 1 ") + 2] = '2';
                        return changed;
                    }(),
                    "does not agree"},
         }) {
        fs::remove_all(backup());
        ASSERT_EQ(night("2027-01-02 23:30:00", {"/d"}).status, 0);
        std::ofstream(listing, std::ios::trunc) << damage.text;
        fs::remove_all(backup() / "270102");
        ProcessOutcome outcome = night("2027-01-03 23:30:00", {"/d"});
        EXPECT_EQ(outcome.status, 0) << damage.why << ": " << outcome.err;
        EXPECT_NE(outcome.err.find("tavrix: warning: the listing 270102.tavrix-listing is not used: "),
                  std::string::npos)
            << damage.why << ": " << outcome.err;
        EXPECT_NE(outcome.err.find(damage.said), std::string::npos) << damage.why << ": " << outcome.err;
        EXPECT_TRUE(fs::exists(backup() / "270103/a.txt")) << damage.why;
    }
    if (geteuid() == 0) {
        fs::remove_all(backup());
        ASSERT_EQ(night("2027-01-02 23:30:00", {"/d"}).status, 0);
        ASSERT_EQ(chown(listing.c_str(), 65534, 65534), 0);
        ProcessOutcome outcome = night("2027-01-03 23:30:00", {"/d"});
        EXPECT_NE(outcome.err.find("is not used: user 65534 owns it"), std::string::npos) << outcome.err;
        EXPECT_TRUE(fs::exists(backup() / "270103/a.txt"));
    }
}

// Runs are ordered by the times their listings record; a clock set back
// says so.
TEST_F(BackupSet, AClockSetBackWarns) {
    write("a.txt", "a", utc("2020-01-01 00:00:00"));
    ASSERT_EQ(night("2027-01-05 23:30:00", {"/d"}).status, 0);
    ProcessOutcome outcome = night("2027-01-03 23:30:00", {"/d"});
    EXPECT_NE(outcome.err.find("tavrix: warning: the clock is earlier than the run that wrote the listing "
                               "270105.tavrix-listing"),
              std::string::npos)
        << outcome.err;
}

// The restore refuses what would mix trees, gives up on a set that lost a
// file, and its test reads bytes: a copy damaged in place, size and time
// kept, is found.
TEST_F(BackupSet, TheRestoreTrustsNothingItDidNotCheck) {
    write("a.txt", "abc", utc("2020-01-01 00:00:00"));
    write("sub/b.txt", "b", utc("2020-01-01 00:00:00"));
    ASSERT_EQ(night("2027-01-02 23:30:00", {"/d"}).status, 0);
    write("c.txt", "c", utc("2027-01-03 10:00:00"));
    ASSERT_EQ(night("2027-01-03 23:30:00", {"/d"}).status, 0);

    fs::create_directories(root_ / "busy");
    std::ofstream(root_ / "busy/mine.txt") << "mine";
    ProcessOutcome busy = restore({"bk/270103/", "busy"});
    EXPECT_EQ(busy.status, 125);
    EXPECT_EQ(busy.err, "tavrix-restore: the destination busy is not empty; a restore goes into an empty folder\n");
    EXPECT_EQ(testing_support::readWholeFile((root_ / "busy/mine.txt").string()), "mine");

    ProcessOutcome none = restore({"bk/270101/", "out"});
    EXPECT_EQ(none.status, 125);
    EXPECT_NE(none.err.find("the listing 270101.tavrix-listing cannot be used"), std::string::npos) << none.err;

    // Damaged in place: the test finds it, the restore (by size and time) not.
    {
        std::fstream kept(backup() / "270102/a.txt", std::ios::in | std::ios::out | std::ios::binary);
        kept.seekp(1);
        kept.put('X');
    }
    setTime(backup() / "270102/a.txt", utc("2020-01-01 00:00:00"));
    ProcessOutcome tested = restore({"/t", "bk/270103", "data"});
    EXPECT_EQ(tested.status, 3);
    EXPECT_EQ(tested.out, "tavrix-restore: differs: a.txt\n"
                          "tavrix-restore: 3 the same, 0 missing, 1 differing, 0 extra\n");

    fs::remove(backup() / "270102/sub/b.txt");
    ProcessOutcome lost = restore({"bk/270103", "out"});
    EXPECT_EQ(lost.status, 3);
    EXPECT_NE(lost.err.find("tavrix-restore: cannot restore sub/b.txt: it is not in 270102\n"), std::string::npos)
        << lost.err;
}

// A stand-in "xcopy.exe" that copies as the copy tool would (a folder with
// its subfolders, or the files a name or pattern selects), then appends to
// STANDIN_CHANGE: a file written all night, such as an open mail store.
const char* const kChangingStandIn = R"SH(#!/bin/bash
source=${1//\\//}; target=${2//\\//}
mkdir -p "$target"
if [ -d "$source" ]; then
  cp -R --preserve=timestamps "$source"/. "$target"
else
  for file in $source; do [ -f "$file" ] && cp --preserve=timestamps "$file" "$target"; done
fi
[ -n "$STANDIN_CHANGE" ] && echo more >> "$STANDIN_CHANGE"
exit 0
)SH";

// A file that changes each time it is copied is covered only by a version
// an earlier folder holds; without one it is named, and the night fails.
// The clock is real here: a change is told from the run by its time.
TEST_F(BackupSet, AFileChangedWhileCopiedNeedsAnEarlierVersion) {
    fs::create_directories(root_ / "tools");
    std::ofstream(root_ / "tools/xcopy.exe") << kChangingStandIn;
    fs::permissions(root_ / "tools/xcopy.exe", fs::perms::owner_all);
    environment_["PATH"] = (root_ / "tools").string() + ":/usr/bin:/bin";
    environment_.erase("LD_PRELOAD");
    write("mail.pst", "version one", utc("2026-01-01 00:00:00"));
    write("notes.txt", "notes", utc("2026-01-01 00:00:00"));

    ProcessOutcome first = tavrix({"/n", "/d", "data", "fresh\\"});  // yesterday's folder
    EXPECT_EQ(first.status, 0) << first.err;

    // Written all night: each copy of it is torn.
    environment_["STANDIN_CHANGE"] = (source() / "mail.pst").string();
    ProcessOutcome covered = tavrix({"/d", "data", "fresh\\"});
    EXPECT_EQ(covered.status, 0) << covered.err;
    EXPECT_NE(covered.out.find("tavrix: 1 file(s) changed while they were copied; an earlier backup holds a version "
                               "of each\n"),
              std::string::npos)
        << covered.out << covered.err;

    ProcessOutcome none = tavrix({"/d", "data", "other\\"});
    EXPECT_EQ(none.status, 3);
    EXPECT_NE(none.err.find("tavrix: in no backup: data/mail.pst\n"), std::string::npos) << none.err;
}

}  // namespace
