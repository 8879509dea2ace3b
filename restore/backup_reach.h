// Reaching a run's listing and the dated folders it names: what the
// restore and its test share on every platform.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "file_tree.h"
#include "path_style.h"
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

// A run's listing: where it and the dated folders are.
struct RunListing {
    std::unique_ptr<ListingShelf> shelf;
    std::string shelfPath;  // the folder that holds the dated folders
    std::string name;
    ListingHeader header;
};

// This platform's path style.
PathStyle restoreStyle();

// Opens the listing of the dated folder `backup` and reads it whole once,
// so that nothing is done with a listing cut short or damaged, or one
// written on another platform. Nothing, with the error line written, where
// it cannot be used.
std::optional<RunListing> openRunListing(const std::string& backup);

// The run's listing opened again, to be read as a stream of records
// (RecordStream); it was read whole once already.
std::unique_ptr<ListingReader> reopenListing(const RunListing& listing);

// The folders of the dated folders that hold the files' versions; the
// last one stays open, since a folder's files come one after another.
class KeptFolders {
public:
    explicit KeptFolders(const std::string& shelfPath) : shelfPath_(shelfPath) {}
    // The folder `folderPath` of the dated folder `holder`; nothing, with
    // `error` set, where it cannot be opened.
    std::shared_ptr<file_tree::Folder> folderOf(const std::string& holder, const std::string& folderPath,
                                                std::string& error);

private:
    std::string shelfPath_;
    std::string holder_;
    std::string path_;
    std::shared_ptr<file_tree::Folder> folder_;
};

}  // namespace tavrix
