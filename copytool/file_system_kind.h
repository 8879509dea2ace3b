// What the tool must do on each kind of file system to keep its promise of
// status 0: that the copies and their names are on stable storage.
#pragma once

namespace copytool {

// Whether one sync of a whole file system (syncfs) puts the files and the
// names on it on stable storage: on the local file systems where that is
// shown (ext4, XFS, btrfs, and tmpfs, which has no disk). The kernel does
// not pass syncfs on to a FUSE daemon, nor is it known to reach the server
// of a network file system: there each file is synced before it takes its
// name, and each folder whose names changed before the status.
bool fileSystemSyncReachesDisk(int descriptor);

}  // namespace copytool
