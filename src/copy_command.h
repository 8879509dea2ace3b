// The command handed to the copy tool and the echo line that shows it.
#pragma once

#include <string>
#include <vector>

#include "date_texts.h"
#include "arguments.h"

namespace tavrix {

constexpr const char* kCopyToolName = "xcopy.exe";

struct CopyCommand {
    std::string source;
    std::string targetFolder;  // destination, stamp and a closing backslash
    std::string dateSwitch;
    std::string switches;      // the default switches left, blank-separated
    bool displayOnly = false;
};

CopyCommand buildCopyCommand(const RunSettings& settings, const DateTexts& dateTexts);

// A field as the copy tool's C runtime must read it back: one that holds a
// blank or a tab (and no double quote) is put in double quotes, with the
// backslashes just before the closing quote doubled. With Windows paths, so
// is one that holds a "/", which the tool would read as a switch.
std::string quoteField(const std::string& field, PathStyle style);

// "xcopy.exe SOURCE TARGET DATESWITCH SWITCHES", fields quoted as above.
std::string formatCommandLine(const CopyCommand& command, PathStyle style);

// The command line and a line end.
std::string formatEchoLine(const CopyCommand& command, PathStyle style);

// A start of the copy tool for files that the night's backup set lacks:
// `source` and `targetFolder` as given, no date switch, and the night's
// switches less /s unless `subfolders`.
CopyCommand catchUpCommand(const CopyCommand& night, std::string source, std::string targetFolder, bool subfolders);

// Whether the command copies subfolders too (/s).
bool copiesSubfolders(const CopyCommand& command);

// The command as an argument vector: the program name, source, target
// folder and date switch, then each switch as an argument of its own.
std::vector<std::string> commandArguments(const CopyCommand& command);

}  // namespace tavrix
