// The POSIX stand-in for the Windows "xcopy.exe" that tavrix starts.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "copy_job.h"
#include "copy_options.h"
#include "interruption.h"
#include "standard_descriptors.h"

namespace {

int refuse(const std::string& message) {
    std::fprintf(stderr, "xcopy.exe: %s\n", message.c_str());
    return copytool::kStatusCannotStart;
}

}  // namespace

int main(int argc, char** argv) {
    // First of all, so that no file opened below can take their numbers.
    if (int error = posix_start::openClosedStandardDescriptors(); error != 0) {
        return refuse(std::string("cannot open /dev/null in place of a closed standard descriptor: ") +
                      std::strerror(error));
    }
    copytool::ParsedCopyOptions parsed =
        copytool::parseCopyOptions(std::vector<std::string>(argv, argv + argc));
    if (!parsed.error.empty()) return refuse(parsed.error);
    if (std::string problem = copytool::watchForInterruption(); !problem.empty()) return refuse(problem);
    // A closed output ends the listing, not the copy; a file larger than a
    // limit on file sizes allows is reported (EFBIG), not fatal.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, nullptr) != 0 || sigaction(SIGXFSZ, &ignore, nullptr) != 0) {
        return refuse(std::string("cannot ignore SIGPIPE and SIGXFSZ: ") + std::strerror(errno));
    }
    return copytool::runCopyJob(parsed.options, stdout, stderr, stdin);
}
