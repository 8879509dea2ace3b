/*
 * Gives the restore its POSIX helpers. These write message lines prefixed with the tool's name,
 * split paths, and check that a listing's path holds only plain names. They also reach folders
 * through descriptors one name at a time without following links. openRunListing finds the dated
 * folder's set, opens its shelf and reads the listing once through ListingParser; a damaged, short
 * or Windows-written listing is refused. RecordStream then opens the same listing again to hand
 * out records one at a time. BackupFolders keeps the last folder it reached in a dated folder open
 * between calls.
 */
#include "backup_reach_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "backup_set.h"
#include "shown_text.h"
#include "source_parts.h"

namespace tavrix {

using tree_walk::Descriptor;

void writeOut(const std::string& line) { std::fputs(("tavrix-restore: " + line + "\n").c_str(), stdout); }

void writeError(const std::string& line) {
    // Standard output is flushed first, so an error line comes after every report line already
    // written when both streams go to the same place.
    std::fflush(stdout);
    std::fputs(("tavrix-restore: " + line + "\n").c_str(), stderr);
}

std::string shown(const std::string& text) { return tree_walk::shownText(text); }

std::string why(int error) { return std::strerror(error); }

// The last name of `path` and what stands before it.
std::pair<std::string, std::string> splitLast(const std::string& path) {
    // Splits at the last slash: "a/b/c" gives {"a/b", "c"}, while "c" alone gives an empty folder
    // part and "c" as the name.
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool isPlainPath(const std::string& path) {
    // Checks each slash-separated piece in turn. An empty path, a leading, trailing or doubled
    // slash gives an empty piece and fails, as does any "." or ".." piece. For "a/b", "a" and then
    // "b" pass, and the loop ends where no slash is left.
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
Descriptor openFolderBelow(int root, const std::string& path) {
    // Works on a duplicate of `root`, so the caller's descriptor stays open; an empty path returns
    // just that duplicate.
    Descriptor folder(fcntl(root, F_DUPFD_CLOEXEC, 0));
    std::size_t start = 0;
    while (folder.valid() && start < path.size()) {
        std::size_t slash = path.find('/', start);
        std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Each step replaces and closes the previous descriptor. With O_NOFOLLOW a link in the
        // path fails, and a failed openat leaves an invalid descriptor that ends the loop and is
        // returned.
        folder = Descriptor(openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // For "x/y", "x" is opened and start moves past the slash; then "y", with no slash after
        // it, moves start to the end.
        start = slash == std::string::npos ? path.size() : slash + 1;
    }
    return folder;
}

std::optional<RunListing> openRunListing(const std::string& backup) {
    std::string folder = toolPath(backup, PathStyle::Posix);
    std::optional<SetPlace> place = setPlaceOf(folder, PathStyle::Posix);
    if (!place) {
        writeError(shown(backup) + " names no dated folder");
        return std::nullopt;
    }
    RunListing listing;
    listing.name = place->targetName + std::string(kListingSuffix);
    std::string error;
    listing.shelf = openShelf(place->shelf, false, error);
    listing.shelfFolder = Descriptor(open(place->shelf.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.shelf || !listing.shelfFolder.valid()) {
        // openShelf's own error text is preferred; where it left none, errno says why the open
        // failed.
        writeError(shown(error.empty() ? "cannot open " + place->shelf + ": " + why(errno) : error));
        return std::nullopt;
    }
    std::unique_ptr<ListingReader> reader = listing.shelf->openListing(listing.name, error);
    if (!reader) {
        writeError("the listing " + shown(listing.name) + " cannot be used: " + shown(error));
        return std::nullopt;
    }
    ListingParser parser;
    std::string line;
    while (reader->next(line) && parser.state() != ListingParser::State::Damaged) parser.take(line);
    if (!reader->error().empty() || !parser.whole()) {
        // A read error outranks the parser's verdict; a parser that is not whole and names no
        // problem means the listing ended early.
        std::string problem = !reader->error().empty() ? "cannot read it: " + reader->error()
                              : parser.problem().empty() ? "it is cut short"
                                                         : parser.problem();
        writeError("the listing " + shown(listing.name) + " cannot be used: " + problem);
        return std::nullopt;
    }
    if (parser.header().windows) {
        writeError("the listing " + shown(listing.name) + " was written on Windows");
        return std::nullopt;
    }
    listing.header = parser.header();
    return listing;
}

RecordStream::RecordStream(const RunListing& listing) {
    std::string error;
    // An error here leaves reader_ null, so advance finds nothing and current() is null from the
    // start.
    reader_ = listing.shelf->openListing(listing.name, error);
    advance();
}

void RecordStream::advance() {
    current_.reset();
    std::string line;
    while (reader_ && !current_ && reader_->next(line)) current_ = parser_.take(line);
}

int BackupFolders::folderOf(const std::string& holder, const std::string& folderPath) {
    // Successive files of one folder in one dated folder reuse the open descriptor; any change of
    // holder or path opens again.
    if (holder == holder_ && folderPath == path_ && folder_.valid()) return folder_.get();
    holder_ = holder;
    path_ = folderPath;
    // The holder must be a single plain name, so openat stays inside the shelf. folder_ is reset,
    // so a repeated call with the same holder fails again instead of hitting the kept folder.
    if (!isPlainName(holder)) {
        folder_.reset();
        errno = EINVAL;
        return -1;
    }
    // The dated folder's descriptor is needed only to reach below it and closes when this call
    // returns.
    Descriptor dated(openat(shelf_, holder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    folder_ = dated.valid() ? openFolderBelow(dated.get(), folderPath) : Descriptor();
    return folder_.get();
}

}  // namespace tavrix
