#include "interruption.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace copytool {

namespace {

// Written by the signal handler, read by every worker thread.
std::atomic<bool> interruptionSeen{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used in a signal handler");

void noteInterruption(int) { interruptionSeen.store(true); }

}  // namespace

std::string watchForInterruption() {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current;
        if (sigaction(signalNumber, nullptr, &current) != 0) {
            return std::string("cannot read the handling of signals: ") + std::strerror(errno);
        }
        // A signal the parent ignores (nohup, a background job) stays ignored.
        if (current.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = noteInterruption;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        if (sigaction(signalNumber, &action, nullptr) != 0) {
            return std::string("cannot watch for interruptions: ") + std::strerror(errno);
        }
    }
    return "";
}

bool interrupted() { return interruptionSeen.load(); }

}  // namespace copytool
