#include "date_texts.h"

#include <cctype>

#include "local_day.h"

namespace tavrix {

namespace {

// strftime into a buffer of the given capacity; empty when it does not fit.
std::optional<std::string> formatTime(const std::tm& moment, const char* pattern,
                                      std::size_t capacity) {
    char buffer[16] = {};
    if (capacity > sizeof buffer) return std::nullopt;
    std::size_t length = std::strftime(buffer, capacity, pattern, &moment);
    if (length == 0) return std::nullopt;  // every pattern here makes some text
    return std::string(buffer, length);
}

}  // namespace

std::optional<DateTexts> makeDateTexts(const RunSettings& settings, std::time_t now) {
    tzset();
    std::optional<std::tm> moment = tree_walk::localTime(now);
    if (!moment) return std::nullopt;
    tree_walk::CalendarDay day{moment->tm_year + 1900, moment->tm_mon + 1, moment->tm_mday};
    if (settings.nightShift) {
        // The calendar day before, at the same clock time: going back 24
        // hours, or asking the runtime to, lands two days back or on the
        // same day when a clock change at midnight lies between.
        day = tree_walk::dayBefore(day);
        moment->tm_year = day.year - 1900;
        moment->tm_mon = day.month - 1;
        moment->tm_mday = day.day;
    }

    // The copy tool reads four-digit years only; any other year would make a
    // date switch it refuses or misreads.
    if (day.year < 1000 || day.year > 9999) return std::nullopt;

    DateTexts texts;
    std::optional<std::time_t> dayStart = tree_walk::localDayStart(day);
    if (!dayStart) return std::nullopt;
    texts.dayStart = *dayStart;
    if (!settings.stampPattern.empty()) {
        auto stamp = formatTime(*moment, settings.stampPattern.c_str(), kStampCapacity);
        if (!stamp) return std::nullopt;
        texts.stamp = *stamp;
    }
    const char* switchPattern = settings.oldCommandFormat ? "/d:%Y-%m-%d" : "/d:%m-%d-%Y";
    auto dateSwitch = formatTime(*moment, switchPattern, kDateSwitchCapacity);
    if (!dateSwitch) return std::nullopt;
    texts.dateSwitch = *dateSwitch;
    return texts;
}

bool isRuntimeTimeZone(std::string_view value) {
    std::size_t at = 0;
    auto takeLetters = [&](std::size_t count) {
        for (std::size_t taken = 0; taken < count; ++taken, ++at) {
            if (at >= value.size() || !std::isalpha(static_cast<unsigned char>(value[at]))) return false;
        }
        return true;
    };
    auto takeDigits = [&](std::size_t most) {
        std::size_t start = at;
        while (at < value.size() && at - start < most && std::isdigit(static_cast<unsigned char>(value[at]))) ++at;
        return at > start;
    };
    if (!takeLetters(3)) return false;
    if (at < value.size() && (value[at] == '+' || value[at] == '-')) ++at;
    if (!takeDigits(2)) return false;
    for (int field = 0; field < 2 && at < value.size() && value[at] == ':'; ++field) {
        ++at;
        if (!takeDigits(2)) return false;
    }
    if (at < value.size() && !takeLetters(3)) return false;
    return at == value.size();
}

}  // namespace tavrix
