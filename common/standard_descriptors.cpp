#include "standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace posix_start {

int openClosedStandardDescriptors() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1) continue;
        if (errno != EBADF) return errno;
        // The lowest free number is taken, and the lower ones are open.
        int opened = open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
        if (opened < 0) return errno;
        if (opened != descriptor) {
            close(opened);
            return EBADF;
        }
    }
    return 0;
}

}  // namespace posix_start
