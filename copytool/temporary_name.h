// The tool's temporary files: their names, and the lock that tells a live
// run's temporary from one that a killed run left behind. The lock is the
// kernel's, and so holds across PID namespaces (containers) and, on a file
// system that shares locks, across machines, where a process number would
// mean nothing.
#pragma once

#include <string>

#include "copy_tool_names.h"

namespace copytool {

// A new name for a temporary file: ".xcopy-partial-" and 16 random
// hexadecimal digits, which no other run is likely to choose too. The run
// knows it as its own until `temporaryGone` says it is gone.
std::string newTemporaryName();

// The temporary of that name is gone, or has taken its final name.
void temporaryGone(const std::string& name);

// A new name for a run's note beside its target folder (see run_journal.h):
// ".xcopy-journal-" and 16 random hexadecimal digits.
std::string newJournalName();
bool isJournalName(const std::string& name);

enum class TemporaryLock {
    Taken,       // the file is this run's until it is closed
    Busy,        // another holds it: a run that lives, or one removing it
    Unsupported  // the file system keeps no locks: nothing can be told
};

// Locks an open temporary file for writing as this run's.
TemporaryLock lockTemporary(int file);

// Whether the open file, a temporary or a note of a run, belongs to no live
// run: it is locked for reading here, which holds while the descriptor
// stays open, so no run can take it meanwhile.
bool takenFromADeadRun(int file);

// Removes from `folder` each temporary file whose run is over: one that no
// live run holds locked, and never one of this run's, whatever a lock
// through this folder's inode says (on a FUSE disk that folds case, two
// spellings of one folder are two inodes, and their locks never meet).
// Those of live runs, in any namespace, stay.
void removeDeadTemporaries(int folder);

}  // namespace copytool
