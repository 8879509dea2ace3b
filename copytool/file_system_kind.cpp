/*
 * Judges from the file system's type alone whether one syncfs suffices; only the four listed type
 * numbers answer yes.
 */
#include "file_system_kind.h"

#include <linux/magic.h>
#include <sys/vfs.h>

namespace copytool {

bool fileSystemSyncReachesDisk(int descriptor) {
    struct statfs status;
    // A type that cannot be read falls to the safer answer, false.
    if (fstatfs(descriptor, &status) != 0) return false;
    switch (static_cast<unsigned long>(status.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
            return true;
        default:
            return false;
    }
}

}  // namespace copytool
