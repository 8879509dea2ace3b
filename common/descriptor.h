// An open file descriptor, closed when it goes: every descriptor either
// POSIX program owns is held by one of these.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tree_walk {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) reset(std::exchange(other.descriptor_, -1));
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return descriptor_; }
    bool valid() const { return descriptor_ >= 0; }

    // Closes the descriptor held, if any, and holds `descriptor` instead.
    // errno is kept, so a caller can still report the call that failed.
    void reset(int descriptor = -1) {
        if (descriptor_ >= 0) {
            int error = errno;
            ::close(descriptor_);
            errno = error;
        }
        descriptor_ = descriptor;
    }

    // Closes it now: 0, or the errno of close (a write-back error a file
    // system reports only here).
    int close() {
        if (descriptor_ < 0) return 0;
        int result = ::close(std::exchange(descriptor_, -1));
        return result == 0 ? 0 : errno;
    }

    // Gives the descriptor up to the caller, who closes it.
    int release() { return std::exchange(descriptor_, -1); }

private:
    int descriptor_ = -1;
};

}  // namespace tree_walk
