// Days of the local calendar, as the platform's runtime reads the time
// zone. A day starts at the first moment whose local date is that day:
// where a clock change skips midnight that is the first moment after the
// gap (01:00), and where it repeats midnight, the first of the two.
#pragma once

#include <ctime>
#include <optional>

namespace tree_walk {

struct CalendarDay {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31
};

bool operator==(const CalendarDay& first, const CalendarDay& second);

int daysInMonth(int year, int month);

// The day before, by the calendar alone.
CalendarDay dayBefore(const CalendarDay& day);

// The local time of `moment`; empty where the runtime cannot convert it.
std::optional<std::tm> localTime(std::time_t moment);

// The local date of `moment`.
std::optional<CalendarDay> localDay(std::time_t moment);

// The first moment of the local day `day`; empty where the runtime cannot
// convert the moments around it.
std::optional<std::time_t> localDayStart(const CalendarDay& day);

}  // namespace tree_walk
