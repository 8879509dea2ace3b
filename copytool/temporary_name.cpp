#include "temporary_name.h"

#include <unistd.h>

#include <atomic>

namespace copytool {

std::string newTemporaryName() {
    static std::atomic<unsigned> counter{0};
    return kTemporaryNamePrefix + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace copytool
