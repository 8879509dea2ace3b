// The copy tool on the disks people back up to, each mounted by the test
// from an image of its own: ext4, XFS and btrfs; exFAT and NTFS through
// FUSE, as USB drives are; a FUSE file system that passes everything on, as
// a network mount does; tmpfs. One tree with the hard parts (owners other
// than root, setuid bits, a sparse file, non-ASCII names, names some disks
// refuse, two names that differ only in case) is copied in full and then
// in part, and checked file by file. A disk that cannot be mounted here is
// skipped, and says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "copytool_fixture.h"
#include "descriptor.h"
#include "file_copy.h"
#include "posix_process.h"
#include "temporary_name.h"

namespace {

namespace fs = std::filesystem;
using copytool_testing::CopyTool;
using testing_support::ProcessOutcome;
using testing_support::ProcessRequest;
using testing_support::RunningProcess;

struct Disk {
    const char* name;
    const char* needs;   // a program the disk needs, or nothing
    const char* mount;   // the command that mounts it at "$1", in the test folder
    bool foldsCase;      // two names that differ in case are one name
    bool refusesNames;   // : and ? cannot be in a name
    bool keepsOwners;
    long timeStep;       // nanoseconds: the steps the disk keeps times in
};

const Disk kDisks[] = {
    {"ext4", "mkfs.ext4", "truncate -s 64M ext4.img && mkfs.ext4 -q ext4.img && mount -o loop ext4.img \"$1\"",
     false, false, true, 1},
    {"XFS", "mkfs.xfs", "truncate -s 320M xfs.img && mkfs.xfs -q xfs.img && mount -o loop xfs.img \"$1\"", false,
     false, true, 1},
    {"btrfs", "mkfs.btrfs",
     "truncate -s 128M btrfs.img && mkfs.btrfs -q btrfs.img && mount -o loop btrfs.img \"$1\"", false, false, true,
     1},
    {"exFAT", "mount.exfat-fuse",
     "truncate -s 64M exfat.img && mkfs.exfat exfat.img && losetup -f exfat.img && "
     "mount.exfat-fuse $(losetup -j exfat.img -O NAME -n | head -n 1) \"$1\"",
     true, true, false, 2000000000},  // exfat-fuse keeps times in 2-second steps
    {"NTFS", "ntfs-3g", "truncate -s 64M ntfs.img && mkfs.ntfs -F -Q ntfs.img && ntfs-3g ntfs.img \"$1\"", false,
     false, false, 100},
    {"NTFS with Windows names", "ntfs-3g",
     "truncate -s 64M ntfsw.img && mkfs.ntfs -F -Q ntfsw.img && ntfs-3g -o windows_names ntfsw.img \"$1\"", false,
     true, false, 100},
    {"FUSE passing on to a folder", "bindfs", "mkdir -p backing && bindfs backing \"$1\"", false, false, true, 1},
    {"tmpfs", nullptr, "mount -t tmpfs -o size=64m tmpfs \"$1\"", false, false, true, 1},
};

void PrintTo(const Disk& disk, std::ostream* out) { *out << disk.name; }

class Disks : public CopyTool, public testing::WithParamInterface<Disk> {
protected:
    void TearDown() override {
        // Loop devices of FUSE disks outlive their mounts. They are found by
        // their image, so before it goes; one still in use is let go as soon
        // as its FUSE daemon ends.
        std::system(("losetup -j '" + (root_ / "exfat.img").string() + "' -O NAME -n 2>/dev/null | xargs -r losetup -d")
                        .c_str());
        CopyTool::TearDown();
    }

    // The tree, every file changed `daysAgo` days back.
    void writeTree() {
        writeFile("src/plain.txt", "plain");
        writeFile("src/Jürgen/日本.txt", "non-ASCII");
        writeFile("src/deep/er/still.txt", "deep");
        writeFile("src/owned.txt", "someone else's");
        writeFile("src/setuid.bin", "runs as its owner");
        writeFile("src/README.TXT", "upper");
        writeFile("src/Readme.txt", "mixed");
        writeFile("src/What?.txt", "a question");
        writeFile("src/col:on.txt", "a colon");
        std::ofstream sparse(root_ / "src/sparse.bin", std::ios::binary);
        sparse.seekp(4 << 20);
        sparse << "the end of a sparse file";
        sparse.close();
        for (const char* name : {"src/owned.txt", "src/setuid.bin"}) ASSERT_EQ(chown((root_ / name).c_str(), 1000, 1000), 0);
        fs::permissions(root_ / "src/setuid.bin", static_cast<fs::perms>(04755));
    }

    // Every file below `folder`, by its path below it.
    std::map<std::string, fs::path> filesBelow(const fs::path& folder) const {
        std::map<std::string, fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = entry.path();
        }
        return files;
    }
};

std::set<std::string> linesOf(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.insert(line);
    return lines;
}

TEST_P(Disks, FullAndIncrementalCopiesHoldWhatTheDiskCanHold) {
    const Disk& disk = GetParam();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount " << disk.name;
    if (disk.needs != nullptr && std::system(("command -v " + std::string(disk.needs) + " >/dev/null").c_str()) != 0) {
        GTEST_SKIP() << disk.name << " needs " << disk.needs;
    }
    std::string problem = mountWith("disk", disk.mount);
    if (!problem.empty()) GTEST_SKIP() << disk.name << ": " << problem;
    writeTree();

    ProcessOutcome full = run({"src", "disk/bk/", "/s", "/c", "/y"});
    std::set<std::string> said = linesOf(full.err);
    std::map<std::string, fs::path> copied = filesBelow(root_ / "disk/bk");

    // What the disk refuses is reported with its name and why; the rest is
    // copied whole, with its time to the disk's step.
    std::set<std::string> expectedSaid;
    std::set<std::string> missing;
    if (disk.refusesNames) {
        for (const char* name : {"What?.txt", "col:on.txt"}) {
            missing.insert(name);
            bool reported = false;
            for (const std::string& line : said) {
                reported |= line.rfind(std::string("xcopy.exe: src/") + name + ": the target's file system cannot hold the name ", 0) == 0;
            }
            EXPECT_TRUE(reported) << name << " not reported: " << full.err;
        }
    }
    if (disk.foldsCase) {
        // Whichever came second is refused, never put over the first.
        std::string second = copied.count("README.TXT") ? "Readme.txt" : "README.TXT";
        std::string first = second == "README.TXT" ? "Readme.txt" : "README.TXT";
        missing.insert(second);
        EXPECT_EQ(said.count("xcopy.exe: src/" + second + ": not copied: the target's file system cannot tell its name from " +
                             first + ", copied into the same folder"),
                  1u)
            << full.err;
        // On such a disk, a name found by either case is the same file.
        EXPECT_EQ(contents("disk/bk/" + first), contents("src/" + first));
    }
    // Said once for the run, not once for each file.
    std::size_t ownerLines = 0;
    for (const std::string& line : said) ownerLines += line.find("keeps no owners") != std::string::npos;
    EXPECT_EQ(ownerLines, disk.keepsOwners ? 0u : 1u) << full.err;
    // Where the disk gives every copy its own mode, wider than the source's.
    std::size_t permissionLines = 0;
    for (const std::string& line : said) {
        permissionLines += line.rfind("xcopy.exe: the target's file system keeps no permissions: the copies are open "
                                      "to more users than their sources (first seen on src/", 0) == 0;
    }
    EXPECT_EQ(permissionLines, disk.keepsOwners ? 0u : 1u) << full.err;
    EXPECT_EQ(said.size(), missing.size() + ownerLines + permissionLines) << full.err;
    EXPECT_EQ(full.status, missing.empty() ? 0 : 5) << full.err;
    for (const auto& [path, source] : filesBelow(root_ / "src")) {
        SCOPED_TRACE(path);
        if (missing.count(path) != 0) continue;
        if (disk.foldsCase && (path == "README.TXT" || path == "Readme.txt")) continue;
        ASSERT_EQ(copied.count(path), 1u) << full.err;
        EXPECT_EQ(testing_support::readWholeFile(copied[path]), testing_support::readWholeFile(source));
        auto apart = std::chrono::duration_cast<std::chrono::nanoseconds>(fs::last_write_time(source) -
                                                                          fs::last_write_time(copied[path]));
        EXPECT_LT(std::abs(apart.count()), disk.timeStep);
        struct stat original, copy;
        ASSERT_EQ(stat(source.c_str(), &original), 0);
        ASSERT_EQ(stat(copied[path].c_str(), &copy), 0);
        if (disk.keepsOwners) {
            EXPECT_EQ(copy.st_uid, original.st_uid);
            EXPECT_EQ(copy.st_mode & 07777, original.st_mode & 07777);
        } else {
            EXPECT_EQ(copy.st_mode & (S_ISUID | S_ISGID), 0u);
        }
    }

    // The next night: only what changed since the date is copied again,
    // over the copies of the night before, times rounded or not.
    std::time_t yesterday = std::time(nullptr) - 36 * 3600;
    for (const auto& [path, source] : filesBelow(root_ / "src")) setModified("src/" + path, yesterday);
    writeFile("src/deep/er/still.txt", "changed today");
    writeFile("src/new.txt", "new today");
    ProcessOutcome next =
        run({"src", "disk/bk/", copytool_testing::dateSwitch(std::time(nullptr), "/d:%m-%d-%Y"), "/s", "/c", "/y"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(linesOf(next.out), (std::set<std::string>{"src/new.txt", "src/deep/er/still.txt", "2 File(s) copied"}))
        << next.err;
    EXPECT_EQ(contents("disk/bk/deep/er/still.txt"), "changed today");
}

// A run killed outright (SIGKILL) leaves tonight's folders as the copy made
// them, open to the tool alone, and on a disk without unnamed files its
// temporary; the next run into the same destination, into another dated
// folder, finishes them: the folders take their modes, the temporary goes.
TEST_F(CopyTool, KilledRunsFoldersAreFinishedByTheNextRunBesideThem) {
    struct Case {
        const char* disk;
        const char* mount;  // none for the test folder's own disk
        bool keepsModes;
    };
    const Case cases[] = {{"this disk", nullptr, true}, {"exFAT", kDisks[3].mount, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disk);
        std::string place = "here";
        if (c.mount != nullptr) {
            if (std::system("command -v mount.exfat-fuse >/dev/null") != 0) continue;
            std::string problem = mountWith("disk", c.mount);
            if (!problem.empty()) continue;
            place = "disk";
        }
        fs::create_directories(root_ / place / "dst");
        writeFile("src/work/big.bin", std::string(32 << 20, 'b'));
        ASSERT_EQ(chmod((root_ / "src/work").c_str(), 0750), 0);
        ASSERT_EQ(chmod((root_ / "src").c_str(), 0755), 0);

        RunningProcess killed(request({"src", place + "/dst/261212/", "/s", "/y"}));
        ASSERT_TRUE(testing_support::stopOnceWritingBelow(killed.pid(), (root_ / place / "dst/261212").string()));
        kill(killed.pid(), SIGKILL);
        killed.finish();
        ASSERT_TRUE(fs::exists(root_ / place / "dst/261212/work"));

        writeFile("tonight/new.txt", "new");
        ProcessOutcome next = run({"tonight", place + "/dst/261213/", "/s", "/y"});
        EXPECT_EQ(next.status, 0) << next.err;
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(root_ / place / "dst")) {
            std::string name = entry.path().filename();
            if (name.rfind(".xcopy-", 0) == 0) left.push_back(name);
        }
        EXPECT_EQ(left, std::vector<std::string>{});
        if (c.keepsModes) {
            struct stat folder;
            ASSERT_EQ(stat((root_ / place / "dst/261212").c_str(), &folder), 0);
            EXPECT_EQ(folder.st_mode & 07777, 0755u);
            ASSERT_EQ(stat((root_ / place / "dst/261212/work").c_str(), &folder), 0);
            EXPECT_EQ(folder.st_mode & 07777, 0750u);
        }
        fs::remove_all(root_ / "src");
        fs::remove_all(root_ / "tonight");
    }
}

// A copy waiting under a temporary name (a disk without unnamed files) is
// removed when it is dropped, whoever closed its folder first.
TEST_F(CopyTool, AWaitingTemporaryGoesWhateverClosesFirst) {
    if (std::system("command -v mount.exfat-fuse >/dev/null") != 0) GTEST_SKIP() << "needs mount.exfat-fuse";
    std::string problem = mountWith("disk", kDisks[3].mount);
    if (!problem.empty()) GTEST_SKIP() << problem;
    fs::create_directories(root_ / "disk/folder");
    {
        copytool::PartialFile waiting;
        {
            tree_walk::Descriptor folder(open((root_ / "disk/folder").c_str(), O_RDONLY | O_DIRECTORY));
            struct stat status;
            ASSERT_EQ(fstat(folder.get(), &status), 0);
            ASSERT_TRUE(waiting.create(folder.get(), status.st_dev, 0600)) << std::strerror(errno);
        }
        EXPECT_FALSE(fs::is_empty(root_ / "disk/folder"));
    }
    EXPECT_TRUE(fs::is_empty(root_ / "disk/folder"));
}

// A disk that refuses to change modes: the folders the copy made stay open
// to it alone, and the run says so and fails, where it used to end 0.
TEST_F(CopyTool, AFolderThatCannotTakeItsModeFailsTheRun) {
    if (std::system("command -v bindfs >/dev/null") != 0) GTEST_SKIP() << "needs bindfs";
    fs::create_directories(root_ / "plain");
    std::string problem = mountWith("disk", "bindfs --chmod-deny plain \"$1\"");
    if (!problem.empty()) GTEST_SKIP() << problem;
    writeFile("src/sub/a.txt", "a");
    ASSERT_EQ(chmod((root_ / "src/sub").c_str(), 0755), 0);
    ASSERT_EQ(chmod((root_ / "src/sub/a.txt").c_str(), 0644), 0);

    ProcessOutcome outcome = run({"src", "disk/bk/", "/s", "/y"});
    EXPECT_EQ(outcome.status, 5);
    EXPECT_NE(outcome.err.find("xcopy.exe: cannot give the folder disk/bk/sub its mode: "), std::string::npos)
        << outcome.err;
    EXPECT_EQ(contents("disk/bk/sub/a.txt"), "a");
}

// On exFAT, names are one where the disk's own rule folds them: two
// spellings of a folder, and letters beyond ASCII. Of each pair, the second
// copied is refused, never put over the first, and the run fails; the
// disk stays mounted.
TEST_F(CopyTool, CaseCollisionsAcrossFoldersAndBeyondAsciiAreRefused) {
    const Disk& exfat = kDisks[3];
    if (std::system("command -v mount.exfat-fuse >/dev/null") != 0) GTEST_SKIP() << "needs mount.exfat-fuse";
    std::string problem = mountWith("disk", exfat.mount);
    if (!problem.empty()) GTEST_SKIP() << problem;
    writeFile("src/Docs/a.txt", "Docs");
    writeFile("src/DOCS/a.txt", "DOCS");
    writeFile("src/\xc3\x84pfel.txt", "upper");  // Äpfel.txt
    writeFile("src/\xc3\xa4pfel.txt", "lower");  // äpfel.txt

    ProcessOutcome outcome = run({"src", "disk/bk/", "/s", "/y", "/c"});
    EXPECT_EQ(outcome.status, 5) << outcome.err;
    std::set<std::string> said = linesOf(outcome.err);
    std::size_t folderLines = 0;
    std::size_t nameLines = 0;
    for (const std::string& line : said) {
        folderLines += line.find(": not copied: the target's file system cannot tell its folder from another "
                                 "spelling of it, into which a file of this name was copied") != std::string::npos;
        nameLines += line.find("pfel.txt: not copied: the target's file system cannot tell its name from ") !=
                     std::string::npos;
    }
    EXPECT_EQ(folderLines, 1u) << outcome.err;
    EXPECT_EQ(nameLines, 1u) << outcome.err;
    // The first of each pair stands whole, as the disk keeps it.
    std::set<std::string> kept;
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "disk/bk")) {
        if (entry.is_regular_file()) kept.insert(testing_support::readWholeFile(entry.path()));
    }
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept.count("Docs") + kept.count("DOCS"), 1u);
    EXPECT_EQ(kept.count("upper") + kept.count("lower"), 1u);
}

// On exFAT through FUSE, one folder reached under two spellings is two
// inodes, and a lock taken through one is not seen through the other: the
// run's own live temporary, in `Docs`, must not be taken for a dead run's
// when the run cleans up `DOCS`. (Removing it under exfat-fuse aborts the
// daemon, and the disk drops out for every program.) A dead run's goes.
TEST_F(CopyTool, OwnTemporaryIsNeverTakenForADeadRunsUnderAnotherSpelling) {
    const Disk& exfat = kDisks[3];
    if (std::system("command -v mount.exfat-fuse >/dev/null") != 0) GTEST_SKIP() << "needs mount.exfat-fuse";
    std::string problem = mountWith("disk", exfat.mount);
    if (!problem.empty()) GTEST_SKIP() << problem;
    fs::create_directories(root_ / "disk/Docs");
    std::ofstream(root_ / "disk/Docs/.xcopy-partial-00000000000dead0") << "a dead run's";
    tree_walk::Descriptor docs(open((root_ / "disk/Docs").c_str(), O_RDONLY | O_DIRECTORY));
    struct stat folder;
    ASSERT_EQ(fstat(docs.get(), &folder), 0);
    copytool::PartialFile own;
    ASSERT_TRUE(own.create(docs.get(), folder.st_dev, 0600)) << std::strerror(errno);

    tree_walk::Descriptor otherSpelling(open((root_ / "disk/DOCS").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(otherSpelling.valid());
    copytool::removeDeadTemporaries(otherSpelling.get());

    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(root_ / "disk/Docs")) left.insert(entry.path().filename());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(*left.begin(), ".xcopy-partial-00000000000dead0");
    EXPECT_EQ(left.begin()->rfind(".xcopy-partial-", 0), 0u);
}

// A file larger than the disk can hold (FAT32 holds 4 GiB at most; here a
// limit on file sizes stands for it): reported as such, the run fails, and
// nothing of it is left behind; the rest is copied.
TEST_F(CopyTool, AFileTooLargeForTheTargetIsReported) {
    writeFile("src/big.bin", std::string(256 << 10, 'b'));
    writeFile("src/small.txt", "small");
    ProcessRequest limited = request({"src", "dst/", "/c", "/y"});
    limited.command.insert(limited.command.begin(), {"/usr/bin/prlimit", "--fsize=65536"});
    ProcessOutcome outcome = testing_support::runProcess(limited);
    EXPECT_EQ(outcome.status, 5);
    EXPECT_NE(outcome.err.find("xcopy.exe: src/big.bin: "), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(": the target's file system cannot hold a file this large (File too large)\n"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(entriesBelow("dst"), std::set<std::string>{"small.txt"});
}

INSTANTIATE_TEST_SUITE_P(Table, Disks, testing::ValuesIn(kDisks), [](const testing::TestParamInfo<Disk>& info) {
    std::string name;
    for (const char* at = info.param.name; *at != '\0'; ++at) {
        if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
    }
    return name;
});

}  // namespace
