// The backup set: the dated target folders of one source, together with
// their listings. After the night's copy and its check, one walk of the
// source finds every selected file whatever its date, and for each the
// folder that holds its version: tonight's, or an earlier one by the
// newest earlier listing. What no folder holds is copied into tonight's
// folder (the catch-up), and the night's listing is written, so that the
// set gives back the source as it stood at this run. The date switch is a
// shortcut, not a limit: unpacked, renamed and moved-in files, a missed
// night and the hours after an evening run all reach the set.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backup_check.h"
#include "file_tree.h"
#include "listing_format.h"
#include "listing_store.h"

namespace tavrix {

// Where a target folder stands: the folder that holds it, where its
// listing goes beside it, and its own name.
struct SetPlace {
    std::string shelf;
    std::string targetName;
};

// `targetFolder` in the tool's form (toolPath). Nothing where it has no
// folder above it to keep a listing in, or no name of its own.
std::optional<SetPlace> setPlaceOf(const std::string& targetFolder, PathStyle style);

// Opens the target folder the way the tool reaches it: the folder above it
// as written, and the target folder below that without following a link,
// which someone who can write beside it may have put there. A link there
// is missing, as is anything but a folder.
file_tree::OpenedFolder openTargetFolder(const std::string& targetFolder, PathStyle style);

struct SetPlan {
    CheckPlan check;     // the source, the selection and the target folder
    SetPlace place;
    // The source folder's full path, however the command wrote it: listings
    // of another source, or of another selection, are not used.
    std::string source;
    Moment runStarted = 0;
};

// A start of the copy tool for files the set lacks. `folder` is the
// relative path of a source folder (names joined by "/", empty for the
// source folder itself); `name` the file to copy, or empty for every file
// the selection takes there. `wholeTree` copies everything the command
// selects, subfolders too: the first night's full copy.
struct CatchUpStart {
    std::string folder;
    std::string name;
    bool wholeTree = false;
};

// What a start of the copy tool ended with: its status, and whether the
// run must stop there (Ctrl+C, a signal).
struct CatchUpEnd {
    int status = 0;
    bool stop = false;
};

using CatchUpRunner = std::function<CatchUpEnd(const CatchUpStart&)>;

// The newest listing of the same source in the shelf, by the run time it
// records, and what to say of the others.
struct EarlierListing {
    std::string name;    // empty when there is none to rely on
    Moment run = 0;
    std::vector<std::string> notices;  // a listing not trusted, a clock set back
};

EarlierListing findEarlierListing(const ListingShelf& shelf, const SetPlan& plan);

struct SetTally {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t links = 0;
    std::uint64_t filesTonight = 0;       // held by tonight's folder
    std::uint64_t filesEarlier = 0;       // held by earlier folders
    std::uint64_t earlierVersionKept = 0; // changed while copied; an earlier version stands for them
    int failedStartStatus = 0;            // the first status of a start that failed
    bool copied = false;                  // a start copied files (ended with 0)
    CheckTally problems;                  // files in no backup, entries that could not be read
    std::vector<std::pair<std::string, std::uint64_t>> goneFolders;  // earlier folders gone, and how many files they held
    // Earlier folders that stand but no longer hold the version of a file
    // the set relied on, and how many such files.
    std::vector<std::pair<std::string, std::uint64_t>> lostFiles;
    std::vector<std::string> notices;
    std::string listingError;  // why the listing could not be written
    bool stopped = false;      // a start was interrupted: no listing
    bool noSource = false;     // no source folder stands: nothing to keep
};

// Opens the shelf of the plan: nothing, with `error` set, where it cannot.
using ShelfOpener = std::function<std::unique_ptr<ListingShelf>(std::string& error)>;

// Walks the source once and writes the night's listing to the shelf,
// starting the copy tool through `catchUp` for what the set lacks. A
// shelf that cannot be opened holds no listing: the whole tree is copied
// (which makes it), and it is opened again.
SetTally walkBackupSet(const SetPlan& plan, const ShelfOpener& openShelf, const CatchUpRunner& catchUp);

// The lines that report the set: the summary on standard output, notices
// and problems on standard error. `targetShown` is the target folder as
// the echo line shows it.
CheckReport reportSet(const SetTally& tally, const std::string& targetShown);

// The run's status once the set is walked. A night where nothing had to be
// copied keeps the tool's 1.
int statusAfterSet(int status, const SetTally& tally);

}  // namespace tavrix
