/*
 * Writes a run's header and records as listing text and reads that text back, checking it as it
 * goes. A writer passes every header and record line through addToChecksum, starting from
 * kChecksumStart, and then gives endLine the record count and the sum. ListingParser computes the
 * same sum over each line it takes plus a "\n", so the end line agrees only when the same bytes
 * arrived in the same order. comesBefore defines the walk order in which records are expected.
 */
#include "listing_format.h"

#include <charconv>
#include <cstdio>

namespace tavrix {

namespace {

constexpr std::string_view kVersionLine = "tavrix-listing 1";
// Splits at every single blank, so two blanks in a row give an empty field and an empty line gives
// one empty field. The result is never empty, so take can read fields[0] without a check.
std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        std::size_t blank = line.find(' ', start);
        fields.push_back(line.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
        if (blank == std::string_view::npos) return fields;
        start = blank + 1;
    }
}

template <typename Number>
std::optional<Number> number(std::string_view field, int base = 10) {
    Number value{};
    // A decimal with a leading zero, such as "07", is refused so that each number has one
    // spelling, but "0" alone passes. Octal and hexadecimal modes keep their leading zeros.
    if (field.empty() || (field.size() > 1 && field[0] == '0' && base == 10)) return std::nullopt;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, base);
    // The whole field must be digits. "12x" stops early and is refused, and so is a value too
    // large for Number, which from_chars reports as out of range.
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

std::string modeText(std::uint32_t mode, bool windows) {
    char text[16];
    // Writes the prefix that modeOf expects: 0755 becomes "0755", mode 0 becomes "00", and
    // attributes 0x20 become "0x20". The 16 bytes hold the longest case, eleven octal digits after
    // "0".
    std::snprintf(text, sizeof text, windows ? "0x%x" : "0%o", static_cast<unsigned>(mode));
    return text;
}

std::optional<std::uint32_t> modeOf(std::string_view field, bool windows) {
    std::string_view prefix = windows ? "0x" : "0";
    // The prefix alone is refused, so "00" gives 0 but "0" gives nothing. The rest is read in base
    // 8 or 16, where leading zeros are allowed.
    if (field.size() <= prefix.size() || field.substr(0, prefix.size()) != prefix) return std::nullopt;
    return number<std::uint32_t>(field.substr(prefix.size()), windows ? 16 : 8);
}

// The next name of `path` from `start`, and where the one after begins.
std::string_view nextName(std::string_view path, std::size_t& start) {
    std::size_t slash = path.find('/', start);
    std::string_view name = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Past the last name, start is set one beyond the path's size, and callers test for that to
    // tell the path is used up. For "a/b", the first call gives "a" with start 2, and the second
    // gives "b" with start 4.
    start = slash == std::string_view::npos ? path.size() + 1 : slash + 1;
    return name;
}

}  // namespace


std::string headerLines(const ListingHeader& header) {
    return std::string(kVersionLine) + "\nrun " + std::to_string(header.run) + "\nsource " +
           escapeField(header.source) + "\nselect " + (header.subfolders ? "subfolders " : "top ") +
           escapeField(header.pattern) + "\nsystem " + (header.windows ? "windows" : "posix") + "\n";
}

std::string recordLine(const ListingRecord& record, bool windows) {
    // Only a file carries its holder, while folders and links write "-", which take requires. Only
    // a link gets a seventh field, its target.
    const char* kind = record.kind == RecordKind::File ? "F" : record.kind == RecordKind::Folder ? "D" : "L";
    std::string line = std::string(kind) + ' ' + std::to_string(record.size) + ' ' + std::to_string(record.modified) +
                       ' ' + modeText(record.mode, windows) + ' ' +
                       (record.kind == RecordKind::File ? escapeField(record.holder) : "-") + ' ' +
                       escapeField(record.path);
    if (record.kind == RecordKind::Link) line += ' ' + escapeField(record.linkTarget);
    return line + '\n';
}

std::string endLine(std::uint64_t count, std::uint64_t checksum) {
    char text[24];
    // Sixteen lower-case, zero-padded hexadecimal digits; take formats its own sum the same way
    // and compares the text.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(checksum));
    return "end " + std::to_string(count) + ' ' + text + '\n';
}

std::uint64_t addToChecksum(std::uint64_t checksum, std::string_view bytes) {
    for (char c : bytes) {
        // One FNV-1a step per byte: exclusive-or the byte, then multiply by the 64-bit FNV prime,
        // wrapping modulo 2^64. Feeding "ab" in one call or in two gives the same sum.
        checksum ^= static_cast<unsigned char>(c);
        checksum *= 1099511628211ull;
    }
    return checksum;
}

void ListingParser::damaged(std::string why) {
    if (state_ == State::Damaged) return;
    state_ = State::Damaged;
    problem_ = std::move(why);
}

std::optional<ListingRecord> ListingParser::take(std::string_view line) {
    if (state_ == State::Damaged) return std::nullopt;
    if (state_ == State::Ended) {
        damaged("text after its end");
        return std::nullopt;
    }
    std::vector<std::string_view> fields = splitFields(line);
    if (state_ == State::Header) {
        // Header lines count toward the checksum as they arrive, each with its "\n", just as
        // headerLines wrote them.
        checksum_ = addToChecksum(checksum_, line);
        checksum_ = addToChecksum(checksum_, "\n");
        std::optional<std::string> text;
        // headerLine_ counts the header lines taken. After a bad line the state is Damaged and
        // take returns before reaching this point, so only cases 0 to 4 ever run.
        switch (headerLine_++) {
            case 0:
                if (line != kVersionLine) damaged("not a listing of this version");
                break;
            case 1: {
                std::optional<std::int64_t> run =
                    fields.size() == 2 && fields[0] == "run" ? number<std::int64_t>(fields[1]) : std::nullopt;
                if (!run) damaged("its run line is damaged");
                header_.run = run.value_or(0);
                break;
            }
            case 2:
                if (fields.size() != 2 || fields[0] != "source" || !(text = unescapeField(fields[1]))) {
                    damaged("its source line is damaged");
                } else {
                    header_.source = *text;
                }
                break;
            case 3:
                if (fields.size() != 3 || fields[0] != "select" ||
                    (fields[1] != "subfolders" && fields[1] != "top") || !(text = unescapeField(fields[2]))) {
                    damaged("its select line is damaged");
                } else {
                    header_.subfolders = fields[1] == "subfolders";
                    header_.pattern = *text;
                }
                break;
            case 4:
                if (line == "system windows") {
                    header_.windows = true;
                } else if (line != "system posix") {
                    damaged("its system line is damaged");
                }
                if (state_ != State::Damaged) state_ = State::Records;
                break;
        }
        return std::nullopt;
    }
    if (fields[0] == "end") {
        char expected[24];
        std::snprintf(expected, sizeof expected, "%016llx", static_cast<unsigned long long>(checksum_));
        // A count that does not parse gives an empty optional, which never equals count_, so it is
        // refused as well. The end line itself is not in the sum.
        if (fields.size() != 3 || number<std::uint64_t>(fields[1]) != count_ || fields[2] != expected) {
            damaged("it is damaged (its count or checksum does not agree)");
        } else {
            state_ = State::Ended;
        }
        return std::nullopt;
    }
    checksum_ = addToChecksum(checksum_, line);
    checksum_ = addToChecksum(checksum_, "\n");
    ListingRecord record;
    bool known = fields[0] == "F" || fields[0] == "D" || fields[0] == "L";
    std::size_t expectedFields = fields[0] == "L" ? 7 : 6;
    if (!known || fields.size() != expectedFields) {
        damaged("a record is damaged");
        return std::nullopt;
    }
    record.kind = fields[0] == "F" ? RecordKind::File : fields[0] == "D" ? RecordKind::Folder : RecordKind::Link;
    std::optional<std::uint64_t> size = number<std::uint64_t>(fields[1]);
    std::optional<std::int64_t> modified = number<std::int64_t>(fields[2]);
    std::optional<std::uint32_t> mode = modeOf(fields[3], header_.windows);
    // A file's holder is unescaped. Any other kind must show "-", which is stored as empty, and
    // any other value is refused.
    std::optional<std::string> holder = record.kind == RecordKind::File ? unescapeField(fields[4])
                                        : fields[4] == "-"                ? std::optional<std::string>("")
                                                                          : std::nullopt;
    std::optional<std::string> path = unescapeField(fields[5]);
    std::optional<std::string> linkTarget =
        record.kind == RecordKind::Link ? unescapeField(fields[6]) : std::optional<std::string>("");
    // Every field must parse, the path must not be empty, and a file must name its holder. The
    // size of a folder or link is taken as written.
    if (!size || !modified || !mode || !holder || !path || !linkTarget || path->empty() ||
        (record.kind == RecordKind::File && holder->empty())) {
        damaged("a record is damaged");
        return std::nullopt;
    }
    record.size = *size;
    record.modified = *modified;
    record.mode = *mode;
    record.holder = std::move(*holder);
    record.path = std::move(*path);
    record.linkTarget = std::move(*linkTarget);
    // Only accepted records are counted, and the end line's count is checked against this.
    ++count_;
    return record;
}

bool comesBefore(RecordKind firstKind, std::string_view firstPath, RecordKind secondKind,
                 std::string_view secondPath) {
    // Each name is keyed by whether it is a folder (its own record or one
    // on the way to the entry) and then by its bytes: a folder's files come
    // before its subfolders, and a folder before what it holds.
    std::size_t first = 0;
    std::size_t second = 0;
    // Example: Folder "a" and File "a/x" both start with folder "a"; then the first path is used
    // up while the second is not, so the folder comes first. File "b" against Folder "a" differs
    // in kind at the first name, so the file comes first whatever the bytes.
    while (true) {
        // A path used up first is an ancestor of the other and comes before it. Two equal paths
        // give false.
        if (first > firstPath.size()) return second <= secondPath.size();
        if (second > secondPath.size()) return false;
        std::string_view firstName = nextName(firstPath, first);
        std::string_view secondName = nextName(secondPath, second);
        bool firstIsFolder = first <= firstPath.size() || firstKind == RecordKind::Folder;
        bool secondIsFolder = second <= secondPath.size() || secondKind == RecordKind::Folder;
        if (firstIsFolder != secondIsFolder) return secondIsFolder;
        if (firstName != secondName) return firstName < secondName;
    }
}

}  // namespace tavrix
