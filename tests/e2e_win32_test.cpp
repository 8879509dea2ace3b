// Runs the cross-built tavrix.exe as a Windows user would, on real files,
// with the real xcopy.exe of the system and with a stand-in that records
// the arguments its C runtime splits from the command line.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "console_texts.h"
#include "utf8_win32.h"

namespace {

namespace fs = std::filesystem;
using tavrix::toUtf8;
using tavrix::toWide;

// The build hands over POSIX paths; wine shows the root as drive Z:.
std::wstring windowsPath(const char* posixPath) {
    std::wstring path = L"Z:" + toWide(posixPath);
    for (wchar_t& character : path) {
        if (character == L'/') character = L'\\';
    }
    return path;
}

const std::wstring kTavrix = windowsPath(TAVRIX_EXE);
const std::wstring kStandInFolder = windowsPath(STANDIN_DIR);

// The banner as it reaches a file: text mode ends lines with CR LF.
std::string crlf(std::string_view text) {
    std::string converted;
    for (char character : text) {
        if (character == '\n') converted += '\r';
        converted += character;
    }
    return converted;
}

// An argument as the C runtime splits it back out of a command line.
std::wstring quoteArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t character : argument) {
        if (character == L'\\') {
            ++backslashes;
            continue;
        }
        if (character == L'"') backslashes = backslashes * 2 + 1;
        quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted += character;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void makeOld(const fs::path& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
}

// Every file below `folder`, as relative paths with forward slashes.
std::set<std::string> filesBelow(const fs::path& folder) {
    std::set<std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.insert(toUtf8(fs::relative(entry.path(), folder).generic_wstring()));
    }
    return files;
}

std::string stampAt(std::time_t moment, const char* pattern) {
    char text[32];
    std::strftime(text, sizeof text, pattern, std::localtime(&moment));
    return text;
}

// Sets environment variables for the runs of one test, and puts them back.
class EnvironmentChange {
public:
    void set(const wchar_t* name, const std::wstring& value) {
        if (saved_.count(name) == 0) {
            wchar_t buffer[32768];
            DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
            saved_.emplace(name, length > 0 ? std::optional<std::wstring>(buffer) : std::nullopt);
        }
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~EnvironmentChange() {
        for (const auto& [name, value] : saved_) {
            SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
        }
    }

private:
    std::map<std::wstring, std::optional<std::wstring>> saved_;
};

struct Outcome {
    DWORD status = 0;
    std::string out;
    std::string err;
    // The clock just before the run and just after it: tavrix read it in
    // between, so a date it made is one of theirs.
    std::time_t began = 0;
    std::time_t ended = 0;

    // Whether `text` is what `expected` makes of the clock before the run
    // or of the clock after it; a run across midnight passes either way.
    template <typename Expected>
    bool madeFromEitherReading(const std::string& text, Expected expected) const {
        return text == expected(began) || text == expected(ended);
    }
};

class TavrixExe : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                (L"tavrix-e2e-" +
                 toWide(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root_);
        // "a" is an empty source: the stand-in's success holds for it.
        fs::create_directories(root_ / "a");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Runs tavrix.exe in `root_` with standard output and error redirected
    // to files, as a scheduled job would.
    Outcome run(const std::vector<std::wstring>& arguments) {
        std::time_t began = std::time(nullptr);
        PROCESS_INFORMATION process = start(arguments);
        Outcome outcome = finish(process);
        outcome.began = began;
        return outcome;
    }

    PROCESS_INFORMATION start(const std::vector<std::wstring>& arguments) {
        std::wstring commandLine = quoteArgument(kTavrix);
        for (const std::wstring& argument : arguments) commandLine += L" " + quoteArgument(argument);

        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        HANDLE out = CreateFileW(outPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE err = CreateFileW(errPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inheritable, OPEN_EXISTING, 0, nullptr);

        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = consoleOutput_ != nullptr ? consoleOutput_ : out;
        startup.hStdError = err;
        PROCESS_INFORMATION process = {};
        std::wstring directory = root_.wstring();
        // Wine now and then fails a start with ERROR_INTERNAL_ERROR (about
        // once in a thousand here); that is the emulator, not tavrix.
        BOOL started = FALSE;
        for (int attempt = 0; attempt < 3 && !started; ++attempt) {
            started = CreateProcessW(kTavrix.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                     directory.c_str(), &startup, &process);
            if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
        }
        CloseHandle(in);
        CloseHandle(out);
        CloseHandle(err);
        if (!started) ADD_FAILURE() << "cannot start tavrix.exe: error " << GetLastError();
        return process;
    }

    Outcome finish(const PROCESS_INFORMATION& process) {
        Outcome outcome;
        if (process.hProcess == nullptr) return outcome;
        if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
            TerminateProcess(process.hProcess, 99);
            ADD_FAILURE() << "tavrix.exe did not end within a minute";
        }
        GetExitCodeProcess(process.hProcess, &outcome.status);
        outcome.ended = std::time(nullptr);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        outcome.out = readFile(outPath());
        outcome.err = readFile(errPath());
        return outcome;
    }

    fs::path outPath() const { return root_ / L"stdout.txt"; }
    fs::path errPath() const { return root_ / L"stderr.txt"; }

    // The next runs find the recording stand-in on PATH, not the real tool.
    void useStandIn(const std::wstring& pathValue) {
        environment_.set(L"PATH", pathValue);
        environment_.set(L"TAVRIX_ARGV_RECORD", (root_ / L"argv.txt").wstring());
    }
    std::string recordedArguments() const { return readFile(root_ / L"argv.txt"); }

    fs::path root_;
    EnvironmentChange environment_;
    HANDLE consoleOutput_ = nullptr;  // standard output for the next runs, if not a file
};

TEST_F(TavrixExe, DefaultRunCopiesFilesChangedSinceTheDateIntoTheDateFolder) {
    for (const char* name : {"src/new.txt", "src/old.txt", "src/sub/new.txt", "src/sub/old.txt",
                             "src/sub/deep/new.txt", "src/oldonly/old.txt"}) {
        writeFile(root_ / name, std::string("contents of ") + name);
    }
    for (const char* name : {"src/old.txt", "src/sub/old.txt", "src/oldonly/old.txt"}) makeOld(root_ / name);
    fs::create_directories(root_ / "src/empty");

    Outcome outcome = run({L"/d", L"src", L"dest\\"});

    EXPECT_EQ(outcome.status, 0u) << outcome.out << outcome.err;
    std::string stamp = stampAt(outcome.began, "%y%m%d");
    if (!fs::exists(root_ / "dest" / stamp)) stamp = stampAt(outcome.ended, "%y%m%d");
    fs::path target = root_ / "dest" / stamp;
    // The first night: what no backup holds yet is copied too, by a second
    // start of the tool without the date switch, and the listing is kept
    // beside the folder.
    EXPECT_EQ(filesBelow(target), (std::set<std::string>{"new.txt", "old.txt", "oldonly/old.txt", "sub/deep/new.txt",
                                                         "sub/new.txt", "sub/old.txt"}));
    EXPECT_EQ(readFile(target / "sub/deep/new.txt"), "contents of src/sub/deep/new.txt");
    EXPECT_FALSE(fs::exists(target / "empty"));
    EXPECT_TRUE(fs::exists(root_ / "dest" / (stamp + ".tavrix-listing")));
    EXPECT_NE(outcome.out.find("xcopy.exe src dest\\" + stamp + "\\ /s /c /y\r\n"), std::string::npos) << outcome.out;

    // Redirected to a file, our lines still come before the tool's.
    auto ours = [](std::time_t moment) {
        return crlf(tavrix::bannerText()) + "xcopy.exe src dest\\" + stampAt(moment, "%y%m%d") + "\\ /d:" +
               stampAt(moment, "%m-%d-%Y") + " /s /c /y\r\n";
    };
    std::size_t oursLength = ours(outcome.began).size();
    EXPECT_TRUE(outcome.madeFromEitherReading(outcome.out.substr(0, oursLength), ours)) << outcome.out;
    EXPECT_NE(outcome.out.find("3 file(s) copied", oursLength), std::string::npos) << outcome.out;
}

// Trees of every kind, copied by the system's own tool through every form
// of source: the check finds what the tool copied, no more and no less.
TEST_F(TavrixExe, TheSystemToolsBackupsPassTheCheck) {
    const std::vector<std::wstring> names = {L"a.txt", L"b.TXT",   L"c.tar.gz",   L".dotted", L"noext",
                                             L"Jürgen.txt", L"日本", L"x y.doc", L"z.txt"};
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        fs::path tree = root_ / (L"tree" + std::to_wstring(seed));
        std::vector<fs::path> folders = {tree};
        for (int index = 0; index < 6; ++index) {
            fs::path folder = folders[random() % folders.size()] / (names[random() % names.size()] + std::to_wstring(index));
            fs::create_directories(folder);
            if (random() % 4 == 0) SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
            folders.push_back(folder);
        }
        for (int index = 0; index < 30; ++index) {
            fs::path file = folders[random() % folders.size()] / names[random() % names.size()];
            writeFile(file, std::string(random() % 3000, 'x'));
            if (random() % 3 == 0) makeOld(file);
            if (random() % 5 == 0) SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN);
        }
        writeFile(tree / "top.txt", "always there");
        std::wstring source = tree.filename().wstring();
        const std::vector<std::vector<std::wstring>> commands = {
            {L"/D", source, L"bk\\"},
            {L"/D", source + L"\\*.txt", L"bk\\"},
            {L"/D", source + L"\\*.*", L"bk\\"},
            {L"/D", source + L"\\top.txt", L"bk\\"},
            {L"/D", L"/-s", source + L"\\", L"bk\\"},
            {L"/D", L"/n", source, L"bk\\"},
        };
        for (const std::vector<std::wstring>& command : commands) {
            SCOPED_TRACE(toUtf8(command[command.size() - 2]));
            fs::remove_all(root_ / "bk");
            Outcome outcome = run(command);
            EXPECT_EQ(outcome.status, 0u) << outcome.err;
            EXPECT_EQ(outcome.err.find("tavrix: "), std::string::npos) << outcome.err;
            EXPECT_NE(outcome.out.find("tavrix: backup checked: "), std::string::npos) << outcome.out;
        }
    }
}

TEST_F(TavrixExe, DateFolderOptionsNameTheTarget) {
    struct Case {
        const wchar_t* option;
        const char* stampPattern;
    };
    writeFile(root_ / "src/file.txt", "x");
    for (const Case& c : {Case{L"/D", "%Y%m%d"}, Case{L"/H", "%Y%m%d%H"}, Case{L"/Y", "%Y"}}) {
        SCOPED_TRACE(toUtf8(c.option));
        Outcome outcome = run({c.option, L"src", L"dest\\"});
        EXPECT_EQ(outcome.status, 0u) << outcome.out;
        EXPECT_TRUE(fs::exists(root_ / "dest" / stampAt(outcome.began, c.stampPattern) / "file.txt") ||
                    fs::exists(root_ / "dest" / stampAt(outcome.ended, c.stampPattern) / "file.txt"))
            << outcome.out;
        fs::remove_all(root_ / "dest");
    }

    // Without a date-folder option the destination itself is the target.
    Outcome outcome = run({L"src", L"dest"});
    EXPECT_EQ(outcome.status, 0u) << outcome.out;
    EXPECT_EQ(filesBelow(root_ / "dest"), (std::set<std::string>{"file.txt"}));
}

TEST_F(TavrixExe, DisplayOnlyStartsNothingAndCreatesNothing) {
    writeFile(root_ / "src/file.txt", "x");
    useStandIn(kStandInFolder);
    Outcome outcome = run({L"/v", L"/d", L"src", L"dest\\"});
    EXPECT_EQ(outcome.status, 0u);
    EXPECT_TRUE(outcome.madeFromEitherReading(outcome.out, [](std::time_t moment) {
        return crlf(tavrix::bannerText()) + "xcopy.exe src dest\\" + stampAt(moment, "%y%m%d") + "\\ /d:" +
               stampAt(moment, "%m-%d-%Y") + " /s /c /y\r\n";
    })) << outcome.out;
    EXPECT_FALSE(fs::exists(root_ / "dest"));
    EXPECT_FALSE(fs::exists(root_ / "argv.txt"));
}

TEST_F(TavrixExe, PathsWithBlanksAreCopied) {
    writeFile(root_ / "my data/sub/file one.txt", "one");
    Outcome outcome = run({L"/d", L"my data\\", L"my backups\\"});
    EXPECT_EQ(outcome.status, 0u) << outcome.out << outcome.err;
    EXPECT_TRUE(outcome.madeFromEitherReading("one", [&](std::time_t moment) {
        return readFile(root_ / "my backups" / stampAt(moment, "%y%m%d") / "sub/file one.txt");
    }));
}

TEST_F(TavrixExe, NonAsciiSourceIsCopiedAndNoLookAlikeFolder) {
    // Turned into "??" by an ANSI build, this name would match "ab" as well.
    writeFile(root_ / L"日本" / "right.txt", "right");
    writeFile(root_ / "ab/wrong.txt", "wrong");
    Outcome outcome = run({L"日本", L"バックアップ\\"});
    EXPECT_EQ(outcome.status, 0u) << outcome.out << outcome.err;
    EXPECT_EQ(filesBelow(root_ / L"バックアップ"), (std::set<std::string>{"right.txt"}));
}

struct ArgumentCase {
    const char* name;
    std::vector<std::wstring> arguments;
    std::string source;
    std::string targetFolderBeforeStamp;
};

void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.name; }

class ToolArguments : public TavrixExe, public testing::WithParamInterface<ArgumentCase> {};

// The real xcopy.exe reads its arguments through the C runtime's rules;
// wine's copy tool is more forgiving, so the stand-in proves the quoting.
TEST_P(ToolArguments, ReachTheToolExactlyAsTyped) {
    const ArgumentCase& c = GetParam();
    useStandIn(kStandInFolder);
    // The sources are not there: a tool that failed leaves nothing to check.
    environment_.set(L"TAVRIX_STANDIN_STATUS", L"5");
    Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, 5u) << outcome.out << outcome.err;
    EXPECT_TRUE(outcome.madeFromEitherReading(recordedArguments(), [&](std::time_t moment) {
        return c.source + "\n" + c.targetFolderBeforeStamp + stampAt(moment, "%y%m%d") + "\\\n/d:" +
               stampAt(moment, "%m-%d-%Y") + "\n/s\n/c\n/y\n";
    })) << recordedArguments();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToolArguments,
    testing::Values(
        ArgumentCase{"Plain", {L"/d", L"C:\\data", L"C:\\bk\\"}, "C:\\data", "C:\\bk\\"},
        ArgumentCase{"Blanks", {L"/d", L"C:\\my data", L"C:\\my bk\\"}, "C:\\my data", "C:\\my bk\\"},
        ArgumentCase{"TrailingBackslashesWithBlanks",
                     {L"/d", L"C:\\my data\\\\", L"C:\\my bk\\"},
                     "C:\\my data\\\\",
                     "C:\\my bk\\"},
        ArgumentCase{"Tab", {L"/d", L"C:\\tab\there", L"C:\\bk\\"}, "C:\\tab\there", "C:\\bk\\"},
        ArgumentCase{"NonAscii",
                     {L"/d", L"C:\\日本 データ\\", L"C:\\Sicherung für Jürgen\\"},
                     "C:\\日本 データ\\",
                     "C:\\Sicherung für Jürgen\\"}),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

TEST_F(TavrixExe, PathEntriesInAnyFormFindTheTool) {
    std::wstring folder = kStandInFolder;
    std::wstring forwardSlashes = folder;
    for (wchar_t& character : forwardSlashes) {
        if (character == L'\\') character = L'/';
    }
    for (const std::wstring& entry :
         {folder, folder + L"\\", L"\"" + folder + L"\"", forwardSlashes + L"/",
          L";C:\\nowhere;" + folder}) {
        SCOPED_TRACE(toUtf8(entry));
        useStandIn(entry);
        fs::remove(root_ / "argv.txt");
        EXPECT_EQ(run({L"a", L"b"}).status, 0u);
        EXPECT_EQ(recordedArguments().substr(0, 5), "a\nb\\\n");
    }
}

// The platform's own opt-out: a program planted in an untrusted current
// directory is not started.
TEST_F(TavrixExe, NoDefaultCurrentDirectoryInExePathSkipsTheCurrentDirectory) {
    fs::create_directory(root_ / "xcopy.exe");
    useStandIn(kStandInFolder);
    for (const wchar_t* value : {L"1", L""}) {
        SCOPED_TRACE(toUtf8(value));
        environment_.set(L"NoDefaultCurrentDirectoryInExePath", value);
        fs::remove(root_ / "argv.txt");
        Outcome outcome = run({L"a", L"b"});
        EXPECT_EQ(outcome.status, 0u) << outcome.err;
        EXPECT_TRUE(fs::exists(root_ / "argv.txt"));
    }
}

// Windows shows the version resource in the file's properties, and scripts
// read it from there.
TEST(TavrixExeFile, CarriesItsVersionResource) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(kTavrix.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource: error " << GetLastError();
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(kTavrix.c_str(), 0, size, data.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);  // 1.0
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00030000u);  // .3.0
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00030000u);

    const std::pair<const wchar_t*, const char*> texts[] = {
        {L"FileVersion", "1.0.3"},
        {L"ProductVersion", "1.0.3"},
        {L"ProductName", "tavrix"},
        {L"FileDescription", "tavrix: dated backup copies with xcopy.exe"},
        {L"OriginalFilename", "tavrix.exe"},
    };
    for (const auto& [name, expected] : texts) {
        SCOPED_TRACE(toUtf8(name));
        std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        wchar_t* value = nullptr;
        ASSERT_TRUE(VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
        EXPECT_EQ(toUtf8(value), expected);
    }
}

// Each way a run can end: the status, the error line and whether the tool
// was started.
TEST_F(TavrixExe, EachEndHasItsStatus) {
    struct Case {
        const char* name;
        std::wstring pathValue;
        bool directoryNamedLikeTheTool;
        std::vector<std::wstring> arguments;
        DWORD status;
        std::string errorStart;  // the one error line begins so; empty for none
        bool toolStarted;
    };
    const std::string here = toUtf8(root_.wstring());
    const Case cases[] = {
        {"the tool's own status", kStandInFolder, false, {L"a", L"b"}, 5, "", true},
        {"a folder named like the tool", kStandInFolder, true, {L"a", L"b"}, 126,
         "tavrix: cannot start " + here + "\\xcopy.exe: ", false},
        {"no tool found", L"C:\\nowhere", false, {L"a", L"b"}, 127,
         "tavrix: xcopy.exe not found in the current directory or on PATH\r\n", false},
        {"an empty source", kStandInFolder, false, {L"", L"dest\\"}, 125,
         "tavrix: the source argument is empty\r\n", false},
    };
    environment_.set(L"TAVRIX_STANDIN_STATUS", L"5");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useStandIn(c.pathValue);
        fs::remove(root_ / "argv.txt");
        fs::remove(root_ / "xcopy.exe");
        if (c.directoryNamedLikeTheTool) fs::create_directory(root_ / "xcopy.exe");
        Outcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.err.substr(0, c.errorStart.size()), c.errorStart) << outcome.err;
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), c.errorStart.empty() ? 0 : 1)
            << outcome.err;
        EXPECT_EQ(fs::exists(root_ / "argv.txt"), c.toolStarted);
    }
}

// Arguments at fault: the usage text follows the error line.
TEST_F(TavrixExe, RefusedArgumentsShowTheUsage) {
    Outcome outcome = run({L"", L"dest\\"});
    EXPECT_EQ(outcome.status, 125u);
    EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 17) << outcome.out;
    EXPECT_NE(outcome.out.find("\r\n\r\ntavrix [/{y|m|d|h}] [/o] [/n] [/v] [/-{s|c|y}] source dest\\\r\n"),
              std::string::npos)
        << outcome.out;
}

// Standard output that cannot be written: an error line and a failure
// status, never success for a line that was lost.
TEST_F(TavrixExe, ClosedOutputIsReported) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE reading = nullptr, writing = nullptr;
    ASSERT_TRUE(CreatePipe(&reading, &writing, &inheritable, 0));
    CloseHandle(reading);
    consoleOutput_ = writing;
    Outcome outcome = run({L"/v", L"a", L"b"});
    consoleOutput_ = nullptr;
    CloseHandle(writing);
    EXPECT_EQ(outcome.status, 125u);
    EXPECT_EQ(outcome.err.rfind("tavrix: cannot write to standard output: ", 0), 0u) << outcome.err;
}

// Ctrl+C goes to every process on the console: the tool sees it, and
// tavrix lives on to report the tool's status.
BOOL WINAPI ignoreInterrupt(DWORD event) { return event == CTRL_C_EVENT; }

TEST_F(TavrixExe, CtrlCReachesTheToolAndTavrixReportsItsStatus) {
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    SetConsoleCtrlHandler(ignoreInterrupt, TRUE);
    useStandIn(kStandInFolder);
    fs::path ready = root_ / L"ready";
    environment_.set(L"TAVRIX_STANDIN_WAIT_FOR_INTERRUPT", ready.wstring());

    std::time_t began = std::time(nullptr);
    PROCESS_INFORMATION process = start({L"a", L"b"});
    for (int waited = 0; waited < 2000 && !fs::exists(ready); ++waited) Sleep(10);
    ASSERT_TRUE(fs::exists(ready)) << "the stand-in never started";
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    Outcome outcome = finish(process);
    outcome.began = began;
    SetConsoleCtrlHandler(ignoreInterrupt, FALSE);

    EXPECT_EQ(outcome.status, 3u);
    EXPECT_TRUE(outcome.madeFromEitherReading(outcome.out, [](std::time_t moment) {
        return crlf(std::string(tavrix::bannerText()) + "xcopy.exe a b\\ /d:" + stampAt(moment, "%m-%d-%Y") +
                    " /s /c /y\nstand-in interrupted\n");
    })) << outcome.out;
}

// A scheduler that stops a job ends the process it started: the copy must
// not go on alone.
TEST_F(TavrixExe, EndingTavrixEndsTheTool) {
    useStandIn(kStandInFolder);
    fs::path ready = root_ / L"ready";
    environment_.set(L"TAVRIX_STANDIN_WAIT_FOR_INTERRUPT", ready.wstring());

    PROCESS_INFORMATION process = start({L"a", L"b"});
    for (int waited = 0; waited < 2000 && !fs::exists(ready); ++waited) Sleep(10);
    ASSERT_TRUE(fs::exists(ready)) << "the stand-in never started";
    DWORD standInId = std::stoul(readFile(ready));
    HANDLE standIn = OpenProcess(SYNCHRONIZE, FALSE, standInId);
    ASSERT_NE(standIn, nullptr) << GetLastError();

    ASSERT_TRUE(TerminateProcess(process.hProcess, 1)) << GetLastError();
    // The stand-in would wait half a minute for Ctrl+C by itself.
    EXPECT_EQ(WaitForSingleObject(standIn, 15000), WAIT_OBJECT_0) << "the tool outlived tavrix";
    TerminateProcess(standIn, 1);
    CloseHandle(standIn);
    finish(process);
}

}  // namespace
