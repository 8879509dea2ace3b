/*
 * Reads tavrix-restore's command line. Options begin with "/", anything else is a path, and
 * exactly two paths must remain: the dated folder and the destination. "/?" ends reading at once
 * and asks for the usage text. "/t" or "/T" chooses the comparison. The first unknown option is
 * kept as the error, and then the paths are not checked.
 */
#include "restore_arguments.h"

namespace tavrix {

namespace {

bool isOption(const std::string& argument, PathStyle style) {
    // Under POSIX a path such as "/home/x" also begins with "/", so only an argument without a
    // second slash counts as an option. A lone "/" is too short and is a path. Under Windows every
    // "/x..." is an option.
    if (argument.size() < 2 || argument[0] != '/') return false;
    return style == PathStyle::Windows || argument.find('/', 1) == std::string::npos;
}

}  // namespace

RestoreArguments parseRestoreArguments(const std::vector<std::string>& arguments, PathStyle style) {
    RestoreArguments parsed;
    std::vector<std::string> paths;
    // Index 0, the program's name, is skipped.
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (!isOption(argument, style)) {
            paths.push_back(argument);
            continue;
        }
        if (argument == "/?") {
            // "/?" returns at once, even with an error already set, and the caller checks
            // usageRequested before the error.
            parsed.usageRequested = true;
            return parsed;
        }
        if (argument == "/t" || argument == "/T") {
            parsed.test = true;
        } else if (parsed.error.empty()) {
            parsed.error = "unknown option " + argument;
        }
    }
    if (!parsed.error.empty()) return parsed;
    // With one path the destination is missing; with three, for example "a b c", the error names
    // "c".
    if (paths.size() < 2) {
        parsed.error = paths.empty() ? "missing the backup folder and the destination" : "missing the destination";
    } else if (paths.size() > 2) {
        parsed.error = "unexpected argument \"" + paths[2] + "\" after the destination";
    } else if (paths[0].empty() || paths[1].empty()) {
        parsed.error = "an argument is empty";
    } else {
        parsed.backup = paths[0];
        parsed.tree = paths[1];
    }
    return parsed;
}

const char* restoreUsageText() {
    return "Gives back a tree as it stood at a run of tavrix, from its dated folders.\n"
           "\n"
           "tavrix-restore [/t] backup destination\n"
           "\n"
           "  backup       a dated folder that tavrix made, such as D:\\backup\\261213\\; its\n"
           "               listing, D:\\backup\\261213.tavrix-listing, names the folder of the\n"
           "               set that holds each file\n"
           "  destination  where the tree is made: a folder that is absent or empty\n"
           "  /t           compare, byte for byte, the tree that the run would give back\n"
           "               with the live tree at destination; copy nothing\n"
           "\n"
           "Exit status: 0 the tree is whole (with /t: the same), 3 it is not (with /t:\n"
           "they differ), 125 the arguments or the listing were refused.\n";
}

}  // namespace tavrix
