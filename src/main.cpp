// The program's entry point: the process readied, and the platform's
// argument vector, as UTF-8 texts, handed to the entry routine.
#include <string>
#include <vector>

#include "entry.h"
#include "platform.h"

namespace {

// Before anything else: see prepareProcess. 0 when the run may go on.
int prepareProcess() {
    std::optional<std::string> problem = tavrix::platform::prepareProcess();
    if (!problem) return 0;
    tavrix::platform::writeStandardError("tavrix: " + *problem + "\n");
    return tavrix::kStatusOwnFailure;
}

}  // namespace

#ifdef _WIN32
#include "utf8_win32.h"

// The wide entry point sees every path as typed; the narrow one would turn
// characters outside the ANSI code page into "?", a wildcard to the tool.
int wmain(int argc, wchar_t** argv) {
    if (int status = prepareProcess(); status != 0) return status;
    std::vector<std::string> arguments;
    for (int index = 0; index < argc; ++index) arguments.push_back(tavrix::toUtf8(argv[index]));
    return tavrix::runTavrix(arguments);
}

#else

int main(int argc, char** argv) {
    if (int status = prepareProcess(); status != 0) return status;
    return tavrix::runTavrix(std::vector<std::string>(argv, argv + argc));
}

#endif
