// Restoring on Windows: each file copied by the system from the dated
// folder that holds its version, then given the listing's time and
// attributes and flushed to the disk; folders get theirs once all they
// hold is in. Paths take the "\\?\" form, which reaches past 260
// characters.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "backup_reach.h"
#include "restore_run.h"
#include "source_parts.h"
#include "system_message_win32.h"
#include "utf8_win32.h"

namespace tavrix {

namespace {

// Rebuilds a run's tree on Windows from its listing. restoreTree opens the listing, creates the
// destination and refuses to go on unless it is empty. It then reads the records in listing order,
// where each folder comes before what it holds. A folder record is created and pushed on a stack
// of open folders. A file record goes to restoreFile, which copies the file from its dated folder
// under the shelf, checks it against the listing's size and time, then settles it. A folder gets
// its time and attributes only when the walk leaves it, so entries made inside it later cannot
// move them. Every problem is counted in a Tally, and any problem turns the exit status into
// kRestoreShort.
std::string failed(DWORD error) { return systemMessage(error); }

// `path` made full, in the "\\?\" form, without a closing backslash.
std::optional<std::wstring> longPath(const std::string& path) {
    std::wstring wide = toWide(path);
    // The first call, given no buffer, returns the size needed including the closing null. The
    // second call returns the length without the null. A length of 0, or one not below size, means
    // the call failed or the path no longer fits, and nothing is returned.
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    DWORD length = size == 0 ? 0 : GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return std::nullopt;
    full.resize(length);
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    // A path already in the long form is returned as it is.
    if (full.rfind(L"\\\\?\\", 0) == 0) return full;
    // A network path \\server\share becomes \\?\UNC\server\share: its two leading backslashes give
    // way to the UNC prefix.
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    // Any other full path simply gains the prefix, so C:\data becomes \\?\C:\data.
    return L"\\\\?\\" + full;
}

// `relative` (names joined by "/") below `folder`.
std::wstring below(const std::wstring& folder, const std::string& relative) {
    std::wstring path = folder;
    // An empty relative path gives the folder itself.
    if (relative.empty()) return path;
    // A separator is added only where one is missing, so a root that already ends in a backslash
    // does not get a second.
    if (path.back() != L'\\') path += L'\\';
    // The listing's slashes become backslashes, because the long form takes each character as
    // written and does not convert / into \.
    for (wchar_t c : toWide(relative)) path += c == L'/' ? L'\\' : c;
    return path;
}

// FILETIME counts 100-nanosecond steps from 1601, while a moment counts nanoseconds from 1970. The
// moment is divided by 100 and the steps between the two origins are added. For example, 250 ns
// gives kStepsTo1970 + 2, and the remaining 50 ns are dropped.
FILETIME fileTimeOf(std::int64_t moment) {
    constexpr std::int64_t kStepsTo1970 = 116444736000000000;
    std::int64_t steps = moment / 100 + kStepsTo1970;
    FILETIME time;
    // The 64-bit count is split into the two 32-bit halves that FILETIME holds.
    time.dwLowDateTime = static_cast<DWORD>(steps & 0xFFFFFFFF);
    time.dwHighDateTime = static_cast<DWORD>(steps >> 32);
    return time;
}

// This is the inverse of fileTimeOf. Its precision is 100 ns, so a round trip loses anything finer
// than that.
std::int64_t momentOf(const FILETIME& time) {
    constexpr std::int64_t kStepsTo1970 = 116444736000000000;
    std::int64_t steps = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (steps - kStepsTo1970) * 100;
}

// Holds what the restore made and the problems it met. A nonzero problem count makes restoreTree
// return kRestoreShort.
struct Tally {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t problems = 0;
};

void problem(Tally& tally, const std::string& line) {
    // Every problem is counted, but only the first kShownNames * 2 are written. restoreTree later
    // prints the rest as a single number.
    if (++tally.problems <= kShownNames * 2) writeError(line);
}

// Gives `path` the record's last write (and, with `flush`, puts what was
// written on the disk), then its attributes. Returns what failed, or nothing.
std::string settle(const std::wstring& path, const ListingRecord& record, bool flush) {
    // Write access is requested only when flushing, since FlushFileBuffers needs it.
    // FILE_FLAG_BACKUP_SEMANTICS lets the same call open a folder as well as a file.
    DWORD access = FILE_WRITE_ATTRIBUTES | (flush ? GENERIC_WRITE : 0);
    HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failed(GetLastError());
    FILETIME written = fileTimeOf(record.modified);
    // Only the last write time is set; creation and access times are passed as null and left
    // alone. The flush runs only if setting the time succeeded.
    bool done = SetFileTime(handle, nullptr, nullptr, &written) && (!flush || FlushFileBuffers(handle));
    // The error is read before CloseHandle, which could replace it.
    DWORD error = GetLastError();
    CloseHandle(handle);
    if (!done) return failed(error);
    // A folder with none of the kept attributes keeps the ones it was made with.
    if (record.kind == RecordKind::Folder && record.mode == 0) return "";
    // A mode of 0 is set as FILE_ATTRIBUTE_NORMAL. Attributes come after the time and the flush,
    // because a read-only attribute would stop the handle above from opening for writing.
    DWORD attributes = record.mode == 0 ? FILE_ATTRIBUTE_NORMAL : record.mode;
    if (!SetFileAttributesW(path.c_str(), attributes)) return failed(GetLastError());
    return "";
}

void restoreFile(const ListingRecord& record, const std::wstring& shelf, const std::wstring& destination,
                 Tally& tally) {
    // A holder that is not a plain name cannot be joined under the shelf as a dated folder. It is
    // counted as a problem and nothing is copied.
    if (!isPlainName(record.holder)) {
        problem(tally, "cannot restore " + shown(record.path) + ": the listing names no dated folder for it");
        return;
    }
    // The source is shelf\holder\path. For example, holder night1 and path docs/a.txt give
    // shelf\night1\docs\a.txt.
    std::wstring from = below(below(shelf, record.holder), record.path);
    std::wstring to = below(destination, record.path);
    // COPY_FILE_FAIL_IF_EXISTS never overwrites. The destination started empty, so a clash can
    // only come from a second record for the same path.
    if (!CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
        DWORD error = GetLastError();
        // Not found means the dated folder lacks the file. Any other error is given in the
        // system's words.
        std::string reason = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                                 ? "it is not in " + record.holder
                                 : failed(error);
        problem(tally, "cannot restore " + shown(record.path) + ": " + shown(reason));
        return;
    }
    // The version in the dated folder must be the one the listing names.
    WIN32_FILE_ATTRIBUTE_DATA copied;
    // The copy's size and time are read back. CopyFileEx keeps the last write time, so the copy
    // shows the version the dated folder held.
    if (!GetFileAttributesExW(to.c_str(), GetFileExInfoStandard, &copied)) {
        problem(tally, "cannot restore " + shown(record.path) + ": " + failed(GetLastError()));
        return;
    }
    std::uint64_t size = (static_cast<std::uint64_t>(copied.nFileSizeHigh) << 32) | copied.nFileSizeLow;
    // Times within 2 seconds count as the same, as compareWithBackup allows for FAT's 2-second
    // steps. A copy 1.5 s off passes; one 2.5 s off fails.
    std::int64_t apart = momentOf(copied.ftLastWriteTime) - record.modified;
    if (apart < 0) apart = -apart;
    if (size != record.size || apart > 2'000'000'000) {
        problem(tally, "cannot restore " + shown(record.path) + ": the copy in " + shown(record.holder) +
                           " is not the version of the listing (size or time differ)");
        return;
    }
    // A copy that is read-only takes no time: its attributes come last.
    SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_NORMAL);
    // The file is settled with a flush, so its data is on the disk before it is counted as
    // restored.
    if (std::string error = settle(to, record, true); !error.empty()) {
        problem(tally, "cannot restore " + shown(record.path) + ": " + shown(error));
        return;
    }
    // A file is counted only after the copy, the check and the settle have all succeeded.
    ++tally.files;
}

// Whether the folder at `path` holds nothing; false where it cannot be read.
bool isEmptyFolder(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    // The pattern path\* lists every entry, including . and .., which the loop skips.
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    // A search that cannot open counts as not empty, so an unreadable destination is refused.
    if (search == INVALID_HANDLE_VALUE) return false;
    bool empty = true;
    // The loop ends at the first real entry, or when FindNextFileW reports no more entries.
    do {
        if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) empty = false;
    } while (empty && FindNextFileW(search, &found));
    FindClose(search);
    return empty;
}

}  // namespace

int restoreTree(const RestoreArguments& arguments) {
    // Without a listing nothing can be restored, and the run is refused.
    std::optional<RunListing> listing = openRunListing(arguments.backup);
    if (!listing) return kRestoreRefused;
    // The shelf is the folder that holds the dated folders, as the listing records it.
    std::optional<std::wstring> shelf = longPath(listing->shelfPath);
    std::optional<std::wstring> destination = longPath(toolPath(arguments.tree, PathStyle::Windows));
    if (!shelf || !destination) {
        writeError("cannot read the path of " + shown(arguments.tree) + ": " + failed(GetLastError()));
        return kRestoreRefused;
    }
    // The destination is made with the folders above it that are missing.
    for (std::size_t end = destination->find(L'\\', destination->find(L'\\', 4) + 1); end != std::wstring::npos;
         end = destination->find(L'\\', end + 1)) {
        CreateDirectoryW(destination->substr(0, end).c_str(), nullptr);
    }
    // A destination that already exists is accepted here, but it must then be empty.
    if (!CreateDirectoryW(destination->c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        writeError("cannot make " + shown(arguments.tree) + ": " + failed(GetLastError()));
        return kRestoreRefused;
    }
    if (!isEmptyFolder(*destination)) {
        writeError("the destination " + shown(arguments.tree) + " is not empty; a restore goes into an empty folder");
        return kRestoreRefused;
    }
    Tally tally;
    // Folders made and waiting for their time and attributes, innermost last.
    std::vector<ListingRecord> made;
    // Folders are settled without a flush. This happens only once all their contents are in.
    auto settleFolder = [&](const ListingRecord& folder) {
        if (std::string error = settle(below(*destination, folder.path), folder, false); !error.empty()) {
            problem(tally, "cannot set the time or attributes of " + shown(folder.path) + ": " + shown(error));
        }
    };
    // Records come depth-first: a folder, then its files, then its subfolders. The stack `made`
    // holds the open folders along the current path.
    RecordStream records(reopenListing(*listing));
    for (; const ListingRecord* record = records.current(); records.advance()) {
        // Links cannot be restored here, and paths that are not plain are refused. Both count as
        // problems, so a tree with links ends as kRestoreShort.
        if (!isPlainPath(record->path) || record->kind == RecordKind::Link) {
            problem(tally, "a record of the listing cannot be restored here: " + shown(record->path));
            continue;
        }
        // Every open folder that neither is this record's folder nor lies above it is finished and
        // settled, innermost first. For example, with a and a/b open, a record for c/d.txt settles
        // a/b and then a.
        std::string folderPath = splitLast(record->path).first;
        // The trailing slash in the prefix test stops a/bc from counting as inside a/b.
        while (!made.empty() && folderPath != made.back().path &&
               folderPath.rfind(made.back().path + "/", 0) != 0) {
            settleFolder(made.back());
            made.pop_back();
        }
        if (record->kind == RecordKind::Folder) {
            // Creation fails if the folder already exists or its parent was never made. Such a
            // folder is not pushed, so its time is never set.
            if (!CreateDirectoryW(below(*destination, record->path).c_str(), nullptr)) {
                problem(tally, "cannot make the folder " + shown(record->path) + ": " + failed(GetLastError()));
                continue;
            }
            ++tally.folders;
            // Its time and attributes wait until the walk leaves it.
            made.push_back(*record);
        } else {
            restoreFile(*record, *shelf, *destination, tally);
        }
    }
    // Folders still open when the listing ends are settled, innermost first.
    while (!made.empty()) {
        settleFolder(made.back());
        made.pop_back();
    }
    if (tally.problems > 0) {
        if (tally.problems > kShownNames * 2) {
            writeError("and " + std::to_string(tally.problems - kShownNames * 2) + " more");
        }
        writeError("the tree in " + shown(arguments.tree) + " is incomplete: " + std::to_string(tally.problems) +
                   " problem(s)");
        return kRestoreShort;
    }
    // The link count is always 0, since this platform restores none.
    writeOut("restored " + std::to_string(tally.files) + " file(s), " + std::to_string(tally.folders) +
             " folder(s), 0 link(s) into " + shown(arguments.tree));
    return kRestoreWhole;
}

}  // namespace tavrix
