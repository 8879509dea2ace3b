// The restore test: the tree a run would give back, compared with a live
// tree byte for byte, both read in walk order side by side.
#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include "backup_reach.h"
#include "file_tree.h"
#include "restore_run.h"
#include "source_parts.h"

namespace tavrix {

namespace {

// An entry of the live tree.
struct LiveEntry {
    RecordKind kind = RecordKind::File;
    std::string path;
    std::string name;
    // Shared, so the live file can be opened by name from its own folder inside `visit`.
    std::shared_ptr<file_tree::Folder> folder;  // the folder that holds it
    std::string linkTarget;
    std::uint32_t mode = 0;
};

// Calls `visit` for each entry the run's selection takes from the live
// tree, in walk order: a folder, its files and links by name, then each
// subfolder. Returns the problems met.
std::vector<std::string> walkLiveTree(const std::shared_ptr<file_tree::Folder>& root, const ListingHeader& header,
                                      const std::function<void(const LiveEntry&)>& visit) {
    std::vector<std::string> problems;
    file_tree::Selection selection;
    // The run's pattern and subfolder choice are reused, so the live walk takes the entries the
    // run would have taken; "*" means no name filter, and links are taken as entries.
    if (header.pattern != "*") selection.namePattern = header.pattern;
    selection.subfolders = header.subfolders;
    selection.links = true;
    // Each folder still to walk: the folder above it (open), its name and path.
    struct ToWalk {
        std::shared_ptr<file_tree::Folder> parent;
        std::string name;
        std::string path;
    };
    // The stack starts with the root, which has no parent and an empty path; the root itself is
    // never visited, only what it holds.
    std::vector<ToWalk> toWalk{{nullptr, "", ""}};
    while (!toWalk.empty()) {
        ToWalk next = std::move(toWalk.back());
        toWalk.pop_back();
        std::shared_ptr<file_tree::Folder> folder = root;
        if (next.parent) {
            file_tree::OpenedFolder opened = file_tree::openSubfolder(*next.parent, next.name);
            // A subfolder that cannot be opened is reported and skipped with everything below it,
            // and is not visited itself.
            if (!opened.folder) {
                problems.push_back("cannot read " + next.path + ": " + opened.error);
                continue;
            }
            folder = opened.folder;
            // The folder is visited only once it has opened, with the mode read from the opened
            // folder.
            visit({RecordKind::Folder, next.path, next.name, next.parent, "", folder->facts().mode});
        }
        const std::string& path = next.path;
        std::vector<LiveEntry> files;
        std::vector<std::string> subfolders;
        // Entries are gathered first and sorted afterwards, so nothing rests on the order
        // forEachEntry gives; returning true goes on to the next entry.
        std::string error = file_tree::forEachEntry(*folder, selection, [&](const file_tree::Entry& entry) {
            if (entry.isFolder) {
                subfolders.push_back(entry.name);
            } else {
                std::string entryPath = path.empty() ? entry.name : path + "/" + entry.name;
                files.push_back({entry.isLink ? RecordKind::Link : RecordKind::File, entryPath, entry.name, folder,
                                 entry.linkTarget, entry.facts.mode});
            }
            return true;
        });
        if (!error.empty()) problems.push_back("cannot read " + (path.empty() ? std::string(".") : path) + ": " + error);
        // Files are visited now, by name. Subfolders are pushed in reverse so the smallest name is
        // popped first. For subfolders "a" and "b", "a" and all below it are walked before "b".
        std::sort(files.begin(), files.end(), [](const LiveEntry& a, const LiveEntry& b) { return a.name < b.name; });
        std::sort(subfolders.begin(), subfolders.end());
        for (const LiveEntry& file : files) visit(file);
        for (auto name = subfolders.rbegin(); name != subfolders.rend(); ++name) {
            toWalk.push_back({folder, *name, path.empty() ? *name : path + "/" + *name});
        }
    }
    return problems;
}

// Whether two files hold the same bytes.
bool sameBytes(file_tree::OpenFile& first, file_tree::OpenFile& second) {
    // Reads a block from the first file, then reads exactly that many bytes from the second,
    // looping over short reads.
    std::vector<char> one(1 << 16);
    std::vector<char> other(1 << 16);
    while (true) {
        long long count = first.read(one.data(), one.size());
        // A read error on the first file, or the second ending early or failing, counts as
        // different bytes.
        if (count < 0) return false;
        long long got = 0;
        while (got < count) {
            long long part = second.read(other.data() + got, static_cast<std::size_t>(count - got));
            if (part <= 0) return false;
            got += part;
        }
        if (!std::equal(one.begin(), one.begin() + count, other.begin())) return false;
        // At the end of the first file the second must be at its end too, so one more read from it
        // must give zero bytes.
        if (count == 0) return second.read(other.data(), 1) == 0;
    }
}

struct Counts {
    std::uint64_t same = 0;
    std::uint64_t missing = 0;
    std::uint64_t differing = 0;
    std::uint64_t extra = 0;
};

void name(std::uint64_t& count, const char* what, const std::string& path) {
    // Every case is counted, but only the first kShownNames of each kind are named on standard
    // output.
    if (++count <= kShownNames) writeOut(std::string(what) + ": " + shown(path));
}

}  // namespace

int compareTree(const RestoreArguments& arguments) {
    std::optional<RunListing> listing = openRunListing(arguments.backup);
    if (!listing) return kRestoreRefused;
    file_tree::OpenedFolder live = file_tree::openFolder(toolPath(arguments.tree, restoreStyle()));
    if (!live.folder) {
        writeError("cannot open " + shown(arguments.tree) + ": " + shown(live.error));
        return kRestoreRefused;
    }
    // The listing is read a second time, record by record, alongside the live walk.
    RecordStream records(reopenListing(*listing));
    KeptFolders backup(listing->shelfPath);
    Counts counts;
    auto missing = [&](const ListingRecord& record) { name(counts.missing, "missing", record.path); };
    std::vector<std::string> problems = walkLiveTree(live.folder, listing->header, [&](const LiveEntry& entry) {
        // Records that come before the live entry by kind and path have no live match and count as
        // missing.
        while (records.current() && comesBefore(records.current()->kind, records.current()->path, entry.kind, entry.path)) {
            missing(*records.current());
            records.advance();
        }
        const ListingRecord* record = records.current();
        // A live entry that is not the current record is extra; the record stays current for the
        // next entry.
        if (!record || record->kind != entry.kind || record->path != entry.path) {
            name(counts.extra, "extra", entry.path);
            return;
        }
        // Links match on their target, folders and files on their mode; only a file that passes
        // this has its contents compared.
        bool same = record->kind != RecordKind::Link || record->linkTarget == entry.linkTarget;
        if (record->kind != RecordKind::Link && record->mode != entry.mode) same = false;
        if (same && record->kind == RecordKind::File) {
            // The kept version is looked for in the dated folder that record->holder names, under
            // the same folder path as in the tree.
            auto [folderPath, fileName] = splitLast(record->path);
            std::string error;
            std::shared_ptr<file_tree::Folder> holder = backup.folderOf(record->holder, folderPath, error);
            std::unique_ptr<file_tree::OpenFile> kept = holder ? file_tree::openFile(*holder, fileName, error) : nullptr;
            std::unique_ptr<file_tree::OpenFile> liveFile = file_tree::openFile(*entry.folder, entry.name, error);
            // A file that cannot be opened on either side counts as differing; the error text is
            // not shown.
            same = kept && liveFile && sameBytes(*kept, *liveFile);
        }
        if (same) ++counts.same;
        else name(counts.differing, "differs", entry.path);
        records.advance();
    });
    // Records left once the walk ends have no live entry.
    for (; records.current(); records.advance()) missing(*records.current());
    for (const std::string& problem : problems) writeError(shown(problem));
    writeOut(std::to_string(counts.same) + " the same, " + std::to_string(counts.missing) + " missing, " +
             std::to_string(counts.differing) + " differing, " + std::to_string(counts.extra) + " extra");
    // A problem met in the walk also makes the result short, even when every visited entry
    // matched.
    bool equal = counts.missing == 0 && counts.differing == 0 && counts.extra == 0 && problems.empty();
    return equal ? kRestoreWhole : kRestoreShort;
}

}  // namespace tavrix
