#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "file_tree.h"
#include "system_message_win32.h"
#include "utf8_win32.h"

namespace tavrix::file_tree {

namespace {

class WindowsFolder : public Folder {
public:
    WindowsFolder(std::wstring path, FolderIdentity identity, FileFacts facts)
        : path_(std::move(path)), identity_(identity), facts_(facts) {}
    // In the "\\?\" form; ends with a backslash only at a root ("\\?\C:\").
    const std::wstring& path() const { return path_; }
    FolderIdentity identity() const override { return identity_; }
    FileFacts facts() const override { return facts_; }

private:
    std::wstring path_;
    FolderIdentity identity_;
    FileFacts facts_;
};

const std::wstring& pathOf(const Folder& folder) { return static_cast<const WindowsFolder&>(folder).path(); }

bool isMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The system reads "\\?\" paths as they are, past 260 characters, so they
// must be full and use backslashes only.
std::wstring longForm(const std::wstring& full) {
    if (full.rfind(L"\\\\?\\", 0) == 0) return full;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring joined(const std::wstring& folder, const std::wstring& name) {
    if (!folder.empty() && folder.back() == L'\\') return folder + name;
    return folder + L'\\' + name;
}

Moment momentOf(const FILETIME& time) {
    // 100-nanosecond steps since 1601-01-01.
    constexpr std::int64_t kStepsTo1970 = 116444736000000000;
    std::int64_t steps = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (steps - kStepsTo1970) * 100;
}

// The attributes a restore gives back.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

FileFacts factsOf(DWORD sizeHigh, DWORD sizeLow, const FILETIME& lastWrite, const FILETIME& creation,
                  DWORD attributes) {
    FileFacts facts;
    facts.mode = attributes & kKeptAttributes;
    facts.size = (static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow;
    facts.modified = momentOf(lastWrite);
    facts.changed = std::max(facts.modified, momentOf(creation));
    return facts;
}

// Without /h the tool leaves out hidden and system files and folders.
bool copiedByTheTool(DWORD attributes) {
    return (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0;
}

// The folder at `path`, links followed, with which folder it is: its
// volume's serial number and its index there.
// `replaced`: something other than a folder standing there means that what
// was walked there is gone, not that the path was wrong.
OpenedFolder openedAt(std::wstring path, bool replaced) {
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return {nullptr, isMissing(error), systemMessage(error)};
    }
    BY_HANDLE_FILE_INFORMATION information;
    bool read = GetFileInformationByHandle(handle, &information) != 0;
    DWORD error = GetLastError();
    CloseHandle(handle);
    if (!read) return {nullptr, false, systemMessage(error)};
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return {nullptr, replaced, "not a folder"};
    FolderIdentity identity{information.dwVolumeSerialNumber,
                            (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
    FileFacts facts = factsOf(0, 0, information.ftLastWriteTime, information.ftCreationTime,
                              information.dwFileAttributes);
    return {std::make_shared<WindowsFolder>(std::move(path), identity, facts), false, ""};
}

bool isDotOrDotDot(const wchar_t* name) { return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0; }

// Calls `visit` for each entry that matches `pattern` in `folder`; false
// when `visit` asked to stop. `problem` is set when the folder cannot be
// read; a pattern that matches nothing is no problem.
bool forEachFound(const Folder& folder, const std::wstring& pattern, std::string& problem,
                  const std::function<bool(const WIN32_FIND_DATAW&)>& visit) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(joined(pathOf(folder), pattern).c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // Nothing matched, or the folder vanished since it was listed.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES && error != ERROR_PATH_NOT_FOUND) {
            problem = systemMessage(error);
        }
        return true;
    }
    bool keepGoing = true;
    do {
        if (isDotOrDotDot(found.cFileName)) continue;
        keepGoing = visit(found);
    } while (keepGoing && FindNextFileW(search, &found));
    if (keepGoing && GetLastError() != ERROR_NO_MORE_FILES) problem = systemMessage(GetLastError());
    FindClose(search);
    return keepGoing;
}

}  // namespace

const bool kFollowsLinks = true;

OpenedFolder openFolder(const std::string& path) {
    std::wstring wide = toWide(path);
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    DWORD length = size == 0 ? 0 : GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return {nullptr, false, systemMessage(GetLastError())};
    full.resize(length);
    std::wstring folder = longForm(full);
    // A root keeps its backslash ("\\?\C:\"); any other folder loses it.
    while (folder.size() > 7 && folder.back() == L'\\' && folder[folder.size() - 2] != L':') folder.pop_back();
    return openedAt(std::move(folder), false);
}

OpenedFolder openSubfolder(const Folder& parent, const std::string& name) {
    return openedAt(joined(pathOf(parent), toWide(name)), true);
}

std::string forEachEntry(const Folder& folder, const Selection& selection,
                         const std::function<bool(const Entry&)>& visit) {
    const std::optional<std::string>& pattern = selection.namePattern;
    const bool subfolders = selection.subfolders;
    const Moment changedSince = selection.changedSince ? Moment{*selection.changedSince} * kSecond : 0;
    std::string problem;
    Entry entry;
    auto visitFound = [&](const WIN32_FIND_DATAW& found, bool files, bool folders) {
        if (!copiedByTheTool(found.dwFileAttributes)) return true;
        entry.isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (entry.isFolder ? !folders : !files) return true;
        entry.name = toUtf8(found.cFileName);
        entry.beforeTheDate = false;
        if (!entry.isFolder) {
            entry.facts = factsOf(found.nFileSizeHigh, found.nFileSizeLow, found.ftLastWriteTime, found.ftCreationTime,
                                  found.dwFileAttributes);
            entry.beforeTheDate = selection.changedSince && entry.facts.modified < changedSince;
        }
        return visit(entry);
    };
    // The system matches a pattern as it does for the tool, short names
    // and "*.*" included; subfolders are all walked, whatever their names.
    if (!pattern) {
        forEachFound(folder, L"*", problem, [&](const WIN32_FIND_DATAW& found) {
            return visitFound(found, true, subfolders);
        });
        return problem;
    }
    bool keepGoing = forEachFound(folder, toWide(*pattern), problem, [&](const WIN32_FIND_DATAW& found) {
        return visitFound(found, true, false);
    });
    if (keepGoing && subfolders && problem.empty()) {
        forEachFound(folder, L"*", problem, [&](const WIN32_FIND_DATAW& found) {
            return visitFound(found, false, true);
        });
    }
    return problem;
}

FileLookup lookUp(const Folder& folder, const std::string& name) {
    FileLookup lookup;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(joined(pathOf(folder), toWide(name)).c_str(), GetFileExInfoStandard, &data)) {
        DWORD error = GetLastError();
        lookup.result = isMissing(error) ? FileLookup::Result::Missing : FileLookup::Result::Failed;
        if (lookup.result == FileLookup::Result::Failed) lookup.error = systemMessage(error);
        return lookup;
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        lookup.result = FileLookup::Result::NotAFile;
        return lookup;
    }
    lookup.result = FileLookup::Result::File;
    lookup.facts = factsOf(data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime, data.ftCreationTime,
                            data.dwFileAttributes);
    return lookup;
}

namespace {

class WindowsFile : public OpenFile {
public:
    explicit WindowsFile(HANDLE file) : file_(file) {}
    ~WindowsFile() override { CloseHandle(file_); }
    long long read(char* into, std::size_t most) override {
        DWORD count = 0;
        if (!ReadFile(file_, into, static_cast<DWORD>(std::min<std::size_t>(most, 1 << 20)), &count, nullptr)) {
            error_ = systemMessage(GetLastError());
            return -1;
        }
        return count;
    }
    const std::string& error() const override { return error_; }

private:
    HANDLE file_;
    std::string error_;
};

}  // namespace

std::unique_ptr<OpenFile> openFile(const Folder& folder, const std::string& name, std::string& error) {
    HANDLE file = CreateFileW(joined(pathOf(folder), toWide(name)).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = systemMessage(GetLastError());
        return nullptr;
    }
    return std::make_unique<WindowsFile>(file);
}

// A folder is a path here, and holds nothing open.
std::size_t foldersKeptOpen(std::size_t /*threads*/) { return 16; }

}  // namespace tavrix::file_tree
