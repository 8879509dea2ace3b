// The entry routine: one whole run, from the banner to the exit status.
#pragma once

#include <string>
#include <vector>

namespace tavrix {

// The arguments are in UTF-8 on every platform.
int runTavrix(const std::vector<std::string>& arguments);

}  // namespace tavrix
