// The argument vector read into RunSettings, and whether the settings can
// make a run.
#pragma once

#include <string>
#include <vector>

#include "path_style.h"

namespace tavrix {

struct RunSettings {
    std::string source;
    bool hasSource = false;
    std::string destination;
    bool hasDestination = false;
    std::string strayArgument;  // the first positional argument after the destination
    bool hasStrayArgument = false;
    std::string stampPattern;  // strftime pattern of the folder stamp, or empty
    bool oldCommandFormat = false;
    bool nightShift = false;
    bool displayOnly = false;
    bool omitS = false;
    bool omitC = false;
    bool omitY = false;
};

struct ParsedArguments {
    bool usageRequested = false;  // "/?" was seen; the scan stopped there
    RunSettings settings;
};

// Element 0 of `arguments` is the program's own name and is never examined.
// With POSIX paths, an argument that begins with "/" and holds a second
// "/" is a path ("/home/me/data", "/srv/"), not an option.
ParsedArguments parseArguments(const std::vector<std::string>& arguments, PathStyle style);

// Why the settings cannot make a run (missing, surplus or empty positional
// arguments), as the text of an error line; empty when the run may go on.
std::string refusalReason(const RunSettings& settings);

}  // namespace tavrix
