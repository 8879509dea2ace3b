#include "entry.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include "arguments.h"
#include "backup_check.h"
#include "backup_set.h"
#include "backup_walk.h"
#include "console_texts.h"
#include "copy_command.h"
#include "date_texts.h"
#include "exit_status.h"
#include "launch.h"
#include "listing_store.h"
#include "platform.h"
#include "source_parts.h"
#include "target_check.h"

namespace tavrix {

namespace {

// Standard output is flushed first, so that where both streams go to one
// place, the error stands after the lines written before it.
void reportError(const std::string& message) {
    std::fflush(stdout);
    platform::writeStandardError("tavrix: " + message + "\n");
}

// A run whose own lines were lost is not a success: a display-only run
// exists to show its line. A failure status already set stays.
int withOutputProblem(int status, const std::optional<std::string>& problem) {
    if (!problem) return status;
    reportError("cannot write to standard output: " + *problem);
    return status == kStatusSuccess ? kStatusOwnFailure : status;
}

int withOutputChecked(int status) {
    return withOutputProblem(status, platform::standardOutputProblem());
}

void writeReport(const CheckReport& report) {
    platform::writeStandardOutput(report.output);
    if (!report.errors.empty()) {
        std::fflush(stdout);
        platform::writeStandardError(report.errors);
    }
}

// `relative` (names joined by "/") below `folder`, in the form of `style`.
std::string below(const std::string& folder, const std::string& relative, PathStyle style) {
    const char separator = style == PathStyle::Windows ? '\\' : '/';
    std::string path = folder;
    if (!relative.empty() && !path.empty() && path.back() != '/' && path.back() != '\\' &&
        !(style == PathStyle::Windows && path.back() == ':')) {
        path += separator;
    }
    for (char c : relative) path += c == '/' ? separator : c;
    return path;
}

// The copy tool started for what the backup set lacks, its line echoed
// like the night's.
CatchUpEnd startCatchUp(const CatchUpStart& what, const CopyCommand& night, const CheckPlan& plan, PathStyle style,
                        RunEnd& end) {
    CopyCommand command;
    if (what.wholeTree) {
        command = catchUpCommand(night, night.source, night.targetFolder, true);
    } else {
        std::string folder = below(plan.sourceFolder, what.folder, style);
        std::string name = !what.name.empty() ? what.name : plan.namePattern.value_or("*");
        std::string target = night.targetFolder;
        if (!what.folder.empty()) target = below(target, what.folder, PathStyle::Windows) + '\\';
        command = catchUpCommand(night, below(folder, name, style), target, false);
    }
    platform::writeStandardOutput(formatEchoLine(command, style));
    LaunchResult launch = launchCopyTool(command, [] {});
    if (!launch.warning.empty()) reportError(launch.warning);
    if (!launch.error.empty()) reportError(launch.error);
    end.endBySignal = launch.endBySignal;
    // Stopped by Ctrl+C or a signal, or no tool to start: the night ends here.
    bool stop = launch.endBySignal != 0 || launch.exitStatus == kStatusInterrupted ||
                launch.exitStatus == kStatusNotFound || launch.exitStatus == kStatusCannotStart;
    return {launch.exitStatus, stop};
}

// The backup set of a dated target folder: the night's listing written
// and what the set lacks copied. Returns the run's status.
int walkSet(const SetPlan& plan, const CopyCommand& command, PathStyle style, int status, RunEnd& end) {
    auto shelf = [&](std::string& error) { return openShelf(plan.place.shelf, true, error); };
    SetTally tally = walkBackupSet(plan, shelf, [&](const CatchUpStart& what) {
        return startCatchUp(what, command, plan.check, style, end);
    });
    if (tally.stopped) return tally.failedStartStatus != 0 ? tally.failedStartStatus : kStatusInterrupted;
    writeReport(reportSet(tally, command.targetFolder));
    return statusAfterSet(status, tally);
}

}  // namespace

RunEnd runTavrix(const std::vector<std::string>& arguments) {
    printBanner();

    const PathStyle style = platform::pathStyle();
    ParsedArguments parsed = parseArguments(arguments, style);
    if (parsed.usageRequested) {
        printUsage();
        return {withOutputChecked(kStatusSuccess)};
    }
    const RunSettings& settings = parsed.settings;
    if (std::string reason = refusalReason(settings); !reason.empty()) {
        reportError(reason);
        printUsage();
        return {withOutputChecked(kStatusOwnFailure)};
    }

    // The clock is read once, here; both date texts come from this moment.
    std::optional<DateTexts> dateTexts = makeDateTexts(settings, std::time(nullptr));
    if (!dateTexts) {
        reportError("the local date cannot be determined from the clock");
        return {withOutputChecked(kStatusOwnFailure)};
    }

    CopyCommand command = buildCopyCommand(settings, *dateTexts);
    platform::writeStandardOutput(formatEchoLine(command, style));
    // A display-only run shows what a real run would do, refusal included.
    if (std::string problem = checkTarget(command); !problem.empty()) {
        reportError(problem);
        return {withOutputChecked(kStatusOwnFailure)};
    }
    if (command.displayOnly) return {withOutputChecked(kStatusSuccess)};

    // The copy runs even when our own lines were lost: the backup matters
    // more than its echo line. The tool's failure outranks ours.
    std::optional<std::string> outputProblem = platform::standardOutputProblem();
    CheckPlan plan = planBackupCheck(command, dateTexts->dayStart,
                                     platform::entryKind(toolPath(command.source, style)), style);
    std::unique_ptr<BackupCheck> check;
    Moment toolStarted = momentNow();
    LaunchResult launch =
        launchCopyTool(command, [&] { check = std::make_unique<BackupCheck>(plan, toolStarted); });
    if (!launch.warning.empty()) reportError(launch.warning);
    if (!launch.error.empty()) reportError(launch.error);
    int status = launch.exitStatus;
    if (check && checkFollows(status)) {
        CheckTally tally = check->finish();
        writeReport(reportCheck(tally, command.targetFolder));
        status = statusAfterCheck(status, tally);
        // The set is kept for dated folders, once the night's copy holds
        // what it should.
        std::optional<SetPlace> place = setPlaceOf(plan.targetFolder, style);
        if (!settings.stampPattern.empty() && place && tally.problemCount == 0) {
            RunEnd end{status, 0};
            std::vector<std::string> sourcePaths = platform::fullPaths(plan.sourceFolder);
            std::string source = sourcePaths.empty() ? plan.sourceFolder : sourcePaths.front();
            status = walkSet({plan, *place, source, toolStarted}, command, style, status, end);
            if (end.endBySignal != 0) return {status, end.endBySignal};
        }
    }
    return {withOutputProblem(status, outputProblem ? outputProblem : platform::standardOutputProblem()),
            launch.endBySignal};
}

}  // namespace tavrix
