#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "date_texts.h"
#include "platform.h"
#include "target_check.h"
#include "system_message_win32.h"
#include "utf8_win32.h"

namespace tavrix::platform {

namespace {

std::string standardOutputError;  // the first failed write's cause

// A console takes wide text; the bytes of UTF-8 would show as the console's
// code page reads them.
bool writeToConsole(DWORD handleName, std::FILE* stream, std::string_view text) {
    HANDLE handle = GetStdHandle(handleName);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode)) return false;
    std::fflush(stream);
    std::wstring wide = toWide(text);
    DWORD written = 0;
    if (!wide.empty() && !WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
        stream == stdout && standardOutputError.empty()) {
        standardOutputError = systemMessage(GetLastError());
    }
    return true;
}

// Text for a file or a pipe in the code page that the console, and so cmd
// and the copy tool, write in: the console's output code page, or the OEM
// code page where there is no console. A log then reads in one encoding.
// Characters the code page lacks are shown as "?", never as another
// character that looks alike.
std::string inConsoleCodePage(std::string_view text) {
    UINT codePage = GetConsoleOutputCP();
    if (codePage == 0) codePage = GetOEMCP();
    if (codePage == CP_UTF8 || text.empty()) return std::string(text);
    std::wstring wide = toWide(text);
    DWORD flags = WC_NO_BEST_FIT_CHARS;
    int length = WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0, "?",
                                     nullptr);
    if (length == 0) {
        // Code pages that take no flags.
        flags = 0;
        length = WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                     nullptr);
    }
    if (length == 0) return std::string(text);
    std::string converted(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), converted.data(), length,
                        flags != 0 ? "?" : nullptr, nullptr);
    return converted;
}

}  // namespace

std::optional<std::string> prepareProcess() {
    // A TZ value the C runtime cannot read, such as a zone name, makes it
    // date the folder in UTC: the runtime goes by the system's time zone
    // instead. The environment the tool inherits keeps TZ as it was.
    if (const wchar_t* zone = _wgetenv(L"TZ"); zone != nullptr && !isRuntimeTimeZone(toUtf8(zone))) {
        std::wstring kept = zone;
        if (_wputenv(L"TZ=") != 0) return std::string("cannot set aside the time zone variable TZ");
        if (!SetEnvironmentVariableW(L"TZ", kept.c_str())) {
            return "cannot keep the time zone variable TZ for the copy tool: " + systemMessage(GetLastError());
        }
    }
    return std::nullopt;
}

void writeStandardOutput(std::string_view text) {
    if (writeToConsole(STD_OUTPUT_HANDLE, stdout, text)) return;
    std::string converted = inConsoleCodePage(text);
    if (std::fwrite(converted.data(), 1, converted.size(), stdout) != converted.size() &&
        standardOutputError.empty()) {
        standardOutputError = std::strerror(errno != 0 ? errno : EIO);
    }
}

void writeStandardError(std::string_view text) {
    if (writeToConsole(STD_ERROR_HANDLE, stderr, text)) return;
    std::string converted = inConsoleCodePage(text);
    std::fwrite(converted.data(), 1, converted.size(), stderr);
}

std::optional<std::string> standardOutputProblem() {
    errno = 0;
    if (std::fflush(stdout) != 0 && standardOutputError.empty()) {
        standardOutputError = std::strerror(errno != 0 ? errno : EIO);
    }
    if (standardOutputError.empty() && std::ferror(stdout)) standardOutputError = std::strerror(EIO);
    if (standardOutputError.empty()) return std::nullopt;
    return standardOutputError;
}

SearchRules searchRules() { return {';', '\\', "\\/", true}; }

std::string currentDirectory() {
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return ".";
    std::wstring buffer(size, L'\0');
    DWORD length = GetCurrentDirectoryW(size, buffer.data());
    if (length == 0 || length >= size) return ".";
    buffer.resize(length);
    return toUtf8(buffer);
}

bool searchesCurrentDirectory() {
    // Set to anything, the variable takes the current directory out.
    return GetEnvironmentVariableW(L"NoDefaultCurrentDirectoryInExePath", nullptr, 0) == 0 &&
           GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

std::optional<std::string> pathVariable() {
    // The variable's name is matched without regard to case.
    DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring buffer(size, L'\0');
    DWORD length = GetEnvironmentVariableW(L"PATH", buffer.data(), size);
    buffer.resize(length < size ? length : 0);
    return toUtf8(buffer);
}

bool entryExists(const std::string& path) {
    return GetFileAttributesW(toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

PathStyle pathStyle() { return PathStyle::Windows; }

EntryKind entryKind(const std::string& path) {
    DWORD attributes = GetFileAttributesW(toWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::Other;
}

namespace {

// The path of an existing entry as the file system names it, links and
// short names resolved; empty where it cannot tell.
std::wstring finalPath(const std::wstring& existing) {
    HANDLE handle = CreateFileW(existing.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return L"";
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    }
    CloseHandle(handle);
    if (length == 0 || length >= buffer.size()) return L"";
    buffer.resize(length);
    if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + buffer.substr(8);
    if (buffer.rfind(L"\\\\?\\", 0) == 0) return buffer.substr(4);
    return buffer;
}

}  // namespace

namespace {

// The path made absolute as the system reads it, nothing resolved; empty
// where it cannot be made.
std::wstring writtenFullPath(const std::wstring& path) {
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return L"";
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return L"";
    full.resize(length);
    return full;
}

std::wstring joinedRest(std::wstring folder, const std::wstring& rest) {
    if (!rest.empty() && rest[0] != L'\\' && !folder.empty() && folder.back() != L'\\') folder += L'\\';
    return folder + rest;
}

// The folder a drive letter stands for, where it is a substitute for one
// (subst): "\??\C:\real\folder"; empty for a drive of its own.
std::wstring substitutedFolder(const std::wstring& fullPath) {
    if (fullPath.size() < 2 || fullPath[1] != L':') return L"";
    std::wstring device(4096, L'\0');
    std::wstring drive = fullPath.substr(0, 2);
    DWORD length = QueryDosDeviceW(drive.c_str(), device.data(), static_cast<DWORD>(device.size()));
    if (length == 0) return L"";
    device.resize(wcslen(device.c_str()));
    if (device.rfind(L"\\??\\", 0) != 0) return L"";
    return device.substr(4);
}

// The other folders at which the volume that holds `existing` is mounted.
std::vector<std::wstring> otherMountFolders(const std::wstring& existing, std::wstring& volumeRoot) {
    std::vector<std::wstring> folders;
    std::wstring root(existing.size() + 2, L'\0');
    if (!GetVolumePathNameW(existing.c_str(), root.data(), static_cast<DWORD>(root.size()))) return folders;
    root.resize(wcslen(root.c_str()));
    wchar_t volume[64];
    if (!GetVolumeNameForVolumeMountPointW(root.c_str(), volume, 64)) return folders;
    std::wstring names(4096, L'\0');
    DWORD length = 0;
    if (!GetVolumePathNamesForVolumeNameW(volume, names.data(), static_cast<DWORD>(names.size()), &length)) {
        return folders;
    }
    for (const wchar_t* name = names.c_str(); *name != L'\0'; name += wcslen(name) + 1) {
        if (_wcsicmp(name, root.c_str()) != 0) folders.push_back(name);
    }
    volumeRoot = root;
    return folders;
}

using UnixName = char*(__cdecl*)(const wchar_t*);

// Under wine, the function that names the POSIX path of a Windows path;
// empty elsewhere.
UnixName wineUnixName() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return nullptr;
    return reinterpret_cast<UnixName>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
}

struct FolderIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator==(const FolderIdentity&) const = default;
};

std::optional<FolderIdentity> identityOf(const std::wstring& path) {
    HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION information;
    bool read = GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    if (!read) return std::nullopt;
    return FolderIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
}

}  // namespace

std::size_t writtenFullPathLength(const std::string& path) {
    std::wstring full = writtenFullPath(toWide(path));
    if (full.rfind(L"\\\\?\\", 0) == 0) full.erase(0, 4);
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    return full.size();
}

std::vector<std::string> fullPaths(const std::string& path) {
    std::wstring full = writtenFullPath(toWide(path));
    if (full.empty()) return {};

    // The longest part that exists is named as the file system names it;
    // the rest stays as written.
    std::wstring existing = full;
    while (!existing.empty() && GetFileAttributesW(existing.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::size_t cut = existing.find_last_of(L"\\/", existing.size() - 2);
        if (cut == std::wstring::npos) return {toUtf8(full)};
        existing.erase(cut + 1);
    }
    std::wstring rest = full.substr(existing.size());
    std::wstring resolved = finalPath(existing);
    std::vector<std::string> paths = {toUtf8(resolved.empty() ? full : joinedRest(resolved, rest))};

    // A drive may stand for a folder elsewhere, and a volume may be mounted
    // at several folders: the copy goes to each of those places at once.
    std::wstring substitute = substitutedFolder(full);
    if (!substitute.empty()) {
        for (const std::string& other : fullPaths(toUtf8(joinedRest(substitute, full.substr(2))))) paths.push_back(other);
    }
    std::wstring volumeRoot;
    for (const std::wstring& folder : otherMountFolders(existing, volumeRoot)) {
        paths.push_back(toUtf8(joinedRest(folder, full.substr(volumeRoot.size()))));
    }
    return paths;
}

std::optional<Placement> placement(const std::string& target, const std::string& source) {
    // Wine maps a drive to any folder, one inside the source too, and shows
    // it as a volume of its own: no path tells where it is. Its POSIX side
    // does: there ".." is the real parent, up to the root.
    UnixName unixName = wineUnixName();
    std::wstring full = writtenFullPath(toWide(target));
    std::optional<FolderIdentity> sourceIdentity = identityOf(writtenFullPath(toWide(source)));
    if (unixName == nullptr || full.empty() || !sourceIdentity) return std::nullopt;
    std::wstring existing = full;
    bool namesBelow = false;
    while (GetFileAttributesW(existing.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::size_t cut = existing.find_last_of(L"\\/", existing.size() - 2);
        if (cut == std::wstring::npos) return std::nullopt;
        existing.erase(cut + 1);
        namesBelow = true;
    }
    char* name = unixName(existing.c_str());
    if (name == nullptr) return std::nullopt;
    std::wstring up = L"\\\\?\\unix" + toWide(name);
    HeapFree(GetProcessHeap(), 0, name);
    std::optional<FolderIdentity> below;
    for (int depth = 0; depth < 4096; ++depth, up += L"/..") {
        std::optional<FolderIdentity> folder = identityOf(up);
        if (!folder) return std::nullopt;
        if (*folder == *sourceIdentity) return depth == 0 && !namesBelow ? Placement::Same : Placement::Inside;
        if (folder == below) return Placement::Elsewhere;  // the root, its own parent
        below = folder;
    }
    return std::nullopt;
}

std::optional<std::string> rootProblem(const std::string& path) {
    std::wstring wide = toWide(path);
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    DWORD length = size == 0 ? 0 : GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return systemMessage(GetLastError());
    full.resize(length);
    std::string written = toUtf8(full);
    std::string root = written.substr(0, rootLength(written, PathStyle::Windows));
    if (root.empty()) return std::nullopt;
    if (root.back() != '\\' && root.back() != '/') root += '\\';
    // A share or drive that is not there fails the look-up with one of
    // many codes (53, 67, 66, 1231 ...); one that is there may still refuse
    // to list its root.
    if (GetFileAttributesW(toWide(root).c_str()) != INVALID_FILE_ATTRIBUTES) return std::nullopt;
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) return std::nullopt;
    return systemMessage(error);
}

namespace {

// Ctrl+C and Ctrl+Break go to every process on the console. While the tool
// runs, tavrix takes them as handled and keeps waiting, so it ends after
// the tool and reports its status. A handler, unlike the inheritable
// "ignore" flag, leaves the tool's own Ctrl+C handling as it is.
BOOL WINAPI keepWaiting(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

class InterruptsHandled {
public:
    InterruptsHandled() { SetConsoleCtrlHandler(keepWaiting, TRUE); }
    ~InterruptsHandled() { SetConsoleCtrlHandler(keepWaiting, FALSE); }
    InterruptsHandled(const InterruptsHandled&) = delete;
    InterruptsHandled& operator=(const InterruptsHandled&) = delete;
};

}  // namespace

namespace {

ProgramRun failedRun(const std::string& what, DWORD error) {
    ProgramRun run;
    run.result = ProgramRun::Result::Failed;
    run.error = what + ": " + systemMessage(error);
    return run;
}

// A job that ends the tool, and whatever it starts, when its last handle
// closes: when tavrix ends, however it ends. Empty, with `problem` set,
// where the system does not allow it.
HANDLE jobEndingWithTavrix(std::string& problem) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        problem = systemMessage(GetLastError());
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        problem = systemMessage(GetLastError());
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

std::string unguardedCopy(const std::string& problem) {
    return "cannot tie the copy tool to tavrix with a job object (" + problem +
           "); the copy goes on, but would outlive tavrix if tavrix were ended";
}

class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    ~Handle() {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

ProgramRun runProgram(const std::string& programPath, const std::string& commandLine,
                      const std::vector<std::string>& /*arguments*/, const std::function<void()>& whileRunning) {
    std::wstring application = toWide(programPath);
    std::wstring mutableCommandLine = toWide(commandLine);  // CreateProcessW may write to it

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};

    ProgramRun run;
    InterruptsHandled interruptsHandled;
    std::string jobProblem;
    Handle job(jobEndingWithTavrix(jobProblem));
    // Started suspended, so that it runs no instruction outside the job.
    DWORD creationFlags = job.get() != nullptr ? CREATE_SUSPENDED : 0;
    if (!CreateProcessW(application.c_str(), mutableCommandLine.data(), nullptr, nullptr, TRUE,
                        creationFlags, nullptr, nullptr, &startup, &process)) {
        run.error = systemMessage(GetLastError());
        return run;
    }
    Handle processHandle(process.hProcess);
    Handle threadHandle(process.hThread);
    if (job.get() != nullptr) {
        // A system that refuses the job here (an older one, with tavrix in a
        // job of its own) still gets its copy, and is told so.
        if (!AssignProcessToJobObject(job.get(), process.hProcess)) jobProblem = systemMessage(GetLastError());
        if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
            DWORD error = GetLastError();
            TerminateProcess(process.hProcess, 1);
            return failedRun("cannot resume " + programPath, error);
        }
    }
    if (!jobProblem.empty()) run.warning = unguardedCopy(jobProblem);

    whileRunning();
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0) {
        return failedRun("cannot wait for " + programPath, GetLastError());
    }
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process.hProcess, &exitCode)) {
        return failedRun("cannot read the exit status of " + programPath, GetLastError());
    }
    // Codes from 0x80000000 are exceptions (0xC0000005, an access
    // violation): a batch file would see them as negative levels.
    run.result = exitCode >= 0x80000000u ? ProgramRun::Result::Crashed : ProgramRun::Result::Exited;
    run.code = exitCode;
    return run;
}

void endBySignal(int /*signalNumber*/) {}

}  // namespace tavrix::platform
