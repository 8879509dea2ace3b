// The folder that holds the dated target folders and their listings: the
// listings found there, read as streams, and a new one written so that it
// is whole or absent. One implementation per platform, chosen by the
// build; on POSIX everything in it is reached through the folder's
// descriptor, without following a link.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "listing_format.h"

namespace tavrix {

// What ends the name of a listing: the target folder's name and this.
constexpr std::string_view kListingSuffix = ".tavrix-listing";

// A listing read a line at a time; each platform reads its blocks.
class ListingReader {
public:
    virtual ~ListingReader() = default;
    // The next line without its line end; false at the end or on a
    // failure. A last line without its end is given as it is: the
    // listing's own count and checksum tell whether it is whole.
    bool next(std::string& line);
    // Why reading failed; empty when it reached the end.
    const std::string& error() const { return error_; }

protected:
    // Up to `most` bytes into `into`: how many, 0 at the end, or -1 with
    // `error` set.
    virtual long long readBlock(char* into, std::size_t most, std::string& error) = 0;

private:
    std::string buffer_;
    std::size_t position_ = 0;
    bool atEnd_ = false;
    std::string error_;
};

// A listing being written under a temporary name; each platform writes
// its blocks and names it.
class ListingWriter {
public:
    virtual ~ListingWriter() = default;
    void write(std::string_view text);
    // Writes what is left, makes it last (synced), and gives it its name,
    // replacing an older listing of that name. Returns what failed, as
    // "what failed: why", or nothing. Without finish, nothing is left.
    std::string finish();

protected:
    // Writes all of `bytes`; returns what failed, or nothing.
    virtual std::string writeBlock(std::string_view bytes) = 0;
    // Syncs what was written and names it; returns what failed, or nothing.
    virtual std::string syncAndName() = 0;

private:
    void flush();

    std::string pending_;
    std::string error_;
};

class ListingShelf {
public:
    virtual ~ListingShelf() = default;
    // The names of the listings it holds.
    virtual std::vector<std::string> listingNames(std::string& error) const = 0;
    // The listing `name`, or nothing with `error` set: why it cannot be
    // read or trusted (on POSIX, one that another user owns or could
    // change is not trusted).
    virtual std::unique_ptr<ListingReader> openListing(const std::string& name, std::string& error) const = 0;
    virtual std::unique_ptr<ListingWriter> newListing(const std::string& name, std::string& error) const = 0;
};

// A listing's records, one at a time, in walk order; none once the
// listing ends or turns out damaged.
class RecordStream {
public:
    explicit RecordStream(std::unique_ptr<ListingReader> reader);
    const ListingRecord* current() const { return current_ ? &*current_ : nullptr; }
    void advance();

private:
    std::unique_ptr<ListingReader> reader_;
    ListingParser parser_;
    std::optional<ListingRecord> current_;
};

// What reading a listing found: whether it is whole (with `headerOnly`,
// whether its header is), its header, and why not.
struct ListingCheck {
    bool whole = false;
    ListingHeader header;
    std::string problem;
};

ListingCheck checkListing(ListingReader& reader, bool headerOnly);

// The folder at `path`, or nothing with `error` set. With `make`, it is
// made where it is missing, as the copy tool makes the destination.
std::unique_ptr<ListingShelf> openShelf(const std::string& path, bool make, std::string& error);

}  // namespace tavrix
