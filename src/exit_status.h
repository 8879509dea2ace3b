// tavrix's exit statuses of its own. A run that starts the copy tool ends
// with the tool's status instead, unless the backup it claims falls short;
// these stay clear of the tool's 0, 1, 2, 4 and 5.
#pragma once

namespace tavrix {

constexpr int kStatusSuccess = 0;
constexpr int kStatusBackupIncomplete = 3;  // the tool reported success, but the backup falls short
constexpr int kStatusOwnFailure = 125;   // tavrix itself failed: arguments or target refused, no usable date, output lost
constexpr int kStatusCannotStart = 126;  // "xcopy.exe" found but not startable
constexpr int kStatusNotFound = 127;     // no "xcopy.exe" anywhere

}  // namespace tavrix
