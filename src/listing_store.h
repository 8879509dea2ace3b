// The folder that holds the dated target folders and their listings: the
// listings found there, read as streams, and a new one written so that it
// is whole or absent. One implementation per platform, chosen by the
// build; on POSIX everything in it is reached through the folder's
// descriptor, without following a link.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// What ends the name of a listing: the target folder's name and this.
constexpr std::string_view kListingSuffix = ".tavrix-listing";

// A listing read a line at a time.
class ListingReader {
public:
    virtual ~ListingReader() = default;
    // The next line without its line end; false at the end or on a failure.
    virtual bool next(std::string& line) = 0;
    // Why reading failed; empty when it reached the end.
    virtual std::string error() const = 0;
};

// A listing being written under a temporary name.
class ListingWriter {
public:
    virtual ~ListingWriter() = default;
    virtual void write(std::string_view text) = 0;
    // Writes what is left, makes it last (synced), and gives it its name,
    // replacing an older listing of that name. Returns what failed, as
    // "what failed: why", or nothing. Without finish, nothing is left.
    virtual std::string finish() = 0;
};

class ListingShelf {
public:
    virtual ~ListingShelf() = default;
    // The names of the listings it holds.
    virtual std::vector<std::string> listingNames(std::string& error) const = 0;
    // Whether a folder (not a link) of that name stands in it.
    virtual bool holdsFolder(const std::string& name) const = 0;
    // The listing `name`, or nothing with `error` set: why it cannot be
    // read or trusted (on POSIX, one that another user owns or could
    // change is not trusted).
    virtual std::unique_ptr<ListingReader> openListing(const std::string& name, std::string& error) const = 0;
    virtual std::unique_ptr<ListingWriter> newListing(const std::string& name, std::string& error) const = 0;
};

// The folder at `path`, or nothing with `error` set. With `make`, it is
// made where it is missing, as the copy tool makes the destination.
std::unique_ptr<ListingShelf> openShelf(const std::string& path, bool make, std::string& error);

}  // namespace tavrix
