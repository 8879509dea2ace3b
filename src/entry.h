// The entry routine: one whole run, from the banner to the exit status.
#pragma once

#include <string>
#include <vector>

namespace tavrix {

// How a run ends: with an exit status, or, where the caller must see a
// signal end it (POSIX), by that signal once all output is written.
struct RunEnd {
    int status = 0;
    int endBySignal = 0;
};

// The arguments are in UTF-8 on every platform.
RunEnd runTavrix(const std::vector<std::string>& arguments);

}  // namespace tavrix
