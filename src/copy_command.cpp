/*
 * Builds the copy tool's command from the run settings and date texts, and turns it into a quoted
 * echo line or an argument vector. Switches are kept as one blank-separated string. Both
 * catchUpCommand and commandArguments split that string on single blanks.
 */
#include "copy_command.h"

#include <algorithm>

namespace tavrix {

namespace {

// The order is /s, /c, /y, each dropped by its omit flag. The result is empty when all three are
// omitted.
std::string switchString(const RunSettings& settings) {
    std::string switches;
    auto add = [&switches](const char* option) {
        if (!switches.empty()) switches += ' ';
        switches += option;
    };
    if (!settings.omitS) add("/s");
    if (!settings.omitC) add("/c");
    if (!settings.omitY) add("/y");
    return switches;
}

}  // namespace

CopyCommand buildCopyCommand(const RunSettings& settings, const DateTexts& dateTexts) {
    CopyCommand command;
    command.source = settings.source;
    // The stamp is glued on directly: it is a sub-folder only when the
    // destination already ends with a backslash. A slash does not count.
    command.targetFolder = settings.destination + dateTexts.stamp;
    // A destination "D:\bak" with stamp "s1" gives "D:\baks1\". A destination "D:\bak\" gives
    // "D:\bak\s1\".
    if (command.targetFolder.empty() || command.targetFolder.back() != '\\') {
        command.targetFolder += '\\';
    }
    command.dateSwitch = dateTexts.dateSwitch;
    command.switches = switchString(settings);
    command.displayOnly = settings.displayOnly;
    return command;
}

std::string quoteField(const std::string& field, PathStyle style) {
    const char* needsQuotes = style == PathStyle::Windows ? " \t/" : " \t";
    bool hasBlankOrSlash = field.find_first_of(needsQuotes) != std::string::npos;
    bool hasQuote = field.find('"') != std::string::npos;
    // A field without a blank, tab or Windows slash stays bare. A field holding a quote also stays
    // bare, because quoting cannot make it read back intact.
    if (!hasBlankOrSlash || hasQuote) return field;

    // A run of backslashes before a quote is read as half as many
    // backslashes, so the run at the end is doubled to stay literal.
    std::size_t trailingBackslashes = 0;
    while (trailingBackslashes < field.size() &&
           field[field.size() - 1 - trailingBackslashes] == '\\') {
        ++trailingBackslashes;
    }
    // "D:\my bak\" becomes "D:\my bak\\" in quotes, which the runtime reads back as one backslash.
    return '"' + field + std::string(trailingBackslashes, '\\') + '"';
}

CopyCommand catchUpCommand(const CopyCommand& night, std::string source, std::string targetFolder, bool subfolders) {
    CopyCommand command;
    command.source = std::move(source);
    command.targetFolder = std::move(targetFolder);
    std::size_t start = 0;
    while (start < night.switches.size()) {
        // find returns npos for the last switch, and min caps it at the string's end.
        std::size_t end = std::min(night.switches.find(' ', start), night.switches.size());
        std::string argument = night.switches.substr(start, end - start);
        // Only /s is ever dropped. The date switch is not carried over at all.
        if (subfolders || argument != "/s") command.switches += (command.switches.empty() ? "" : " ") + argument;
        start = end + 1;
    }
    return command;
}

std::string formatCommandLine(const CopyCommand& command, PathStyle style) {
    std::string line = std::string(kCopyToolName) + ' ' + quoteField(command.source, style) + ' ' +
                       quoteField(command.targetFolder, style);
    // An empty date switch is left out entirely rather than written as an empty field.
    if (!command.dateSwitch.empty()) line += ' ' + command.dateSwitch;
    return line + ' ' + command.switches;
}

std::string formatEchoLine(const CopyCommand& command, PathStyle style) {
    return formatCommandLine(command, style) + '\n';
}

bool copiesSubfolders(const CopyCommand& command) {
    std::vector<std::string> arguments = commandArguments(command);
    // Starting at element 3 skips the program, source and target, so a source or target spelled
    // "/s" does not count. The vector always has at least three elements.
    return std::find(arguments.begin() + 3, arguments.end(), "/s") != arguments.end();
}

std::vector<std::string> commandArguments(const CopyCommand& command) {
    std::vector<std::string> arguments = {kCopyToolName, command.source, command.targetFolder};
    if (!command.dateSwitch.empty()) arguments.push_back(command.dateSwitch);
    std::size_t start = 0;
    while (start < command.switches.size()) {
        std::size_t end = command.switches.find(' ', start);
        if (end == std::string::npos) end = command.switches.size();
        arguments.push_back(command.switches.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

}  // namespace tavrix
