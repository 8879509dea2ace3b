// What tavrix needs of the operating system to find and start the copy tool.
// One implementation per platform, chosen by the build. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "path_style.h"

namespace tavrix::platform {

// Readies the process before anything else runs. On POSIX: opens /dev/null
// on any standard descriptor the parent left closed, notes which signals
// the parent left ignored (the copy tool gets them so), and ignores SIGPIPE
// so that a closed output is reported, not fatal. Returns what failed, as
// "what failed: why", or nothing.
std::optional<std::string> prepareProcess();

// Write UTF-8 text to standard output or standard error: on a Windows
// console as wide characters, so that every path shows as typed; elsewhere
// as the bytes given.
void writeStandardOutput(std::string_view text);
void writeStandardError(std::string_view text);

// Flushes standard output and tells what went wrong with it since the
// start of the run (a closed pipe, a full disk), if anything.
std::optional<std::string> standardOutputProblem();

// How this platform lists directories in PATH and joins a directory and a
// file name.
struct SearchRules {
    char listSeparator;         // between PATH entries
    char directorySeparator;    // put between a directory and a name
    std::string endSeparators;  // an entry ending with one of these needs none
    bool dropQuotes;            // double quotes inside an entry are ignored
};

SearchRules searchRules();

// The current directory; "." when the platform cannot tell.
std::string currentDirectory();

// Whether the program search begins in the current directory. Windows
// skips it when NoDefaultCurrentDirectoryInExePath is set, as its command
// interpreter does.
bool searchesCurrentDirectory();

// The value of PATH; empty when the variable is not set.
std::optional<std::string> pathVariable();

// Whether anything (a file, a directory, ...) stands at this path.
bool entryExists(const std::string& path);

// The style of this platform's paths.
PathStyle pathStyle();

// What stands at this path, links followed: nothing, a folder, or anything
// else. Missing too where the system cannot tell.
EntryKind entryKind(const std::string& path);

// Each full path at which what stands at `path` can be reached, first the
// path made absolute and normalised ("." and ".." taken out) with links
// resolved in the part that exists; on Windows also through a drive that
// stands for a folder (subst, or a folder wine maps as a drive) and the
// other folders its volume is mounted at. On POSIX, backslashes are read as
// separators, as the copy tool reads them. Empty where none can be made.
std::vector<std::string> fullPaths(const std::string& path);

// Where the folder at `target` (what exists of it, and the names still to
// be made below that) stands with respect to the folder `source`, told by
// the identities of the folders on its way up to the root, so that
// everything that shows one folder at several places is seen through:
// links and bind mounts on POSIX, the folders that wine maps as drives.
// Empty where the platform cannot tell (on Windows outside wine).
std::optional<Placement> placement(const std::string& target, const std::string& source);

// The length of the full path of `path` as written, trailing separators
// left out, in the units the system counts paths in (UTF-16 on Windows).
std::size_t writtenFullPathLength(const std::string& path);

// Why the root of a path as written (on Windows, its drive or share)
// cannot be reached, or nothing where it can. One that only refuses to
// list its root can be reached.
std::optional<std::string> rootProblem(const std::string& path);

struct ProgramRun {
    enum class Result {
        Exited,
        Signaled,     // POSIX: ended by a signal
        Crashed,      // Windows: ended with an exception code (0xC0000005 and the like)
        CannotStart,  // the program could not be started
        Failed,       // tavrix's own call failed, before the start or while waiting
    };
    Result result = Result::CannotStart;
    std::uint32_t code = 0;   // exit status, signal number or exception code
    bool coreDumped = false;  // Signaled: the signal dumped core
    // POSIX: the request to end tavrix (SIGINT, SIGTERM, SIGHUP) that came
    // while it waited and was passed on to the program; 0 if none.
    int interruptedBy = 0;
    std::string error;    // CannotStart: why; Failed: "what failed: why"
    std::string warning;  // a promise about the run that could not be kept, as a line's text
};

// Starts the program at `programPath` in this console, with inherited
// handles, environment and current directory, and waits for it without a
// time limit. `commandLine` is what a Windows program receives;
// `arguments` the vector a POSIX program receives. Ctrl+C during the wait
// does not end this process before the program. A request to end tavrix
// (SIGINT, SIGTERM or SIGHUP on POSIX) is passed on to the program, and
// wakes it if it was stopped; tavrix ending without waiting (on Linux and
// on Windows, however it ends) ends the program too. The program gets the
// signal handling that tavrix inherited. `whileRunning` is called once the
// program has started, before the wait; what it starts goes on while
// tavrix waits.
ProgramRun runProgram(const std::string& programPath, const std::string& commandLine,
                      const std::vector<std::string>& arguments, const std::function<void()>& whileRunning);

// Ends tavrix by `signalNumber` at its default action, all output flushed,
// as a caller expects of a program whose work that signal ended (POSIX).
// Returns only where the signal could not be raised.
void endBySignal(int signalNumber);

}  // namespace tavrix::platform
