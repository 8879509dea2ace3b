// tavrix-restore: the tree of a run of tavrix made again from the dated
// folders of its backup set, or compared with a live tree.
#include <cstdio>
#include <string>
#include <vector>

#include "restore_arguments.h"
#include "restore_run.h"

namespace {

int runWith(const std::vector<std::string>& argumentVector, tavrix::PathStyle style) {
    tavrix::RestoreArguments arguments = tavrix::parseRestoreArguments(argumentVector, style);
    if (arguments.usageRequested) {
        std::fputs(tavrix::restoreUsageText(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : tavrix::kRestoreRefused;
    }
    if (!arguments.error.empty()) {
        std::fprintf(stderr, "tavrix-restore: %s\n", arguments.error.c_str());
        std::fputs(tavrix::restoreUsageText(), stderr);
        return tavrix::kRestoreRefused;
    }
    int status = arguments.test ? tavrix::compareTree(arguments) : tavrix::restoreTree(arguments);
    // A restore whose report was lost is no success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return status == 0 ? tavrix::kRestoreRefused : status;
    return status;
}

}  // namespace

#ifdef _WIN32
#include <windows.h>

#include "command_line.h"
#include "utf8_win32.h"

int wmain(int, wchar_t**) {
    return runWith(tavrix::splitCommandLine(tavrix::toUtf8(GetCommandLineW())), tavrix::PathStyle::Windows);
}
#else
int main(int argc, char** argv) {
    return runWith(std::vector<std::string>(argv, argv + argc), tavrix::PathStyle::Posix);
}
#endif
