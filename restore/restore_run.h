// What tavrix-restore does once its arguments are read: the tree of a run
// made again from the dated folders its listing names, or compared with a
// live tree. One implementation per platform, chosen by the build.
#pragma once

#include "restore_arguments.h"

namespace tavrix {

constexpr int kRestoreWhole = 0;
constexpr int kRestoreShort = 3;     // the tree is not whole, or (with /t) not the same
constexpr int kRestoreRefused = 125; // the arguments, the destination or the listing refused

// Each returns the exit status, and writes its lines to standard output
// and standard error.
// Makes the tree of the run at arguments.tree.
int restoreTree(const RestoreArguments& arguments);
// Compares that tree, byte for byte, with the live tree at arguments.tree.
int compareTree(const RestoreArguments& arguments);

}  // namespace tavrix
