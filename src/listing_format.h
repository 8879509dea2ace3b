// The listing of a run: what the source held when the run ended, entry by
// entry, and for each file the target folder that holds that version of
// it. It is kept beside the run's target folder, named after it, so that
// the dated folders and their listings together give back the source as
// it stood at any run.
//
// A plain text file, one line a record, fields separated by one blank:
//
//   tavrix-listing 1
//   run MOMENT
//   source TEXT
//   select subfolders|top PATTERN
//   system posix|windows
//   F SIZE MODIFIED MODE HOLDER PATH          a file
//   D 0 MODIFIED MODE - PATH                  a folder
//   L 0 MODIFIED MODE - PATH LINKTARGET       a symbolic link (POSIX)
//   end COUNT CHECKSUM
//
// TEXT is the source folder's full path. MOMENT and MODIFIED are
// nanoseconds since 1970-01-01 UTC; MODE is octal
// (POSIX mode bits) or hexadecimal with "0x" (Windows attributes); HOLDER
// is the name of the target folder that holds the file. "select" says
// what the run selected: with or without subfolders, and the pattern of
// the files' names ("*" for all). TEXT, PATTERN, HOLDER, PATH and
// LINKTARGET are written with every byte outside "!" to "~" and
// every "%" as "%HH" (two upper-case hexadecimal digits), so no name can
// split a line or a field. PATH is relative to the source folder, its
// names joined by "/". COUNT is the number of records, CHECKSUM the 64-bit
// FNV-1a of every byte before the "end" line, in 16 hexadecimal digits: a
// listing cut short or damaged is told from a whole one.
//
// Records come in walk order: a folder's record, then its files and links
// by name (bytes compared), then each subfolder, by name, with all that is
// in it. Two listings can so be read side by side as streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "field_escape.h"

namespace tavrix {

enum class RecordKind { File, Folder, Link };

struct ListingRecord {
    RecordKind kind = RecordKind::File;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970-01-01 UTC
    std::uint32_t mode = 0;     // POSIX mode bits or Windows attributes
    std::string holder;         // a file: the target folder's name
    std::string path;           // names joined by "/"
    std::string linkTarget;     // a link: where it points
};

struct ListingHeader {
    std::int64_t run = 0;  // the clock when the run began
    std::string source;    // the source folder's full path
    bool subfolders = true;
    std::string pattern = "*";  // the names of the files selected
    bool windows = false;       // modes are Windows attributes
};

// "%HH" for every byte outside "!" to "~" and for "%".
using tree_walk::escapeField;
using tree_walk::unescapeField;

// The lines, each with its line end.
std::string headerLines(const ListingHeader& header);
std::string recordLine(const ListingRecord& record, bool windows);
std::string endLine(std::uint64_t count, std::uint64_t checksum);

// FNV-1a over `bytes`, going on from `checksum`.
constexpr std::uint64_t kChecksumStart = 14695981039346656037ull;
std::uint64_t addToChecksum(std::uint64_t checksum, std::string_view bytes);

// Reads a listing a line at a time (without its line end) and tells
// whether it is whole: the header first, records until "end", whose count
// and checksum must agree, then nothing more.
class ListingParser {
public:
    enum class State { Header, Records, Ended, Damaged };

    // Takes the next line. For a record, returns it.
    std::optional<ListingRecord> take(std::string_view line);
    // At the end of the file: whether it was whole.
    bool whole() const { return state_ == State::Ended; }
    State state() const { return state_; }
    const ListingHeader& header() const { return header_; }
    // Why the listing cannot be trusted, once damaged.
    const std::string& problem() const { return problem_; }

private:
    void damaged(std::string why);

    State state_ = State::Header;
    int headerLine_ = 0;
    ListingHeader header_;
    std::uint64_t count_ = 0;
    std::uint64_t checksum_ = kChecksumStart;
    std::string problem_;
};

// Whether a record of kind `firstKind` at `firstPath` comes before one of
// `secondKind` at `secondPath` in walk order.
bool comesBefore(RecordKind firstKind, std::string_view firstPath, RecordKind secondKind,
                 std::string_view secondPath);

}  // namespace tavrix
