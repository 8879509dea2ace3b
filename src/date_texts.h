// The folder stamp and the date switch, both made from one moment.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "arguments.h"

namespace tavrix {

// Capacities of the two texts, terminator included.
constexpr std::size_t kStampCapacity = 11;
constexpr std::size_t kDateSwitchCapacity = 14;

struct DateTexts {
    std::string stamp;       // empty when no date-folder option was given
    std::string dateSwitch;  // "/d:MM-DD-YYYY", or "/d:YYYY-MM-DD" with /o
    std::time_t dayStart = 0;  // the first moment of that local day, which the date switch selects from
};

// `now` is the moment the entry routine read from the clock. Local time
// follows the platform's time-zone setting. Empty when the platform cannot
// convert the moment, or its year has not four digits: a cut-short or
// odd-length stamp or date would name the wrong day.
std::optional<DateTexts> makeDateTexts(const RunSettings& settings, std::time_t now);

// Whether a TZ value is in the form the Windows C runtime reads: a
// three-letter zone name, an offset in hours with optional minutes and
// seconds, and an optional three-letter summer zone name ("PST8PDT",
// "EST+5", "UTC0"). The runtime misreads any other value, such as a zone
// name like "Pacific/Kiritimati", as UTC.
bool isRuntimeTimeZone(std::string_view value);

}  // namespace tavrix
