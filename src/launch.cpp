/*
 * Finds the copy tool, runs it and turns its ending into tavrix's exit status, message and signal.
 * The candidate paths are built from the current directory and each PATH entry under the
 * platform's rules, and the first that exists is run. launchCopyTool does these in order: search,
 * flush output, run, then map the platform's run result through launchResultFor.
 */
#include "launch.h"

#include <csignal>
#include <cstdio>

#include "exit_status.h"

namespace tavrix {

namespace {

std::string joinPath(const std::string& directory, const std::string& name,
                     const platform::SearchRules& rules) {
    // No second separator when the directory already ends with one: a directory "dir/" with "/"
    // among endSeparators gives "dir/name", not "dir//name".
    if (!directory.empty() && rules.endSeparators.find(directory.back()) != std::string::npos) {
        return directory + name;
    }
    return directory + rules.directorySeparator + name;
}

}  // namespace

std::vector<std::string> programSearchPlaces(const std::string& programName,
                                             const std::string& currentDirectory,
                                             const std::optional<std::string>& pathValue,
                                             const platform::SearchRules& rules,
                                             bool searchCurrentDirectory) {
    std::vector<std::string> places;
    if (searchCurrentDirectory) places.push_back(joinPath(currentDirectory, programName, rules));
    if (!pathValue) return places;

    std::size_t start = 0;
    while (true) {
        std::size_t end = pathValue->find(rules.listSeparator, start);
        // At the last entry npos is passed as the length, which takes the rest of the value.
        std::string entry = pathValue->substr(start, end == std::string::npos ? end : end - start);
        // Quotes are removed wherever they stand in the entry, not only at its ends.
        if (rules.dropQuotes) std::erase(entry, '"');
        // An empty entry searches the current directory: "a::b" gives a, the current directory,
        // then b; a trailing separator adds an empty last entry too.
        places.push_back(joinPath(entry.empty() ? currentDirectory : entry, programName, rules));
        if (end == std::string::npos) break;
        // Moves past the separator, taken as one character.
        start = end + 1;
    }
    return places;
}

std::optional<std::string> findFirstExisting(const std::vector<std::string>& places) {
    for (const std::string& place : places) {
        if (platform::entryExists(place)) return place;
    }
    return std::nullopt;
}

LaunchResult launchResultFor(const std::string& programPath, const platform::ProgramRun& run) {
    int code = static_cast<int>(run.code);
    switch (run.result) {
        case platform::ProgramRun::Result::Exited: {
            // Only an ending other than 0 or 1 counts as a stopped copy, so a Ctrl+C while a run
            // still ended 0 or 1 leaves the tool's code alone.
            bool copyStopped = code != 0 && code != 1;
            return {code, "", run.warning, run.interruptedBy == SIGINT && copyStopped ? SIGINT : 0};
        }
        case platform::ProgramRun::Result::Signaled:
            // Status 128 + N: SIGKILL, 9, gives 137; endBySignal repeats the signal unless core
            // was dumped, when the status alone stands.
            return {128 + code, "", run.warning, run.coreDumped ? 0 : code};
        case platform::ProgramRun::Result::Crashed:
            // The Ctrl+C exception code is told apart from a crash and reported as an
            // interruption.
            if (run.code == kCtrlCExitCode) {
                return {kStatusInterrupted, std::string(kCopyToolName) + " was stopped by Ctrl+C (" +
                                                exceptionCodeText(run.code) + ")", run.warning, 0};
            }
            return {kStatusToolCrashed, std::string(kCopyToolName) + " crashed: it ended with the exception code " +
                                            exceptionCodeText(run.code), run.warning, 0};
        case platform::ProgramRun::Result::Failed:
            return {kStatusOwnFailure, run.error, run.warning, 0};
        case platform::ProgramRun::Result::CannotStart:
            // Falls through to the message after the switch, which any result not listed above
            // reaches too.
            break;
    }
    return {kStatusCannotStart, "cannot start " + programPath + ": " + run.error, run.warning, 0};
}

std::string exceptionCodeText(std::uint32_t code) {
    char text[16];
    // Eight upper-case hex digits, zero-padded: 5 gives "0x00000005", ten characters plus the
    // terminator.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

LaunchResult launchCopyTool(const CopyCommand& command, const std::function<void()>& whileRunning) {
    std::vector<std::string> places =
        programSearchPlaces(kCopyToolName, platform::currentDirectory(),
                            platform::pathVariable(), platform::searchRules(),
                            platform::searchesCurrentDirectory());
    std::optional<std::string> program = findFirstExisting(places);
    if (!program) {
        // Only the status and the error are set; the warning is empty and endBySignal is 0.
        LaunchResult notFound;
        notFound.exitStatus = kStatusNotFound;
        notFound.error = std::string(kCopyToolName) + " not found in the current directory or on PATH";
        return notFound;
    }
    // Our lines must come out before anything the tool writes.
    std::fflush(nullptr);
    platform::ProgramRun run =
        platform::runProgram(*program, formatCommandLine(command, platform::pathStyle()), commandArguments(command),
                             whileRunning);
    // The found path is passed along so that a failure to start names the file that was tried.
    return launchResultFor(*program, run);
}

}  // namespace tavrix
