#include "temporary_name.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>

namespace copytool {

namespace {

constexpr const char* kPrefix = ".xcopy-partial-";

// The digits at `text`, and where they end; empty if there are none.
std::optional<unsigned long long> number(const char*& text) {
    if (!std::isdigit(static_cast<unsigned char>(*text))) return std::nullopt;
    unsigned long long value = 0;
    while (std::isdigit(static_cast<unsigned char>(*text))) {
        if (value > 100000000000ULL) return std::nullopt;
        value = value * 10 + static_cast<unsigned long long>(*text++ - '0');
    }
    return value;
}

}  // namespace

std::string newTemporaryName() {
    static std::atomic<unsigned> counter{0};
    return kPrefix + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

std::optional<pid_t> temporaryNameOwner(const char* name) {
    std::size_t prefixLength = std::strlen(kPrefix);
    if (std::strncmp(name, kPrefix, prefixLength) != 0) return std::nullopt;
    const char* at = name + prefixLength;
    std::optional<unsigned long long> owner = number(at);
    if (!owner || *owner == 0 || *owner > 4194304 || *at++ != '-' || !number(at) || *at != '\0') return std::nullopt;
    return static_cast<pid_t>(*owner);
}

}  // namespace copytool
