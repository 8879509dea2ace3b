/*
 * Keeps listings in a folder named by its full wide path, reaching each file by joining its name
 * onto that path. A writer fills a temporary file in the folder. finish flushes it, closes it and
 * moves it over the listing's name; if it is never named, the destructor deletes it. listingNames
 * asks the system for names matching the suffix and keeps only those that truly end in it.
 */
#include <windows.h>

#include "listing_store.h"
#include "system_message_win32.h"
#include "utf8_win32.h"

namespace tavrix {

namespace {

std::string failure(const std::string& what, DWORD error) { return what + ": " + systemMessage(error); }

class WindowsReader : public ListingReader {
public:
    explicit WindowsReader(HANDLE file) : file_(file) {}
    ~WindowsReader() override { CloseHandle(file_); }

private:
    long long readBlock(char* into, std::size_t most, std::string& error) override {
        DWORD count = 0;
        if (!ReadFile(file_, into, static_cast<DWORD>(most), &count, nullptr)) {
            error = failure("read", GetLastError());
            return -1;
        }
        // A count of 0 from a successful read marks the end.
        return count;
    }

    HANDLE file_;
};

class WindowsWriter : public ListingWriter {
public:
    WindowsWriter(HANDLE file, std::wstring temporaryPath, std::wstring path, std::string name)
        : file_(file), temporaryPath_(std::move(temporaryPath)), path_(std::move(path)), name_(std::move(name)) {}

    ~WindowsWriter() override {
        // The handle stays open until syncAndName closes it, and a writer dropped before naming
        // deletes its temporary file.
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
        if (!named_) DeleteFileW(temporaryPath_.c_str());
    }

private:
    std::string writeBlock(std::string_view bytes) override {
        std::size_t written = 0;
        while (written < bytes.size()) {
            DWORD count = 0;
            if (!WriteFile(file_, bytes.data() + written, static_cast<DWORD>(bytes.size() - written), &count,
                           nullptr)) {
                return failure("cannot write the listing", GetLastError());
            }
            written += count;
        }
        return "";
    }

    std::string syncAndName() override {
        // The file is flushed before the move, so the listing's name is never given to contents
        // not yet on disk.
        if (!FlushFileBuffers(file_)) return failure("cannot sync the listing", GetLastError());
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        // MOVEFILE_WRITE_THROUGH makes the call return only once the move has been flushed to
        // disk, in place of the folder sync done on POSIX.
        if (!MoveFileExW(temporaryPath_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return failure("cannot name the listing " + name_, GetLastError());
        }
        named_ = true;
        return "";
    }

    HANDLE file_;
    std::wstring temporaryPath_;
    std::wstring path_;
    std::string name_;
    bool named_ = false;
};

class WindowsShelf : public ListingShelf {
public:
    explicit WindowsShelf(std::wstring folder) : folder_(std::move(folder)) {}

    std::vector<std::string> listingNames(std::string& error) const override {
        std::vector<std::string> names;
        WIN32_FIND_DATAW found;
        std::wstring pattern = inFolder(L"*") + toWide(kListingSuffix);
        HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) {
            DWORD failed = GetLastError();
            // Finding no file that matches the pattern means an empty shelf, not a failure.
            if (failed != ERROR_FILE_NOT_FOUND && failed != ERROR_NO_MORE_FILES) {
                error = failure("cannot list the listings", failed);
            }
            return names;
        }
        do {
            std::string name = toUtf8(found.cFileName);
            // The system also matches short names and longer extensions.
            if (name.size() > kListingSuffix.size() &&
                name.compare(name.size() - kListingSuffix.size(), kListingSuffix.size(), kListingSuffix) == 0) {
                names.push_back(std::move(name));
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return names;
    }

    std::unique_ptr<ListingReader> openListing(const std::string& name, std::string& error) const override {
        // FILE_SHARE_READ lets others read the listing but not write it while it is open.
        HANDLE file = CreateFileW(inFolder(toWide(name)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            error = failure("cannot open it", GetLastError());
            return nullptr;
        }
        return std::make_unique<WindowsReader>(file);
    }

    std::unique_ptr<ListingWriter> newListing(const std::string& name, std::string& error) const override {
        std::wstring temporaryPath = inFolder(L"." + toWide(name) + L".part-" + std::to_wstring(GetCurrentProcessId()));
        // CREATE_ALWAYS replaces a temporary file left by an earlier process with the same id. A
        // share mode of 0 keeps others from opening the file while it is written.
        HANDLE file = CreateFileW(temporaryPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            error = failure("cannot make the listing " + name, GetLastError());
            return nullptr;
        }
        return std::make_unique<WindowsWriter>(file, temporaryPath, inFolder(toWide(name)), name);
    }

private:
    std::wstring inFolder(const std::wstring& name) const {
        // A folder ending in a separator, such as the root "C:\", takes the name directly. "C:\"
        // and "x" give "C:\x", while "C:\shelf" and "x" give "C:\shelf\x".
        if (!folder_.empty() && (folder_.back() == L'\\' || folder_.back() == L'/' || folder_.back() == L':')) {
            return folder_ + name;
        }
        return folder_ + L'\\' + name;
    }

    std::wstring folder_;
};

}  // namespace

std::unique_ptr<ListingShelf> openShelf(const std::string& path, bool make, std::string& error) {
    std::wstring wide = toWide(path);
    // The first call returns the size needed, terminator included. The second returns the length
    // without it; a length not below size means the path grew between the calls.
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    DWORD length = size == 0 ? 0 : GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) {
        error = failure("cannot open " + path, GetLastError());
        return nullptr;
    }
    full.resize(length);
    if (make && GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // The search starts at 3 to step over a drive root such as "C:\", so "C:\a\b" tries
        // "C:\a", then "C:\a\b". A failure other than already-exists stops the loop, and the check
        // after it reports why.
        for (std::size_t end = full.find_first_of(L"\\/", 3); ; end = full.find_first_of(L"\\/", end + 1)) {
            std::wstring part = full.substr(0, end);
            if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) break;
            if (end == std::wstring::npos) break;
        }
    }
    DWORD attributes = GetFileAttributesW(full.c_str());
    // A path that exists but is not a folder is refused with ERROR_DIRECTORY.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = failure("cannot open " + path, attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY);
        return nullptr;
    }
    return std::make_unique<WindowsShelf>(std::move(full));
}

}  // namespace tavrix
