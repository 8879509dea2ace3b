/*
 * Turns the argument vector into RunSettings and decides whether those settings can make a run.
 * parseArguments reads the arguments after the program name once. Path-like arguments fill the
 * source, the destination and then the first stray, in that order; every other argument is an
 * option, decided by its second character. refusalReason then rejects settings with missing,
 * surplus or empty positional arguments.
 */
#include "arguments.h"

#include "ascii_case.h"

#include <cctype>

namespace tavrix {

namespace {

// Stamp letters are case-sensitive. A lowercase letter takes a two-digit year and an uppercase one
// the full year. The letter sets how fine the stamp is: for example, d gives %y%m%d and H gives
// %Y%m%d%H.
const char* stampPatternFor(char letter) {
    switch (letter) {
        case 'y': return "%y";
        case 'Y': return "%Y";
        case 'm': return "%y%m";
        case 'M': return "%Y%m";
        case 'd': return "%y%m%d";
        case 'D': return "%Y%m%d";
        case 'h': return "%y%m%d%H";
        case 'H': return "%Y%m%d%H";
        default: return nullptr;
    }
}

// The third character picks what /- turns off, so /-s sets omitS. A bare /- does nothing.
void applyCancellation(const std::string& argument, RunSettings& settings) {
    if (argument.size() < 3) return;
    switch (tree_walk::lowerCase(argument[2])) {
        case 's': settings.omitS = true; break;
        case 'c': settings.omitC = true; break;
        case 'y': settings.omitY = true; break;
        default: break;
    }
}

// Anything that does not begin with / is a path. On Windows every /x is an option. On POSIX,
// /home/me is a path because of its second slash, while a lone / is an option.
bool isPath(const std::string& argument, PathStyle style) {
    if (argument.empty() || argument[0] != '/') return true;
    return style == PathStyle::Posix && argument.find('/', 1) != std::string::npos;
}

}  // namespace

ParsedArguments parseArguments(const std::vector<std::string>& arguments, PathStyle style) {
    ParsedArguments parsed;
    RunSettings& settings = parsed.settings;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (isPath(argument, style)) {
            if (!settings.hasSource) {
                settings.source = argument;
                settings.hasSource = true;
            } else if (!settings.hasDestination) {
                settings.destination = argument;
                settings.hasDestination = true;
            } else if (!settings.hasStrayArgument) {
                settings.strayArgument = argument;
                settings.hasStrayArgument = true;
            }
            continue;
        }
        // A lone / names no option and is skipped.
        if (argument.size() == 1) continue;

        // Only the second character decides: /home is /h, /verbose is /v.
        char letter = argument[1];
        // Stamp letters are checked before the case-folded switch and win over it. This is why /h
        // and /H both set a pattern.
        if (const char* pattern = stampPatternFor(letter)) {
            settings.stampPattern = pattern;
            continue;
        }
        switch (tree_walk::lowerCase(letter)) {
            case 'o': settings.oldCommandFormat = true; break;
            case 'n': settings.nightShift = true; break;
            case 'v': settings.displayOnly = true; break;
            case '-': applyCancellation(argument, settings); break;
            // /? ends the scan, and the arguments after it are not read.
            case '?': parsed.usageRequested = true; return parsed;
            default: break;
        }
    }
    return parsed;
}

// The checks run in order and the first failure is returned, so a missing source is reported
// before anything about the destination.
std::string refusalReason(const RunSettings& settings) {
    if (!settings.hasSource) return "missing source and destination";
    if (!settings.hasDestination) return "missing destination";
    // A path with blanks typed without quotes falls apart into several
    // arguments; the first two alone would name the wrong folders.
    if (settings.hasStrayArgument) {
        return "unexpected argument \"" + settings.strayArgument +
               "\" after the destination; put a path that holds blanks in double quotes";
    }
    // An empty source makes the copy tool take the target as its source and
    // copy it into the current directory.
    if (settings.source.empty()) return "the source argument is empty";
    if (settings.destination.empty()) return "the destination argument is empty";
    return "";
}

}  // namespace tavrix
