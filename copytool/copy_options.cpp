/*
 * Turns the command line into CopyOptions. The first two arguments that are not switches become
 * the source and the target, with backslashes turned into slashes. Switches match in either case.
 * A "/d:" date goes through parseDaySwitchDate to the start of that day in local time. Parsing
 * stops at the first bad argument: error is set and the options read so far are returned.
 */
#include "copy_options.h"

#include <algorithm>
#include <cctype>

#include "ascii_case.h"
#include "local_day.h"

namespace copytool {

namespace {

// An empty field fails here, so two dashes in a row or a dash at the end rejects the date.
bool allDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char character) {
        return std::isdigit(character) != 0;
    });
}

// A switch is "/" and a word; "/d:" takes a date, which may hold any text.
// An argument with a second slash is an absolute path: "/home/me/data".
bool isSwitch(const std::string& argument) {
    // A bare "/" counts as a switch and is later refused as invalid; "/S" and "/D:" match here in
    // either case.
    if (argument.empty() || argument[0] != '/') return false;
    return tree_walk::lowerCase(argument).rfind("/d:", 0) == 0 || argument.find('/', 1) == std::string::npos;
}

}  // namespace

// Only backslashes change; any other form of the path stays as given.
std::string posixPath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::optional<std::time_t> parseDaySwitchDate(const std::string& text) {
    // Three fields split at '-': MM-DD-YYYY, or YYYY-MM-DD.
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        std::size_t dash = text.find('-', start);
        // Where no dash follows, a length of npos takes the rest of the text. "1-2-3" gives three
        // fields; "1-2" gives two and is refused below.
        fields.push_back(text.substr(start, dash == std::string::npos ? dash : dash - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    if (fields.size() != 3 || !std::all_of(fields.begin(), fields.end(), allDigits)) return std::nullopt;

    std::string yearText, monthText, dayText;
    // A four-digit first field is the year. Where the first and last fields both have four digits,
    // the first one wins, and the four-digit day is then refused below.
    if (fields[0].size() == 4) {
        yearText = fields[0], monthText = fields[1], dayText = fields[2];
    } else if (fields[2].size() == 4) {
        monthText = fields[0], dayText = fields[1], yearText = fields[2];
    } else {
        return std::nullopt;
    }
    if (monthText.size() > 2 || dayText.size() > 2) return std::nullopt;
    // stoi cannot overflow: the year has four digits, the month and the day at most two, and
    // leading zeros such as "07" are allowed.
    int year = std::stoi(yearText), month = std::stoi(monthText), day = std::stoi(dayText);
    // The day is checked against daysInMonth for that year and month; four digits keep the year at
    // 9999 or below.
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > tree_walk::daysInMonth(year, month)) {
        return std::nullopt;
    }

    return tree_walk::localDayStart({year, month, day});
}

ParsedCopyOptions parseCopyOptions(const std::vector<std::string>& arguments) {
    ParsedCopyOptions parsed;
    CopyOptions& options = parsed.options;
    int positionals = 0;
    // arguments[0] is skipped.
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (!isSwitch(argument)) {
            if (positionals == 0) {
                options.source = posixPath(argument);
            } else if (positionals == 1) {
                options.target = posixPath(argument);
            } else {
                parsed.error = "too many arguments: " + argument;
                return parsed;
            }
            ++positionals;
            continue;
        }
        // Only the comparison uses lower case. The date is cut from argument as typed, and each
        // message shows argument as typed.
        std::string option = tree_walk::lowerCase(argument);
        if (option == "/s") {
            options.subfolders = true;
        } else if (option == "/c") {
            options.continueOnError = true;
        } else if (option == "/y") {
            options.overwriteWithoutAsking = true;
        } else if (option.rfind("/d:", 0) == 0) {
            // substr(3) drops the "/d:" prefix whatever its case.
            options.changedSince = parseDaySwitchDate(argument.substr(3));
            if (!options.changedSince) {
                parsed.error = "invalid date: " + argument;
                return parsed;
            }
        } else {
            parsed.error = "invalid switch: " + argument;
            return parsed;
        }
    }
    // A missing argument is reported before an empty one, so an empty source with no target reads
    // "missing target".
    if (positionals < 2) {
        parsed.error = positionals == 0 ? "missing source and target" : "missing target";
    } else if (options.source.empty()) {
        parsed.error = "the source is empty";
    } else if (options.target.empty()) {
        parsed.error = "the target is empty";
    }
    return parsed;
}

}  // namespace copytool
