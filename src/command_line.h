// tavrix's own command line on Windows, split into arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// Splits a command line by the C runtime's rules, with one change: no
// argument ever holds a double quote, which no Windows path can.
//
// Blanks and tabs separate arguments outside double quotes; a double quote
// opens or closes a quoted part; 2n backslashes before a quote give n. Where
// the runtime would read 2n+1 backslashes and a quote as n backslashes and a
// literal quote, this keeps n+1 backslashes and lets the quote open or close:
// "D:\my backups\" is the folder D:\my backups\, as it is meant, where the
// runtime would give D:\my backups" and run on into the next argument. Other
// backslashes are literal. The program name, element 0, ends at the first
// blank or tab outside quotes and keeps its backslashes.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

}  // namespace tavrix
