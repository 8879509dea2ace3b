// Finding the copy tool and running it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "copy_command.h"
#include "platform.h"

namespace tavrix {

// The places to look for `programName`, in order: the current directory
// (unless `searchCurrentDirectory` is false), then each PATH entry. An empty
// entry stands for the current directory whatever that flag says: it was
// put there on purpose.
std::vector<std::string> programSearchPlaces(const std::string& programName,
                                             const std::string& currentDirectory,
                                             const std::optional<std::string>& pathValue,
                                             const platform::SearchRules& rules,
                                             bool searchCurrentDirectory = true);

// The first of `places` where anything of that name exists.
std::optional<std::string> findFirstExisting(const std::vector<std::string>& places);

struct LaunchResult {
    int exitStatus = 0;
    std::string error;    // an error line's text, without "tavrix: "; empty if none
    std::string warning;  // a warning line's text, the same way
    // The signal tavrix ends by, once its output is written, where its
    // caller must see that signal end it (POSIX); 0 to end with exitStatus.
    int endBySignal = 0;
};

// The status a finished or failed run of the tool gives tavrix. A tool
// that a signal ended ends tavrix by the same signal, as a shell expects of
// a command (one that dumped core aside: 128 + N). Ctrl+C that stopped the
// copy (the tool did not end with 0 or 1) ends tavrix by SIGINT, so that a
// script running it stops too. SIGTERM and SIGHUP, a service manager's
// requests, leave tavrix the tool's own status (2 from this project's
// tool). A Windows exception code becomes a status that batch files see
// as a failure.
LaunchResult launchResultFor(const std::string& programPath, const platform::ProgramRun& run);

// "0xC0000005": an exception code as Windows shows it.
std::string exceptionCodeText(std::uint32_t code);

// Finds the copy tool, flushes all output and runs the command, waiting for
// the tool to end. `whileRunning` is called once the tool has started.
LaunchResult launchCopyTool(const CopyCommand& command, const std::function<void()>& whileRunning);

}  // namespace tavrix
