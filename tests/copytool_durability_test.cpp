// Status 0 means the backup is on stable storage, and no power cut leaves a
// name on a file whose data was not yet there. Both show in the order of
// the tool's system calls, recorded with strace -f.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "copytool_fixture.h"
#include "posix_process.h"

namespace {

namespace fs = std::filesystem;
using copytool_testing::CopyTool;
using copytool_testing::kCopyTool;
using testing_support::ProcessOutcome;
using testing_support::ProcessRequest;

// One system call of the trace: where it began and ended among the lines,
// its name, its arguments and its result.
struct Call {
    // Line indices in the trace: both the same for a call on one line; for a call another thread
    // interrupted, began is its unfinished line and ended its resumed line.
    std::size_t began = 0;
    std::size_t ended = 0;
    std::string name;
    std::vector<std::string> arguments;
    std::string result;
};

// Splits strace's argument text at commas outside quotes and brackets, keeping the quotes and
// brackets in each piece; for example `3, "a,b", [0, 1]` gives `3`, `"a,b"` and `[0, 1]`.
std::vector<std::string> splitArguments(const std::string& text) {
    std::vector<std::string> arguments;
    std::string current;
    int depth = 0;
    bool quoted = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        if (quoted) {
            // The backslash and the character after it are both kept, so an escaped quote does not
            // end the string.
            if (c == '\\' && at + 1 < text.size()) {
                current += c;
                c = text[++at];
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == '[' || c == '{' || c == '(') {
            ++depth;
        } else if (c == ']' || c == '}' || c == ')') {
            --depth;
        } else if (c == ',' && depth == 0) {
            arguments.push_back(current);
            current.clear();
            while (at + 1 < text.size() && text[at + 1] == ' ') ++at;
            continue;
        }
        current += c;
    }
    // Empty text gives no arguments, and an empty last piece is dropped.
    if (!current.empty()) arguments.push_back(current);
    return arguments;
}

// Digits only, so "-1", "AT_FDCWD" and "" are not numbers.
bool isNumber(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits "ARGUMENTS)   = RESULT" (strace pads before the "=") at its last
// " = ".
bool splitResult(const std::string& text, std::string& arguments, std::string& result) {
    std::size_t equals = text.rfind(" = ");
    if (equals == std::string::npos) return false;
    // Searching back from the space before "=" skips strace's padding; in `"x", 3)    = 3` this
    // lands on the ")".
    std::size_t close = text.find_last_not_of(' ', equals);
    if (close == std::string::npos || text[close] != ')') return false;
    // The arguments stop before the closing ")", and the result is everything after " = ", errno
    // text included.
    arguments = text.substr(0, close);
    result = text.substr(equals + 3);
    return true;
}

// Reads a trace of `strace -f`, joining calls that other threads' lines
// interrupted ("<unfinished ...>", "<... name resumed>").
std::vector<Call> readTrace(const std::string& path) {
    const std::string unfinished = " <unfinished ...>";
    std::vector<Call> calls;
    // strace -f starts each line with the thread id, so an unfinished call waits here until a
    // resumed line with the same id arrives.
    std::map<std::string, Call> pending;  // by thread
    std::map<std::string, std::string> pendingArguments;
    std::ifstream trace(path);
    std::size_t index = 0;
    for (std::string line; std::getline(trace, line); ++index) {
        std::size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        std::string thread = line.substr(0, space);
        // Drops the padding between the thread id and the call.
        std::string rest = line.substr(line.find_first_not_of(' ', space));
        std::string arguments, result;
        if (rest.rfind("<... ", 0) == 0) {
            std::size_t resumed = rest.find(" resumed>");
            // A resumed line with no unfinished call of that thread is dropped.
            if (resumed == std::string::npos || !pending.count(thread)) continue;
            // The 9 skips " resumed>", leaving the rest of the arguments and the result.
            if (!splitResult(rest.substr(resumed + 9), arguments, result)) continue;
            Call call = pending[thread];
            call.ended = index;
            // The arguments printed before the interruption and those printed after are joined
            // before splitting, since the break can fall inside one argument.
            call.arguments = splitArguments(pendingArguments[thread] + arguments);
            call.result = result;
            calls.push_back(call);
            pending.erase(thread);
            continue;
        }
        std::size_t open = rest.find('(');
        if (open == std::string::npos) continue;  // a signal or an exit
        std::string name = rest.substr(0, open);
        if (rest.size() > unfinished.size() &&
            rest.compare(rest.size() - unfinished.size(), unfinished.size(), unfinished) == 0) {
            pending[thread] = {index, index, name, {}, ""};
            // Keeps the text between "(" and " <unfinished ...>" for the resumed line to complete.
            pendingArguments[thread] = rest.substr(open + 1, rest.size() - unfinished.size() - open - 1);
        } else if (splitResult(rest.substr(open + 1), arguments, result)) {
            calls.push_back({index, index, name, splitArguments(arguments), result});
        }
    }
    // Orders calls by the line where they finished, so an interrupted call counts at its result,
    // not at its start.
    std::sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) { return a.ended < b.ended; });
    return calls;
}

// A descriptor given as a bare number or as a quoted "/proc/self/fd/N" path; `"/proc/self/fd/7"`
// gives 7, and anything else, such as AT_FDCWD or an ordinary path, gives nothing.
std::optional<int> descriptorIn(const std::string& argument) {
    const std::string procLink = "\"/proc/self/fd/";
    if (isNumber(argument)) return std::stoi(argument);
    if (argument.rfind(procLink, 0) == 0 && argument.back() == '"') {
        std::string number = argument.substr(procLink.size(), argument.size() - procLink.size() - 1);
        if (isNumber(number)) return std::stoi(number);
    }
    return std::nullopt;
}

bool isTemporary(const std::string& quotedName) { return quotedName.find(".xcopy-partial-") != std::string::npos; }

// strace prints a failure as "-1 ERRNO (text)", so only a result starting with "-" counts as
// failed.
bool succeeded(const Call& call) { return !call.result.empty() && call.result[0] != '-'; }

// What the trace breaks of the two promises, one line each; empty when it
// keeps them. With `foldersSynced`, each folder a name went into must be
// synced itself after its last new name, as on a FUSE file system, which
// does not see a sync of the whole file system.
std::vector<std::string> orderProblems(const std::vector<Call>& calls, bool foldersSynced = false) {
    std::vector<std::string> problems;
    std::map<int, std::size_t> lastWrite;         // by descriptor: where its last change ended
    std::map<std::string, int> temporaryOwners;   // temporary name: the descriptor linked there
    std::vector<std::pair<std::size_t, std::size_t>> fileSystemSyncs;  // began, ended
    std::map<int, std::vector<std::pair<std::size_t, std::size_t>>> fileSyncs;
    // Where the latest naming ended; the final check needs a sync ending after it.
    std::size_t lastNaming = 0;
    std::optional<std::size_t> lastSyncEnd;
    int named = 0;
    std::map<int, std::size_t> lastNamingIn;  // by folder descriptor

    // A sync covers a file only if it began after the file's last change ended and ended before
    // the naming began; with a change ending at 1, a syncfs at 3 and a linkat at 2, the sync does
    // not cover the naming.
    auto syncedSince = [&](int descriptor, std::size_t written, std::size_t before) {
        auto covers = [&](const std::pair<std::size_t, std::size_t>& sync) {
            return sync.first > written && sync.second < before;
        };
        return std::any_of(fileSystemSyncs.begin(), fileSystemSyncs.end(), covers) ||
               std::any_of(fileSyncs[descriptor].begin(), fileSyncs[descriptor].end(), covers);
    };
    auto checkNaming = [&](const Call& call, int descriptor, const std::string& name) {
        ++named;
        lastNaming = call.ended;
        // For both linkat and renameat the third argument is the folder the new name goes into.
        if (auto folder = descriptorIn(call.arguments[2])) lastNamingIn[*folder] = call.ended;
        // The descriptor was never opened or written in the trace, so nothing shows its data was
        // synced.
        if (!lastWrite.count(descriptor)) {
            problems.push_back("no write seen for the file named " + name);
        } else if (!syncedSince(descriptor, lastWrite[descriptor], call.began)) {
            problems.push_back(name + " took its name before a sync covered its data");
        }
    };

    for (const Call& call : calls) {
        if (!succeeded(call)) continue;
        const std::vector<std::string>& args = call.arguments;
        if (call.name == "openat") {
            // Opening counts as a change, so a reused descriptor number starts fresh: syncs from
            // its earlier use ended before this point and cannot cover it.
            lastWrite[std::stoi(call.result)] = call.ended;
            // A named temporary, made where there are no unnamed files.
            if (args.size() > 1 && isTemporary(args[1])) temporaryOwners[args[1]] = std::stoi(call.result);
        } else if ((call.name == "pwrite64" || call.name == "ftruncate" || call.name == "write") && !args.empty()) {
            if (auto descriptor = descriptorIn(args[0])) lastWrite[*descriptor] = call.ended;
        } else if (call.name == "copy_file_range" && args.size() > 2) {
            // copy_file_range writes to its third argument, the descriptor it copies into.
            if (auto descriptor = descriptorIn(args[2])) lastWrite[*descriptor] = call.ended;
        } else if (call.name == "syncfs" || call.name == "sync") {
            // A sync of the file system is counted for every descriptor.
            fileSystemSyncs.emplace_back(call.began, call.ended);
            lastSyncEnd = call.ended;
        } else if ((call.name == "fsync" || call.name == "fdatasync") && !args.empty()) {
            if (auto descriptor = descriptorIn(args[0])) fileSyncs[*descriptor].emplace_back(call.began, call.ended);
            lastSyncEnd = call.ended;
        } else if (call.name == "linkat" && args.size() > 3) {
            // From a descriptor ("", AT_EMPTY_PATH) or through /proc/self/fd.
            bool fromDescriptor = args.size() > 4 && args[4].find("AT_EMPTY_PATH") != std::string::npos;
            // With AT_EMPTY_PATH the file is the first argument, a descriptor; otherwise it is the
            // old path, which counts only if it is a /proc/self/fd link.
            std::optional<int> descriptor = descriptorIn(fromDescriptor ? args[0] : args[1]);
            if (!descriptor) continue;
            // A link to a temporary name is not a naming yet; it remembers the descriptor so the
            // later rename to the real name is checked against that descriptor's data.
            if (isTemporary(args[3])) {
                temporaryOwners[args[3]] = *descriptor;
            } else {
                checkNaming(call, *descriptor, args[3]);
            }
        } else if ((call.name == "renameat" || call.name == "renameat2") && args.size() > 3) {
            // Only a rename from a temporary this trace linked or opened to a non-temporary name
            // counts as a naming.
            if (!isTemporary(args[3]) && temporaryOwners.count(args[1])) {
                checkNaming(call, temporaryOwners[args[1]], args[3]);
            }
        }
    }
    if (foldersSynced) {
        for (const auto& [folder, naming] : lastNamingIn) {
            const auto& syncs = fileSyncs[folder];
            // Only an fsync or fdatasync of the folder itself counts here, and it must begin after
            // the folder's last naming ended; a syncfs does not.
            if (!std::any_of(syncs.begin(), syncs.end(), [&](const auto& sync) { return sync.first > naming; })) {
                problems.push_back("folder " + std::to_string(folder) + " was not synced after its last new name");
            }
        }
    }
    if (named == 0) problems.push_back("no file took its name");
    // Also fails when the trace has no sync at all.
    if (!lastSyncEnd || *lastSyncEnd < lastNaming) problems.push_back("no sync after the last file took its name");
    return problems;
}

TEST(TraceOrder, FindsANameGivenBeforeItsSync) {
    const std::vector<Call> unsynced = {
        {0, 0, "openat", {"3", "\".\"", "O_RDWR|O_TMPFILE", "0644"}, "7"},
        {1, 1, "copy_file_range", {"5", "[0]", "7", "[0]", "10", "0"}, "10"},
        {2, 2, "linkat", {"AT_FDCWD", "\"/proc/self/fd/7\"", "3", "\"a.txt\"", "AT_SYMLINK_FOLLOW"}, "0"},
        {3, 3, "syncfs", {"7"}, "0"},
    };
    EXPECT_EQ(orderProblems(unsynced),
              (std::vector<std::string>{"\"a.txt\" took its name before a sync covered its data"}));

    std::vector<Call> synced = unsynced;
    synced[2].name = "syncfs";
    synced[2].arguments = {"7"};
    synced[3] = {3, 3, "linkat", {"AT_FDCWD", "\"/proc/self/fd/7\"", "3", "\"a.txt\"", "AT_SYMLINK_FOLLOW"}, "0"};
    EXPECT_EQ(orderProblems(synced), (std::vector<std::string>{"no sync after the last file took its name"}));
}

// A real copy, under strace -f: new files, files that replace older
// versions, several folders and so several threads; onto a local disk,
// where one sync of the file system covers a batch, and onto a FUSE file
// system, where each file and folder is synced.
TEST_F(CopyTool, EveryNameFollowsASyncOfItsDataAndASyncEndsTheRun) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
    // Six folders of eight files and one empty file each, 54 files in all, as the tool's last line
    // reports.
    for (int folder = 0; folder < 6; ++folder) {
        for (int file = 0; file < 8; ++file) {
            std::string name = "src/folder" + std::to_string(folder) + "/file" + std::to_string(file);
            writeFile(name, std::string(500 * (file + 1), 'a' + folder));
        }
        writeFile("src/folder" + std::to_string(folder) + "/empty", "");
        // One file in each target folder already exists, so its copy replaces an older version.
        writeFile("dst/folder" + std::to_string(folder) + "/file0", "an older version");
    }
    fs::create_directories(root_ / "backing");
    // Empty when the FUSE mount exists; otherwise the reason it could not be made.
    std::string fuse = access("/usr/bin/bindfs", X_OK) != 0 ? "needs bindfs" : mountWith("fuse", "bindfs backing \"$1\"");
    // Gives the FUSE target the same older versions as the local one.
    if (fuse.empty()) fs::copy(root_ / "dst", root_ / "fuse/dst", fs::copy_options::recursive);
    for (const char* target : {"dst", "fuse/dst"}) {
        SCOPED_TRACE(target);
        bool onFuse = std::string(target) == "fuse/dst";
        if (onFuse && !fuse.empty()) {
            std::cout << "skipped on FUSE: " << fuse << "\n";
            continue;
        }
        std::string trace = root_ / "trace";
        ProcessRequest request = this->request({"src", target, "/s", "/y"});
        // The tool runs under strace, which follows every thread (-f), writes the trace to its own
        // file (-o) and records only the listed calls.
        request.command.insert(request.command.begin(),
                               {"/usr/bin/strace", "-f", "-qq", "-o", trace, "-e",
                                "trace=openat,write,pwrite64,ftruncate,copy_file_range,ioctl,syncfs,sync,fsync,"
                                "fdatasync,linkat,renameat,renameat2"});
        testing_support::withoutLeakCheck(request);
        ProcessOutcome outcome = testing_support::runProcess(request);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        // The last 18 characters of the output are exactly "54 File(s) copied\n".
        ASSERT_EQ(outcome.out.substr(outcome.out.size() - 18), "54 File(s) copied\n");
        // On FUSE every folder that received a name must also be synced itself.
        EXPECT_EQ(orderProblems(readTrace(trace), onFuse), std::vector<std::string>{});
    }
}

}  // namespace
