// Ctrl+C, a hang-up or a termination request: noted by a signal handler and
// acted on by the copy loop, which removes its temporary file and stops.
#pragma once

#include <string>

namespace copytool {

// Installs the handlers, without SA_RESTART so a blocked read returns, for
// each of the signals that the parent did not leave ignored. Empty, or what
// failed.
std::string watchForInterruption();

bool interrupted();

}  // namespace copytool
