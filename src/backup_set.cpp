/*
 * Walks the source tree once and writes tonight's listing, with a record for each folder, file and
 * link. Each file record names the dated folder (holder) that has its version. Tonight's target
 * folder holds a file when its copy matches. Otherwise the earlier folder named by the newest
 * matching earlier listing holds it, if that folder still has the same version. Files that neither
 * holds are copied through the CatchUpRunner and looked at again. The earlier listing is read in
 * step with the walk, so both must go in the same sorted, depth-first order. reportSet and
 * statusAfterSet turn the resulting SetTally into messages and an exit status.
 */
#include "backup_set.h"

#include <algorithm>
#include <map>
#include <memory>

#include "exit_status.h"
#include "file_tree.h"
#include "folder_cursor.h"

namespace tavrix {

namespace {

bool isSeparator(char c, PathStyle style) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

// An earlier listing read alongside the walk: both go in walk order.
class EarlierRecords {
public:
    explicit EarlierRecords(std::unique_ptr<ListingReader> reader) : records_(std::move(reader)) {}

    // The record of this kind at this path, if the listing has one.
    const ListingRecord* find(RecordKind kind, const std::string& path) {
        // Records before the requested one are passed over and never seen again, so calls must
        // come in walk order. A path the listing lacks leaves the stream at the next later record.
        const ListingRecord* record = records_.current();
        while (record && comesBefore(record->kind, record->path, kind, path)) {
            records_.advance();
            record = records_.current();
        }
        // Only an exact match of kind and path counts, so a file that has since become a link is
        // not matched.
        return record && record->kind == kind && record->path == path ? record : nullptr;
    }

private:
    RecordStream records_;
};

// The root's path is empty, so its children get bare names such as a.txt, and files below them get
// names such as docs/a.txt.
std::string joinedPath(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + '/' + name;
}

struct FileItem {
    file_tree::Entry entry;
    std::optional<ListingRecord> earlier;  // its record in the earlier listing
    std::optional<ListingRecord> record;   // what tonight's listing says of it, once known
};

class SetWalk {
public:
    SetWalk(const SetPlan& plan, const CatchUpRunner& catchUp, SetTally& tally, bool copyWholeTreeFirst)
        : plan_(plan), catchUp_(catchUp), tally_(tally), copyWholeTreeFirst_(copyWholeTreeFirst) {}

    // `write` takes each record's line.
    void run(std::unique_ptr<EarlierRecords> earlier, const std::function<void(const std::string&)>& write) {
        // The write function is kept by pointer, so it must outlive this call.
        earlier_ = std::move(earlier);
        writeLine_ = &write;
        file_tree::OpenedFolder source = file_tree::openFolder(plan_.check.sourceFolder);
        if (!source.folder) {
            // No source folder: the tool that claimed a copy found nothing.
            if (!source.missing) addProblem(tally_.problems, {Verdict::CannotCheck, shown(""), source.error});
            return;
        }
        const std::size_t keptOpen = file_tree::foldersKeptOpen(1);
        sourceCursor_ = std::make_unique<FolderCursor>(source.folder, keptOpen);
        openTarget(keptOpen);
        // This is a stack of folders to walk, each with its path. Subfolders are pushed in reverse
        // sorted order so they come off in sorted order. This gives the sorted depth-first order
        // that the listing, EarlierRecords and the restore's folder stack all depend on.
        std::vector<std::pair<std::shared_ptr<WalkNode>, std::string>> toWalk;
        toWalk.emplace_back(std::make_shared<WalkNode>(), "");
        // A stop requested by the catch-up ends the walk.
        while (!toWalk.empty() && !tally_.stopped) {
            auto [node, path] = std::move(toWalk.back());
            toWalk.pop_back();
            std::vector<std::string> subfolders = walkFolder(node, path);
            for (auto name = subfolders.rbegin(); name != subfolders.rend(); ++name) {
                auto child = std::make_shared<WalkNode>();
                child->parent = node;
                child->name = *name;
                // The root has depth 0, and each level below adds one.
                child->depth = node->depth + 1;
                toWalk.emplace_back(std::move(child), joinedPath(path, *name));
            }
        }
    }

private:
    void openTarget(std::size_t keptOpen) {
        file_tree::OpenedFolder target = openTargetFolder(plan_.check.targetFolder, plan_.check.style);
        if (target.folder) targetCursor_ = std::make_unique<FolderCursor>(target.folder, keptOpen);
    }

    std::string shown(const std::string& path) const { return shownSourcePath(plan_.check, path); }

    bool start(const CatchUpStart& what) {
        // Status 0 means the tool copied something. The first status other than 0 or 1 is kept as
        // the run's status. The function returns false once a stop is requested.
        CatchUpEnd end = catchUp_(what);
        if (end.stop) tally_.stopped = true;
        if (end.status == 0) tally_.copied = true;
        if (end.status != 0 && end.status != 1 && tally_.failedStartStatus == 0) tally_.failedStartStatus = end.status;
        return !end.stop;
    }

    // The folder of tonight's target that `node` stands for, where it exists.
    std::shared_ptr<file_tree::Folder> targetFolderOf(const std::shared_ptr<WalkNode>& node) {
        // This is null when the target could not be opened or has no folder for this node.
        return targetCursor_ ? targetCursor_->reach(node, false).folder : nullptr;
    }

    static FileLookup lookUpIn(const std::shared_ptr<file_tree::Folder>& folder, const std::string& name) {
        // A default FileLookup is Missing, so a file under an absent folder counts as not in the
        // backup.
        return folder ? file_tree::lookUp(*folder, name) : FileLookup{};
    }

    // Where an earlier folder stands in the walk: its own place, as
    // tonight's folder has; none where it is gone (or is not a folder).
    FolderCursor* holderCursor(const std::string& holder) {
        // Each holder is opened once and kept, including as a null cursor when it is gone. A
        // missing dated folder is therefore tried only once.
        auto found = holderCursors_.find(holder);
        if (found != holderCursors_.end()) return found->second.get();
        std::unique_ptr<FolderCursor> cursor;
        // The shelf is opened on first need only.
        if (!shelfTree_) shelfTree_ = file_tree::openFolder(plan_.place.shelf).folder;
        // Not through a link, and only a folder.
        if (shelfTree_) {
            file_tree::OpenedFolder dated = file_tree::openSubfolder(*shelfTree_, holder);
            if (dated.folder) cursor = std::make_unique<FolderCursor>(dated.folder, 2);
        }
        return holderCursors_.emplace(holder, std::move(cursor)).first->second.get();
    }

    enum class Held { Yes, FolderGone, FileLost };

    // Whether the earlier folder that `record` names still holds that
    // version of the file `name` of the folder `node`.
    Held heldBy(const ListingRecord& record, const std::shared_ptr<WalkNode>& node, const std::string& name) {
        FolderCursor* cursor = holderCursor(record.holder);
        if (!cursor) return Held::FolderGone;
        // Each earlier folder is reached once for the folder being walked.
        if (heldFoldersNode_ != node) {
            // The cache of reached folders serves one walked folder. Moving to another folder
            // empties it.
            heldFolders_.clear();
            heldFoldersNode_ = node;
        }
        auto found = heldFolders_.find(record.holder);
        if (found == heldFolders_.end()) {
            // reach may give null where the dated folder lacks this subfolder. That null is
            // cached, and the lookup then finds the file lost.
            found = heldFolders_.emplace(record.holder, cursor->reach(node, false).folder).first;
        }
        // The earlier record's size and time stand for the version, compared with the same
        // 2-second tolerance as tonight's copies.
        FileFacts version;
        version.size = record.size;
        version.modified = record.modified;
        FileLookup kept = lookUpIn(found->second, name);
        return compareWithBackup(version, kept) == Verdict::InBackup ? Held::Yes : Held::FileLost;
    }

    static void count(std::vector<std::pair<std::string, std::uint64_t>>& folders, const std::string& name) {
        // Keeps one entry per holder name, in the order first met, with a count of files.
        auto found = std::find_if(folders.begin(), folders.end(), [&](const auto& folder) { return folder.first == name; });
        if (found == folders.end()) folders.emplace_back(name, 1);
        else ++found->second;
    }

    // Whether an earlier folder holds this version of the file. One that no
    // longer does is counted: the set relied on it.
    bool heldEarlier(const FileItem& item, const std::shared_ptr<WalkNode>& node, const FileFacts& facts) {
        const std::optional<ListingRecord>& earlier = item.earlier;
        // Only an unchanged file may rely on an earlier folder. Its size and time must equal the
        // earlier record exactly, unlike the tolerance used against a copy.
        if (!earlier || earlier->size != facts.size || earlier->modified != facts.modified) return false;
        if (earlier->holder == plan_.place.targetName) return false;  // tonight's folder was looked at
        switch (heldBy(*earlier, node, item.entry.name)) {
            case Held::Yes: return true;
            case Held::FolderGone: count(tally_.goneFolders, earlier->holder); return false;
            case Held::FileLost: count(tally_.lostFiles, earlier->holder); return false;
        }
        return false;
    }

    ListingRecord recordOf(const std::string& path, const FileFacts& facts, const std::string& holder) {
        ListingRecord record;
        record.kind = RecordKind::File;
        record.size = facts.size;
        record.modified = facts.modified;
        record.mode = facts.mode;
        record.holder = holder;
        record.path = path;
        return record;
    }

    void write(const ListingRecord& record) {
        (*writeLine_)(recordLine(record, plan_.check.style == PathStyle::Windows));
    }

    // Reads a folder, writes its records and those of its files and links,
    // catching up what the set lacks; returns its subfolders by name.
    std::vector<std::string> walkFolder(const std::shared_ptr<WalkNode>& node, const std::string& path) {
        std::vector<std::string> subfolders;
        file_tree::OpenedFolder folder = sourceCursor_->reach(node, false);
        if (!folder.folder) {
            // A folder that vanished is no longer part of the source.
            if (!folder.missing) addProblem(tally_.problems, {Verdict::CannotCheck, shown(path), folder.error});
            return subfolders;
        }
        // The folder's identity is stored so a link loop can be caught. Where links are followed,
        // a folder equal to one of its ancestors is not walked again.
        node->identity = folder.folder->identity();
        node->identified = true;
        if (file_tree::kFollowsLinks) {
            for (const WalkNode* above = node->parent.get(); above != nullptr; above = above->parent.get()) {
                if (above->identified && above->identity == node->identity) return subfolders;
            }
        }
        std::vector<FileItem> files;
        file_tree::Selection selection{plan_.check.namePattern, plan_.check.subfolders, std::nullopt, true};
        std::string error = file_tree::forEachEntry(*folder.folder, selection, [&](const file_tree::Entry& entry) {
            if (entry.isFolder) subfolders.push_back(entry.name);
            else files.push_back({entry, std::nullopt, std::nullopt});
            return true;
        });
        // A read error is reported, but the entries read before it are still used.
        if (!error.empty()) addProblem(tally_.problems, {Verdict::CannotCheck, shown(path), error});
        // Sorting gives the name order that this listing and the earlier one share.
        std::sort(subfolders.begin(), subfolders.end());
        std::sort(files.begin(), files.end(),
                  [](const FileItem& a, const FileItem& b) { return a.entry.name < b.entry.name; });

        // The root, at depth 0, gets no folder record, so every record path is relative to it.
        if (node->depth > 0) {
            ++tally_.folders;
            FileFacts facts = folder.folder->facts();
            ListingRecord record;
            record.kind = RecordKind::Folder;
            record.modified = facts.modified;
            record.mode = facts.mode;
            record.path = path;
            write(record);
        }

        // Holds indexes into files for the files that neither tonight's folder nor an earlier
        // folder holds.
        std::vector<std::size_t> missing;
        // The target folder is reached only when there are files to compare against it.
        const std::shared_ptr<file_tree::Folder> target = files.empty() ? nullptr : targetFolderOf(node);
        for (std::size_t index = 0; index < files.size(); ++index) {
            FileItem& item = files[index];
            const file_tree::Entry& entry = item.entry;
            std::string filePath = joinedPath(path, entry.name);
            RecordKind kind = entry.isLink ? RecordKind::Link : RecordKind::File;
            if (earlier_) {
                // The earlier record is looked up for each file in walk order, as find requires.
                if (const ListingRecord* earlier = earlier_->find(kind, filePath)) item.earlier = *earlier;
            }
            // An entry that could not be read becomes CannotCheck and gets no record.
            if (!entry.error.empty()) {
                addProblem(tally_.problems, {Verdict::CannotCheck, shown(filePath), entry.error});
            } else if (entry.isLink) {
                ListingRecord record;
                record.kind = RecordKind::Link;
                record.modified = entry.facts.modified;
                record.mode = entry.facts.mode;
                record.path = filePath;
                record.linkTarget = entry.linkTarget;
                item.record = record;
            } else if (compareWithBackup(entry.facts, lookUpIn(target, entry.name)) == Verdict::InBackup) {
                item.record = recordOf(filePath, entry.facts, plan_.place.targetName);
            } else if (heldEarlier(item, node, entry.facts)) {
                item.record = recordOf(filePath, entry.facts, item.earlier->holder);
            } else {
                missing.push_back(index);
            }
        }
        if (!missing.empty()) catchUp(node, path, folder.folder, files, missing);
        // After a stop, this folder's records are not written and none of its subfolders are
        // walked.
        if (tally_.stopped) return {};

        // Records are written after catching up, in file-name order. Files that stayed missing or
        // unreadable have no record and are left out of the listing.
        for (const FileItem& item : files) {
            if (!item.record) continue;
            write(*item.record);
            if (item.record->kind == RecordKind::Link) {
                ++tally_.links;
                continue;
            }
            ++tally_.files;
            if (item.record->holder == plan_.place.targetName) ++tally_.filesTonight;
            else ++tally_.filesEarlier;
        }
        return subfolders;
    }

    // Copies the files at `missing` into tonight's folder: all of the
    // folder's files in one start where most of them are missing, else each
    // on its own; on a first night the whole tree first.
    void catchUp(const std::shared_ptr<WalkNode>& node, const std::string& path,
                 const std::shared_ptr<file_tree::Folder>& folder, std::vector<FileItem>& files,
                 std::vector<std::size_t> missing) {
        // With no earlier listing, the first missing file starts a copy of the whole tree. The
        // files are then looked at again without a final judgement, and only those still lacking
        // go on to the starts below.
        if (copyWholeTreeFirst_) {
            copyWholeTreeFirst_ = false;
            const Moment started = momentNow();
            if (!start({"", "", true})) return;
            missing = lookAgain(node, path, *folder, files, missing, started, false);
            if (missing.empty()) return;
        }
        // Links are left out of the count, since they are never copied.
        std::size_t fileCount = static_cast<std::size_t>(
            std::count_if(files.begin(), files.end(), [](const FileItem& item) { return !item.entry.isLink; }));
        const Moment started = momentNow();
        // More than half missing starts one copy of the folder; otherwise each file gets its own
        // start. For example, 3 missing out of 5 give one folder start, and 2 out of 5 give two
        // file starts.
        if (2 * missing.size() > fileCount) {
            if (!start({path, "", false})) return;
        } else {
            for (std::size_t index : missing) {
                if (!start({path, files[index].entry.name, false})) return;
            }
        }
        // started was read before the starts, so changedDuringRun sees any change made while the
        // tool ran.
        lookAgain(node, path, *folder, files, missing, started, true);
    }

    // Looks for the files at `missing` again once the tool has copied
    // them, and returns those tonight's folder still lacks. With `last`,
    // no start follows: a file that changed while it was copied stands by
    // an earlier version, where a folder holds one; others are problems.
    std::vector<std::size_t> lookAgain(const std::shared_ptr<WalkNode>& node, const std::string& path,
                                       const file_tree::Folder& folder, std::vector<FileItem>& files,
                                       const std::vector<std::size_t>& missing, Moment started, bool last) {
        // The target may not exist before the first copy, so it is opened now if it is not open
        // yet.
        if (!targetCursor_) openTarget(file_tree::foldersKeptOpen(1));
        const std::shared_ptr<file_tree::Folder> target = targetFolderOf(node);
        const Moment now = momentNow();
        std::vector<std::size_t> left;
        for (std::size_t index : missing) {
            FileItem& item = files[index];
            std::string filePath = joinedPath(path, item.entry.name);
            FileLookup source = file_tree::lookUp(folder, item.entry.name);
            if (source.result == FileLookup::Result::Missing || source.result == FileLookup::Result::NotAFile) {
                continue;  // gone from the source meanwhile
            }
            if (source.result == FileLookup::Result::Failed) {
                addProblem(tally_.problems, {Verdict::CannotCheck, shown(filePath), source.error});
                continue;
            }
            FileLookup copy = lookUpIn(target, item.entry.name);
            Verdict verdict = compareWithBackup(source.facts, copy);
            if (verdict == Verdict::InBackup) {
                item.record = recordOf(filePath, source.facts, plan_.place.targetName);
            } else if (!last) {
                left.push_back(index);
            } else if (changedDuringRun(source.facts, started, now) && item.earlier &&
                       item.earlier->kind == RecordKind::File && item.earlier->holder != plan_.place.targetName &&
                       heldBy(*item.earlier, node, item.entry.name) == Held::Yes) {
                // Changed while it was copied: the version an earlier
                // folder holds stands for it until one is copied whole.
                item.record = *item.earlier;
                // Such files are counted and reported as kept from an earlier version, not as
                // problems.
                ++tally_.earlierVersionKept;
            } else {
                // Every verdict except CannotCheck is shown as in no backup. copy.error is empty
                // unless the lookup failed.
                Verdict shownAs = verdict == Verdict::CannotCheck ? Verdict::CannotCheck : Verdict::NotInBackup;
                addProblem(tally_.problems, {shownAs, shown(filePath), copy.error});
            }
        }
        return left;
    }

    const SetPlan& plan_;
    const CatchUpRunner& catchUp_;
    SetTally& tally_;
    std::unique_ptr<EarlierRecords> earlier_;
    const std::function<void(const std::string&)>* writeLine_ = nullptr;
    std::unique_ptr<FolderCursor> sourceCursor_;
    std::unique_ptr<FolderCursor> targetCursor_;
    std::shared_ptr<file_tree::Folder> shelfTree_;
    std::map<std::string, std::unique_ptr<FolderCursor>> holderCursors_;
    std::shared_ptr<WalkNode> heldFoldersNode_;  // the folder heldFolders_ is for
    std::map<std::string, std::shared_ptr<file_tree::Folder>> heldFolders_;
    bool copyWholeTreeFirst_;
};

}  // namespace

// The target is reached as the subfolder of its shelf, just as the dated folders are. A path that
// gives no set place is opened directly.
file_tree::OpenedFolder openTargetFolder(const std::string& targetFolder, PathStyle style) {
    std::optional<SetPlace> place = setPlaceOf(targetFolder, style);
    if (!place) return file_tree::openFolder(targetFolder);
    file_tree::OpenedFolder shelf = file_tree::openFolder(place->shelf);
    if (!shelf.folder) return shelf;
    return file_tree::openSubfolder(*shelf.folder, place->targetName);
}

// Splits a target path into the shelf above it and its last name. For example, /b/night1/ gives
// shelf /b and name night1. A path of only separators, or one ending in . or .., gives none.
std::optional<SetPlace> setPlaceOf(const std::string& targetFolder, PathStyle style) {
    std::size_t end = targetFolder.size();
    while (end > 0 && isSeparator(targetFolder[end - 1], style)) --end;
    if (end == 0) return std::nullopt;
    std::size_t start = end;
    while (start > 0 && !isSeparator(targetFolder[start - 1], style) &&
           !(style == PathStyle::Windows && targetFolder[start - 1] == ':')) {
        --start;
    }
    SetPlace place;
    place.targetName = targetFolder.substr(start, end - start);
    if (place.targetName == "." || place.targetName == "..") return std::nullopt;
    // A bare name such as night1 has the current folder as its shelf.
    if (start == 0) {
        place.shelf = ".";
    } else if (targetFolder[start - 1] == ':') {
        // After a drive alone, as in D:night1, the shelf D:. keeps that drive's current folder.
        place.shelf = targetFolder.substr(0, start) + ".";
    } else {
        // Up to the separators before the name; a root keeps its own.
        std::size_t shelfEnd = start - 1;
        while (shelfEnd > 0 && isSeparator(targetFolder[shelfEnd - 1], style)) --shelfEnd;
        // A root keeps its separator: /night1 gives the shelf /, and C:\night1 gives C:\.
        if (shelfEnd == 0 || (style == PathStyle::Windows && targetFolder[shelfEnd - 1] == ':')) ++shelfEnd;
        place.shelf = targetFolder.substr(0, shelfEnd);
    }
    return place;
}

// Each listing on the shelf is opened and checked. Those that share this run's source, subfolder
// switch and pattern become candidates. The one with the latest run time is chosen, and is checked
// again before it is used.
EarlierListing findEarlierListing(const ListingShelf& shelf, const SetPlan& plan) {
    EarlierListing found;
    std::string error;
    std::vector<std::string> names = shelf.listingNames(error);
    if (!error.empty()) found.notices.push_back("earlier listings not read: " + error);
    // Sorting puts the notices in name order.
    std::sort(names.begin(), names.end());
    std::vector<std::pair<Moment, std::string>> candidates;
    for (const std::string& name : names) {
        std::string why;
        std::unique_ptr<ListingReader> reader = shelf.openListing(name, why);
        if (!reader) {
            found.notices.push_back("the listing " + name + " is not used: " + why);
            continue;
        }
        ListingCheck header = checkListing(*reader, true);
        if (!header.whole) {
            found.notices.push_back("the listing " + name + " is not used: " + header.problem);
            continue;
        }
        const ListingHeader& found = header.header;
        // A missing pattern is compared as *, the same way it is written into a header.
        if (found.source == plan.source && found.subfolders == plan.check.subfolders &&
            found.pattern == plan.check.namePattern.value_or("*")) {
            candidates.emplace_back(found.run, name);
        }
    }
    if (candidates.empty()) return found;
    // Pairs compare run time first and name second, so a tie in run time goes to the greater name.
    auto newest = std::max_element(candidates.begin(), candidates.end());
    // A newest run later than this run's start means the clock went back. That listing is still
    // used, with a warning.
    if (newest->first > plan.runStarted) {
        found.notices.push_back("the clock is earlier than the run that wrote the listing " + newest->second +
                                "; runs are ordered by the times their listings record");
    }
    std::string why;
    std::unique_ptr<ListingReader> reader = shelf.openListing(newest->second, why);
    // The chosen listing is checked again with false. If it fails, no earlier listing is relied
    // on, and every file tonight's folder lacks is copied.
    ListingCheck whole = reader ? checkListing(*reader, false) : ListingCheck{false, {}, why};
    if (!whole.whole) {
        found.notices.push_back("the listing " + newest->second + " is not used: " + whole.problem +
                                "; copying all that it would vouch for");
        return found;
    }
    found.name = newest->second;
    found.run = newest->first;
    return found;
}

SetTally walkBackupSet(const SetPlan& plan, const ShelfOpener& openShelf, const CatchUpRunner& catchUp) {
    SetTally tally;
    // A tool that ended well where no source folder stands copied nothing,
    // and there is nothing to keep.
    if (file_tree::OpenedFolder source = file_tree::openFolder(plan.check.sourceFolder); !source.folder) {
        // A missing source is no problem: noSource makes reportSet print nothing.
        if (!source.missing) {
            addProblem(tally.problems, {Verdict::CannotCheck, shownSourcePath(plan.check, ""), source.error});
        }
        tally.noSource = source.missing;
        return tally;
    }
    std::string error;
    std::unique_ptr<ListingShelf> shelf = openShelf(error);
    std::unique_ptr<EarlierRecords> records;
    if (shelf) {
        EarlierListing earlier = findEarlierListing(*shelf, plan);
        tally.notices = earlier.notices;
        if (!earlier.name.empty()) {
            std::unique_ptr<ListingReader> reader = shelf->openListing(earlier.name, error);
            if (reader) records = std::make_unique<EarlierRecords>(std::move(reader));
        }
    }
    // Without a shelf, no listing can be written, so the set cannot be kept.
    if (!shelf) {
        tally.listingError = "the backup set cannot be kept: " + error;
        return tally;
    }
    // Without an earlier listing, every file that tonight's folder lacks
    // must be copied: the first such file found starts a copy of the whole
    // tree, and the walk then catches up what that missed.
    SetWalk walk(plan, catchUp, tally, !records);

    // Tonight's listing takes the target's name plus kListingSuffix, so it stands beside the
    // target folder on the shelf.
    std::string listingName = plan.place.targetName + std::string(kListingSuffix);
    std::unique_ptr<ListingWriter> listing = shelf->newListing(listingName, error);
    if (!listing) {
        tally.listingError = error;
        return tally;
    }
    ListingHeader header;
    header.run = plan.runStarted;
    header.source = plan.source;
    header.subfolders = plan.check.subfolders;
    header.pattern = plan.check.namePattern.value_or("*");
    header.windows = plan.check.style == PathStyle::Windows;
    std::string head = headerLines(header);
    // The checksum starts at kChecksumStart over the header lines and then takes in each record
    // line. The end line carries both the count and the checksum.
    std::uint64_t checksum = addToChecksum(kChecksumStart, head);
    std::uint64_t count = 0;

    listing->write(head);
    // The checksum and the count are kept as the lines go out.
    auto writeRecord = [&](const std::string& line) {
        checksum = addToChecksum(checksum, line);
        ++count;
        listing->write(line);
    };
    walk.run(std::move(records), writeRecord);
    // A stopped walk leaves the listing without its end line and does not finish it.
    if (tally.stopped) return tally;
    listing->write(endLine(count, checksum));
    // finish gives an error text, or an empty one on success.
    tally.listingError = listing->finish();
    return tally;
}

CheckReport reportSet(const SetTally& tally, const std::string& targetShown) {
    CheckReport report;
    // A run that found no source folder reports nothing.
    if (tally.noSource) return report;
    for (const std::string& notice : tally.notices) report.errors += "tavrix: warning: " + visibleText(notice) + "\n";
    if (tally.earlierVersionKept > 0) {
        report.output += "tavrix: " + std::to_string(tally.earlierVersionKept) +
                         " file(s) changed while they were copied; an earlier backup holds a version of each\n";
    }
    // Collects every line that makes the set fall short. Whether it stays empty decides between
    // the summary on output and the error lines.
    std::string problems;
    for (const auto& [name, files] : tally.goneFolders) {
        problems += "tavrix: the earlier backup folder " + visibleText(name) + " is gone; " + std::to_string(files) +
                    " file(s) in it were copied again\n";
    }
    for (const auto& [name, files] : tally.lostFiles) {
        problems += "tavrix: the earlier backup folder " + visibleText(name) + " no longer holds " +
                    std::to_string(files) + " file(s) the set relied on; they were copied again\n";
    }
    for (const Problem& problem : tally.problems.shownProblems) {
        problems += problem.verdict == Verdict::CannotCheck ? "tavrix: cannot check " : "tavrix: in no backup: ";
        problems += visibleText(problem.path);
        if (!problem.detail.empty()) problems += ": " + visibleText(problem.detail);
        problems += "\n";
    }
    if (tally.problems.problemCount > tally.problems.shownProblems.size()) {
        problems += "tavrix: and " + std::to_string(tally.problems.problemCount - tally.problems.shownProblems.size()) +
                    " more\n";
    }
    if (!tally.listingError.empty()) problems += "tavrix: " + visibleText(tally.listingError) + "\n";
    // Beside the target folder, as the command wrote it.
    std::string listingPath = targetShown;
    while (!listingPath.empty() && (listingPath.back() == '\\' || listingPath.back() == '/')) listingPath.pop_back();
    listingPath += kListingSuffix;
    if (problems.empty()) {
        report.output += "tavrix: backup set: " + std::to_string(tally.files) + " file(s) (" +
                         std::to_string(tally.filesTonight) + " in " + visibleText(targetShown) + ", " +
                         std::to_string(tally.filesEarlier) + " in earlier folders), " +
                         std::to_string(tally.folders) + " folder(s), " +
                         std::to_string(tally.links) + " link(s); listing " + visibleText(listingPath) + "\n";
    } else {
        // The count adds one for each gone folder and for each holder that lost files, not one per
        // file, plus one for a listing error.
        report.errors += problems + "tavrix: the backup set in " + visibleText(targetShown) +
                         " does not give back the source: " +
                         std::to_string(tally.problems.problemCount + tally.goneFolders.size() + tally.lostFiles.size() +
                                        (tally.listingError.empty() ? 0 : 1)) +
                         " problem(s)\n";
    }
    return report;
}

int statusAfterSet(int status, const SetTally& tally) {
    // A failed start's status wins over everything else.
    if (tally.failedStartStatus != 0) return tally.failedStartStatus;
    if (tally.problems.problemCount > 0 || !tally.goneFolders.empty() || !tally.lostFiles.empty() ||
        !tally.listingError.empty()) {
        // Any shortfall, including a listing that could not be written, gives
        // kStatusBackupIncomplete.
        return kStatusBackupIncomplete;
    }
    // A tool that ended with 1 (nothing to copy) ends as success once a catch-up start copied
    // something.
    if (status == 1 && tally.copied) return kStatusSuccess;
    return status;
}

}  // namespace tavrix
