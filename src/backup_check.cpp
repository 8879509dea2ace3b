/*
 * Holds the rules of the check that follows the copy tool. planBackupCheck reads the copy command
 * into a CheckPlan. A walker tests each source file with selectedByDate, changedDuringRun and
 * compareWithBackup, and records the results in a per-thread CheckTally through addInBackup and
 * addProblem. mergeTally folds those tallies together, reportCheck turns the result into output
 * and error text, and statusAfterCheck gives the exit status.
 */
#include "backup_check.h"

#include <algorithm>
#include <chrono>

#include "exit_status.h"
#include "shown_text.h"
#include "source_parts.h"

namespace tavrix {

namespace {

bool endsWithSeparator(const std::string& path) {
    return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

const char* problemText(Verdict verdict) {
    switch (verdict) {
        case Verdict::NotInBackup: return "not in the backup: ";
        case Verdict::Differs: return "differs in the backup: ";
        case Verdict::CannotCheck: return "cannot check ";
        case Verdict::InBackup: break;
    }
    return "";
}

bool byPath(const Problem& first, const Problem& second) { return first.path < second.path; }

}  // namespace

Moment momentNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

CheckPlan planBackupCheck(const CopyCommand& command, std::time_t dayStart, EntryKind sourceKind, PathStyle style) {
    CheckPlan plan;
    // The source is split as the copy tool reads it: into its folder, and a name pattern where the
    // source names files.
    SourceParts parts = sourceParts(toolPath(command.source, style), sourceKind, style);
    plan.sourceFolder = parts.folder;
    // Messages show the folder only where the command wrote one. Otherwise relative paths stand
    // alone.
    if (parts.folderWritten) plan.sourceShown = parts.folder;
    plan.namePattern = parts.namePattern;
    plan.subfolders = copiesSubfolders(command);
    plan.targetFolder = toolPath(command.targetFolder, style);
    // dayStart is in seconds and becomes nanoseconds, so 1000 s gives 1000 * kSecond.
    plan.changedSince = static_cast<Moment>(dayStart) * kSecond;
    plan.style = style;
    return plan;
}

std::string shownSourcePath(const CheckPlan& plan, const std::string& relativePath) {
    if (plan.sourceShown.empty()) return relativePath;
    // A trailing separator, or a Windows drive such as C:, needs no added separator. C: with a.txt
    // gives C:a.txt.
    if (endsWithSeparator(plan.sourceShown) || (plan.style == PathStyle::Windows && plan.sourceShown.back() == ':')) {
        return plan.sourceShown + relativePath;
    }
    return plan.sourceShown + (plan.style == PathStyle::Windows ? '\\' : '/') + relativePath;
}

bool selectedByDate(const FileFacts& source, const CheckPlan& plan) { return source.modified >= plan.changedSince; }

bool changedDuringRun(const FileFacts& source, Moment toolStarted, Moment now) {
    // Both bounds matter: a change time after now points to a wrong clock, not to a change during
    // the run.
    return source.changed > toolStarted && source.changed <= now;
}

Verdict compareWithBackup(const FileFacts& source, const FileLookup& target) {
    switch (target.result) {
        case FileLookup::Result::Missing:
        case FileLookup::Result::NotAFile:
            return Verdict::NotInBackup;
        case FileLookup::Result::Failed:
            // A lookup that failed is CannotCheck, not a difference, so files that cannot be read
            // are reported apart from files that are missing.
            return Verdict::CannotCheck;
        case FileLookup::Result::File:
            break;
    }
    Moment apart = source.modified - target.facts.modified;
    if (apart < 0) apart = -apart;
    if (target.facts.size != source.size || apart > 2 * kSecond) return Verdict::Differs;
    return Verdict::InBackup;
}

void addInBackup(CheckTally& tally, std::uint64_t size) {
    ++tally.filesInBackup;
    tally.bytesInBackup += size;
}

void addProblem(CheckTally& tally, Problem problem) {
    ++tally.problemCount;
    std::vector<Problem>& shown = tally.shownProblems;
    // A full list keeps only the first kShownProblems by path. A newcomer that does not sort
    // before the last entry is dropped at once. One that does is inserted in order, after any
    // equal paths, and the last entry is cut off.
    if (shown.size() == kShownProblems && !byPath(problem, shown.back())) return;
    shown.insert(std::upper_bound(shown.begin(), shown.end(), problem, byPath), std::move(problem));
    if (shown.size() > kShownProblems) shown.pop_back();
}

void mergeTally(CheckTally& into, const CheckTally& from) {
    into.filesInBackup += from.filesInBackup;
    into.bytesInBackup += from.bytesInBackup;
    into.changedDuringRun += from.changedDuringRun;
    // The sum is taken first and put back after the loop, because addProblem counts again each
    // shown problem it re-adds.
    std::uint64_t problems = into.problemCount + from.problemCount;
    for (const Problem& problem : from.shownProblems) addProblem(into, problem);
    into.problemCount = problems;
}

CheckReport reportCheck(const CheckTally& tally, const std::string& targetShown) {
    CheckReport report;
    if (tally.changedDuringRun > 0) {
        report.output += "tavrix: " + std::to_string(tally.changedDuringRun) +
                         " file(s) changed or vanished while the copy ran; not checked\n";
    }
    std::string target = visibleText(targetShown);
    if (tally.problemCount == 0) {
        report.output += "tavrix: backup checked: " + std::to_string(tally.filesInBackup) + " file(s), " +
                         std::to_string(tally.bytesInBackup) + " bytes in " + target + "\n";
        return report;
    }
    for (const Problem& problem : tally.shownProblems) {
        report.errors += "tavrix: " + std::string(problemText(problem.verdict)) + visibleText(problem.path);
        if (!problem.detail.empty()) report.errors += ": " + visibleText(problem.detail);
        report.errors += "\n";
    }
    // Problems beyond those shown are given only as a count.
    if (tally.problemCount > tally.shownProblems.size()) {
        report.errors += "tavrix: and " + std::to_string(tally.problemCount - tally.shownProblems.size()) + " more\n";
    }
    report.errors += "tavrix: the backup in " + target + " is incomplete: " + std::to_string(tally.problemCount) +
                     " problem(s); " + std::to_string(tally.filesInBackup) + " file(s) as in the source\n";
    return report;
}

bool checkFollows(int toolStatus) { return toolStatus == 0 || toolStatus == 1; }

int statusAfterCheck(int toolStatus, const CheckTally& tally) {
    // Any problem overrides the tool's status, even a 0.
    return tally.problemCount > 0 ? kStatusBackupIncomplete : toolStatus;
}

std::string visibleText(std::string_view text) { return tree_walk::shownText(text); }

}  // namespace tavrix
