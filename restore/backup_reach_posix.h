// Reaching a run's listing and the dated folders it names, on POSIX:
// through descriptors, a name at a time, following no link.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "descriptor.h"
#include "listing_format.h"
#include "listing_store.h"

namespace tavrix {

// How many problems are named one by one.
constexpr std::size_t kShownNames = 10;

// A line "tavrix-restore: TEXT" on standard output or standard error.
void writeOut(const std::string& line);
void writeError(const std::string& line);

// A name or path made safe for a message line.
std::string shown(const std::string& text);
std::string why(int error);

// The last name of `path` (names joined by "/") and what stands before it.
std::pair<std::string, std::string> splitLast(const std::string& path);

// Whether `path` is names joined by "/", none empty, "." or "..".
bool isPlainPath(const std::string& path);
bool isPlainName(const std::string& name);

// The folder `path` below the open folder `root`, opened a name at a time
// without following a link; invalid with errno set where it cannot be.
tree_walk::Descriptor openFolderBelow(int root, const std::string& path);

// A run's listing: where it and the dated folders are.
struct RunListing {
    std::unique_ptr<ListingShelf> shelf;
    tree_walk::Descriptor shelfFolder;
    std::string name;
    ListingHeader header;
};

// Opens the listing of the dated folder `backup` and reads it whole once,
// so that nothing is done with a listing cut short or damaged. Nothing,
// with the error line written, where it cannot be used.
std::optional<RunListing> openRunListing(const std::string& backup);

// The listing's records, one at a time, in walk order.
class RecordStream {
public:
    explicit RecordStream(const RunListing& listing);
    const ListingRecord* current() const { return current_ ? &*current_ : nullptr; }
    void advance();

private:
    std::unique_ptr<ListingReader> reader_;
    ListingParser parser_;
    std::optional<ListingRecord> current_;
};

// The folders of the dated folders that hold the files' versions; the
// last one stays open, since a folder's files come one after another.
class BackupFolders {
public:
    explicit BackupFolders(int shelf) : shelf_(shelf) {}
    // The open folder `folderPath` in the dated folder `holder`; -1 with
    // errno set where it cannot be opened.
    int folderOf(const std::string& holder, const std::string& folderPath);

private:
    int shelf_;
    std::string holder_;
    std::string path_;
    tree_walk::Descriptor folder_;
};

}  // namespace tavrix
