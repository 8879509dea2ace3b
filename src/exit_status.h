// tavrix's exit statuses. A run that starts the copy tool ends with the
// tool's status (0, 1, 2, 4, 5) instead, unless the backup it claims falls
// short; tavrix's own stay clear of those, 2 aside, which tavrix gives
// where the tool was stopped as the tool would say it.
#pragma once

namespace tavrix {

constexpr int kStatusSuccess = 0;
constexpr int kStatusInterrupted = 2;       // the copy was stopped (Ctrl+C), as the tool says it itself
constexpr int kStatusBackupIncomplete = 3;  // the tool reported success, but the backup falls short
constexpr int kStatusToolCrashed = 6;       // Windows: the tool ended with an exception code
constexpr int kStatusOwnFailure = 125;   // tavrix itself failed: arguments or target refused, no usable date, output lost
constexpr int kStatusCannotStart = 126;  // "xcopy.exe" found but not startable
constexpr int kStatusNotFound = 127;     // no "xcopy.exe" anywhere

// The exit code of a Windows program that Ctrl+C or Ctrl+Break ended.
constexpr unsigned kCtrlCExitCode = 0xC000013A;

}  // namespace tavrix
