#include "local_day.h"

namespace tree_walk {

namespace {

// Whether the local date at `moment` is `day` or later; empty where the
// runtime cannot convert it.
std::optional<bool> reached(std::time_t moment, const CalendarDay& day) {
    std::optional<CalendarDay> local = localDay(moment);
    if (!local) return std::nullopt;
    if (local->year != day.year) return local->year > day.year;
    if (local->month != day.month) return local->month > day.month;
    return local->day >= day.day;
}

}  // namespace

bool operator==(const CalendarDay& first, const CalendarDay& second) {
    return first.year == second.year && first.month == second.month && first.day == second.day;
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

CalendarDay dayBefore(const CalendarDay& day) {
    if (day.day > 1) return {day.year, day.month, day.day - 1};
    if (day.month > 1) return {day.year, day.month - 1, daysInMonth(day.year, day.month - 1)};
    return {day.year - 1, 12, 31};
}

std::optional<std::tm> localTime(std::time_t moment) {
    const std::tm* converted = std::localtime(&moment);
    if (converted == nullptr) return std::nullopt;
    return *converted;
}

std::optional<CalendarDay> localDay(std::time_t moment) {
    std::optional<std::tm> local = localTime(moment);
    if (!local) return std::nullopt;
    return CalendarDay{local->tm_year + 1900, local->tm_mon + 1, local->tm_mday};
}

std::optional<std::time_t> localDayStart(const CalendarDay& day) {
    // Noon of the day before is well before the start, whatever the zone's
    // offset does around midnight; the runtime only places it roughly.
    CalendarDay before = dayBefore(day);
    std::tm noon = {};
    noon.tm_year = before.year - 1900;
    noon.tm_mon = before.month - 1;
    noon.tm_mday = before.day;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    std::time_t from = std::mktime(&noon);
    if (from == static_cast<std::time_t>(-1)) return std::nullopt;
    // Walk forward in quarter hours to the first that has reached the
    // day: no zone changes its offset twice within one. Then close in on
    // the second within that quarter.
    constexpr std::time_t kStep = 15 * 60;
    std::optional<bool> at = reached(from, day);
    if (!at) return std::nullopt;
    if (*at) return std::nullopt;  // the runtime placed noon of the day before on the day itself
    std::time_t notYet = from;
    std::time_t already = from;
    for (int steps = 0;; ++steps) {
        if (steps > 4 * 60) return std::nullopt;  // sixty hours without reaching the day
        already = notYet + kStep;
        at = reached(already, day);
        if (!at) return std::nullopt;
        if (*at) break;
        notYet = already;
    }
    while (already - notYet > 1) {
        std::time_t middle = notYet + (already - notYet) / 2;
        at = reached(middle, day);
        if (!at) return std::nullopt;
        (*at ? already : notYet) = middle;
    }
    return already;
}

}  // namespace tree_walk
