// The program's entry point: the process readied, and the platform's
// argument vector, as UTF-8 texts, handed to the entry routine.
#include <string>
#include <vector>

#include "exit_status.h"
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
#include "command_line.h"
#include "utf8_win32.h"

// The wide command line shows every path as typed; narrow text would turn
// characters outside the ANSI code page into "?", a wildcard to the tool.
// It is split by tavrix itself, not the C runtime, which reads the
// backslash that ends "D:\my backups\" as escaping the closing quote.
int wmain(int, wchar_t**) {
    if (int status = prepareProcess(); status != 0) return status;
    return tavrix::runTavrix(tavrix::splitCommandLine(tavrix::toUtf8(GetCommandLineW()))).status;
}

#else

int main(int argc, char** argv) {
    if (int status = prepareProcess(); status != 0) return status;
    tavrix::RunEnd end = tavrix::runTavrix(std::vector<std::string>(argv, argv + argc));
    if (end.endBySignal != 0) tavrix::platform::endBySignal(end.endBySignal);
    return end.status;
}

#endif
