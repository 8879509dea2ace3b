// The check that follows the copy tool's success: which files of the
// source the tool had to copy, and whether the target folder holds each of
// them as it is in the source. A copy tool may end with 0 after skipping
// files; tavrix ends with 0 only when the backup is whole. The rules are
// here; the walk over the file system is in backup_walk.h.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "copy_command.h"
#include "path_style.h"

namespace tavrix {

// A moment, in nanoseconds since 1970-01-01 UTC.
using Moment = std::int64_t;
constexpr Moment kSecond = 1'000'000'000;

// The clock, read now.
Moment momentNow();

// What the check walks and where it looks, read from the copy command as
// the copy tool reads it.
struct CheckPlan {
    std::string sourceFolder;  // the folder the tool copies from
    std::string sourceShown;   // that folder in messages; empty where the source names no folder
    std::optional<std::string> namePattern;  // none selects every file
    bool subfolders = false;                 // /s
    std::string targetFolder;                // the folder the tool copies into
    Moment changedSince = 0;                 // files last written before this are not selected
    PathStyle style = PathStyle::Posix;
};

// `sourceKind` is what stands at the source as the tool reads it;
// `dayStart` the first moment of the date switch's day.
CheckPlan planBackupCheck(const CopyCommand& command, std::time_t dayStart, EntryKind sourceKind, PathStyle style);

// A path below the source folder, as messages show it.
std::string shownSourcePath(const CheckPlan& plan, const std::string& relativePath);

// What the platform reads of a file.
struct FileFacts {
    std::uint64_t size = 0;
    Moment modified = 0;  // last write
    // The last change of any kind: on POSIX the status change time, which a
    // write, a rename or a new time all move; on Windows the later of the
    // last write and the creation (a file copied in keeps its last write).
    Moment changed = 0;
    // Which file this is, where the platform tells (device and inode on
    // POSIX); 0 elsewhere.
    std::uint64_t device = 0;
    std::uint64_t identity = 0;
    // POSIX: the permission bits (07777); Windows: the read-only, hidden,
    // system and archive attributes.
    std::uint32_t mode = 0;
};

// A file looked up by its path.
struct FileLookup {
    enum class Result { File, Missing, NotAFile, Failed };
    Result result = Result::Missing;
    FileFacts facts;    // for a file
    std::string error;  // for a failure: why
};

// Whether the date switch selects a file.
bool selectedByDate(const FileFacts& source, const CheckPlan& plan);

// Whether a file changed after the tool started, so that what the tool
// copied cannot be told right or wrong. A change time after `now` is a
// wrong clock, not a change.
bool changedDuringRun(const FileFacts& source, Moment toolStarted, Moment now);

enum class Verdict { InBackup, NotInBackup, Differs, CannotCheck };

// The target's file is the source's when it is a regular file of the same
// size, last written within 2 seconds of it: FAT keeps times in 2-second
// steps.
Verdict compareWithBackup(const FileFacts& source, const FileLookup& target);

struct Problem {
    Verdict verdict = Verdict::NotInBackup;
    std::string path;    // as shown
    std::string detail;  // for CannotCheck: why
};

// The problems shown one by one; the rest are counted.
constexpr std::size_t kShownProblems = 20;

// What the check found. Each thread keeps one; they are merged at the end.
// The problems shown are the first by path, so the report does not depend
// on which thread found what.
struct CheckTally {
    std::uint64_t filesInBackup = 0;
    std::uint64_t bytesInBackup = 0;
    std::uint64_t changedDuringRun = 0;  // changed or vanished while the tool ran; not checked
    std::uint64_t problemCount = 0;
    std::vector<Problem> shownProblems;  // sorted by path, at most kShownProblems
};

void addInBackup(CheckTally& tally, std::uint64_t size);
void addProblem(CheckTally& tally, Problem problem);
void mergeTally(CheckTally& into, const CheckTally& from);

// The lines that say what the check found: for a whole backup one line on
// standard output; for a shortfall a line per problem shown, the count of
// the rest and a closing line, on standard error. `targetShown` is the
// target folder as the echo line shows it.
struct CheckReport {
    std::string output;
    std::string errors;
};
CheckReport reportCheck(const CheckTally& tally, const std::string& targetShown);

// Only a tool that ended with 0 (copied) or 1 (nothing to copy) claims a
// backup to check.
bool checkFollows(int toolStatus);

// The run's status after the check: kStatusBackupIncomplete where the
// backup falls short, else the tool's own.
int statusAfterCheck(int toolStatus, const CheckTally& tally);

// Text for a message line, as shownText() writes it: no name can split the
// line, rewrite the screen or reverse its text.
std::string visibleText(std::string_view text);

}  // namespace tavrix
