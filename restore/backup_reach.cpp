#include "backup_reach.h"

#include <cstdio>
#include <cstring>

#include "backup_set.h"
#include "platform.h"
#include "shown_text.h"
#include "source_parts.h"

namespace tavrix {

void writeOut(const std::string& line) { platform::writeStandardOutput("tavrix-restore: " + line + "\n"); }

void writeError(const std::string& line) {
    std::fflush(stdout);
    platform::writeStandardError("tavrix-restore: " + line + "\n");
}

PathStyle restoreStyle() { return platform::pathStyle(); }

std::string shown(const std::string& text) { return tree_walk::shownText(text); }

std::string why(int error) { return std::strerror(error); }

// The last name of `path` and what stands before it.
std::pair<std::string, std::string> splitLast(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool isPlainPath(const std::string& path) {
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        if (!isPlainName(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start))) {
            return false;
        }
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// The folder `path` (names joined by "/", empty for `root` itself) below
// the open folder `root`, opened a name at a time without following a link.
std::optional<RunListing> openRunListing(const std::string& backup) {
    std::string folder = toolPath(backup, restoreStyle());
    std::optional<SetPlace> place = setPlaceOf(folder, restoreStyle());
    if (!place) {
        writeError(shown(backup) + " names no dated folder");
        return std::nullopt;
    }
    RunListing listing;
    listing.name = place->targetName + std::string(kListingSuffix);
    std::string error;
    listing.shelfPath = place->shelf;
    listing.shelf = openShelf(place->shelf, false, error);
    if (!listing.shelf) {
        writeError(shown(error));
        return std::nullopt;
    }
    std::unique_ptr<ListingReader> reader = listing.shelf->openListing(listing.name, error);
    if (!reader) {
        writeError("the listing " + shown(listing.name) + " cannot be used: " + shown(error));
        return std::nullopt;
    }
    ListingCheck whole = checkListing(*reader, false);
    if (!whole.whole) {
        writeError("the listing " + shown(listing.name) + " cannot be used: " + whole.problem);
        return std::nullopt;
    }
    if (whole.header.windows != (restoreStyle() == PathStyle::Windows)) {
        writeError("the listing " + shown(listing.name) + " was written on another system");
        return std::nullopt;
    }
    listing.header = whole.header;
    return listing;
}

std::unique_ptr<ListingReader> reopenListing(const RunListing& listing) {
    std::string error;
    return listing.shelf->openListing(listing.name, error);
}

std::shared_ptr<file_tree::Folder> KeptFolders::folderOf(const std::string& holder, const std::string& folderPath,
                                                         std::string& error) {
    if (holder == holder_ && folderPath == path_ && folder_) return folder_;
    holder_ = holder;
    path_ = folderPath;
    folder_.reset();
    if (!isPlainName(holder)) {
        error = "not the name of a dated folder";
        return nullptr;
    }
    file_tree::OpenedFolder opened = file_tree::openFolder(shelfPath_);
    std::string below = holder + (folderPath.empty() ? "" : "/" + folderPath);
    std::size_t start = 0;
    while (opened.folder && start < below.size()) {
        std::size_t slash = below.find('/', start);
        opened = file_tree::openSubfolder(*opened.folder,
                                          below.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        start = slash == std::string::npos ? below.size() : slash + 1;
    }
    if (!opened.folder) error = opened.error.empty() ? "it is missing" : opened.error;
    folder_ = opened.folder;
    return folder_;
}

}  // namespace tavrix
