#include "entry.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include "arguments.h"
#include "backup_check.h"
#include "backup_walk.h"
#include "console_texts.h"
#include "copy_command.h"
#include "date_texts.h"
#include "exit_status.h"
#include "launch.h"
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
        CheckReport report = reportCheck(tally, command.targetFolder);
        platform::writeStandardOutput(report.output);
        if (!report.errors.empty()) {
            std::fflush(stdout);
            platform::writeStandardError(report.errors);
        }
        status = statusAfterCheck(status, tally);
    }
    return {withOutputProblem(status, outputProblem ? outputProblem : platform::standardOutputProblem()),
            launch.endBySignal};
}

}  // namespace tavrix
