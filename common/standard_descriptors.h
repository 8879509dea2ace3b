// Both POSIX programs start with descriptors 0, 1 and 2 open, whatever the
// parent left closed: otherwise the next file a program opens takes one of
// those numbers, and its messages or listing land inside that file.
#pragma once

namespace posix_start {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Standard
// input is opened for writing only, standard output and error for reading
// only, so that using them still fails with EBADF as the closed descriptor
// did, and lost output is still noticed. Returns 0, or the errno of the call
// that failed.
int openClosedStandardDescriptors();

}  // namespace posix_start
