/*
 * Splits tavrix's own command line into arguments. The program name is read by simpler rules than
 * the arguments after it, and the backslash-before-quote rule described in the header is applied
 * at one place only.
 */
#include "command_line.h"

namespace tavrix {

namespace {

bool isBlank(char character) { return character == ' ' || character == '\t'; }

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view commandLine) {
    std::vector<std::string> arguments;
    std::size_t at = 0;

    std::string program;
    bool quoted = false;
    // Inside the program name a double quote only toggles quoting, so backslashes are always kept
    // as they stand.
    for (; at < commandLine.size() && (quoted || !isBlank(commandLine[at])); ++at) {
        if (commandLine[at] == '"') {
            quoted = !quoted;
        } else {
            program += commandLine[at];
        }
    }
    // The program name is pushed even when empty, so element 0 always exists.
    arguments.push_back(program);

    while (true) {
        while (at < commandLine.size() && isBlank(commandLine[at])) ++at;
        // Trailing blanks end the loop here, so they never yield an empty argument.
        if (at == commandLine.size()) break;
        std::string argument;
        quoted = false;
        while (at < commandLine.size() && (quoted || !isBlank(commandLine[at]))) {
            char character = commandLine[at];
            if (character == '\\') {
                std::size_t backslashes = 0;
                while (at < commandLine.size() && commandLine[at] == '\\') ++backslashes, ++at;
                bool beforeQuote = at < commandLine.size() && commandLine[at] == '"';
                // The backslashes are consumed here and the quote is left for the next pass of the
                // loop, which toggles quoting.
                if (!beforeQuote) {
                    argument.append(backslashes, '\\');
                } else {
                    // The quote is read below; an odd run keeps its last
                    // backslash instead of turning the quote into text.
                    argument.append(backslashes / 2 + backslashes % 2, '\\');
                }
            } else if (character == '"') {
                quoted = !quoted;
                ++at;
            } else {
                argument += character;
                ++at;
            }
        }
        arguments.push_back(argument);
    }
    return arguments;
}

}  // namespace tavrix
