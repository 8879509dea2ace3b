#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform.h"
#include "standard_descriptors.h"

extern char** environ;

namespace tavrix::platform {

namespace {

int standardOutputError = 0;  // the first failed write's errno

}  // namespace

void writeStandardOutput(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && standardOutputError == 0) {
        standardOutputError = errno != 0 ? errno : EIO;
    }
}

void writeStandardError(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

std::optional<std::string> standardOutputProblem() {
    errno = 0;
    if (std::fflush(stdout) != 0 && standardOutputError == 0) {
        standardOutputError = errno != 0 ? errno : EIO;
    }
    if (standardOutputError == 0 && std::ferror(stdout)) standardOutputError = EIO;
    if (standardOutputError == 0) return std::nullopt;
    return std::string(std::strerror(standardOutputError));
}

SearchRules searchRules() { return {':', '/', "/", false}; }

std::string currentDirectory() {
    std::string buffer(256, '\0');
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return ".";
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

std::optional<std::string> pathVariable() {
    const char* value = std::getenv("PATH");
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool searchesCurrentDirectory() { return true; }

bool entryExists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

PathStyle pathStyle() { return PathStyle::Posix; }

EntryKind entryKind(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return EntryKind::Missing;
    return S_ISDIR(status.st_mode) ? EntryKind::Folder : EntryKind::Other;
}

std::optional<std::string> fullPath(const std::string& path) {
    std::string slashed = path;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    if (slashed.empty() || slashed[0] != '/') {
        std::string current = currentDirectory();
        if (current.empty() || current[0] != '/') return std::nullopt;
        slashed = current + "/" + slashed;
    }
    // Name by name: while the path exists, each step is resolved, links and
    // "..", by the system; past that, "." and ".." are taken out by hand.
    std::string resolved = "/";
    int namesNotFound = 0;  // at the end of `resolved`, not resolved
    std::size_t start = 1;
    while (start <= slashed.size()) {
        std::size_t end = slashed.find('/', start);
        if (end == std::string::npos) end = slashed.size();
        std::string name = slashed.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            std::size_t cut = resolved.find_last_of('/');
            resolved.erase(cut == 0 ? 1 : cut);
            if (namesNotFound > 0) --namesNotFound;
            continue;
        }
        std::string next = resolved == "/" ? "/" + name : resolved + "/" + name;
        if (namesNotFound == 0) {
            if (char* real = realpath(next.c_str(), nullptr)) {
                next = real;
                std::free(real);
            } else {
                ++namesNotFound;
            }
        } else {
            ++namesNotFound;
        }
        resolved = next;
    }
    return resolved;
}

std::optional<std::string> rootProblem(const std::string& /*path*/) { return std::nullopt; }

namespace {

// The signals whose handling tavrix changes for itself and gives back to
// the copy tool as the parent left it.
constexpr int kHandedOnSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE};

// Those of them the parent left ignored, read before tavrix changes any.
sigset_t inheritedIgnored;

// The tool's process while tavrix waits for it; 0 before and after.
std::atomic<pid_t> signalTarget{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "used in a signal handler");

// A request to end tavrix is a request to end the copy: it goes on to the
// tool, whose status tavrix then reports.
void forwardSignal(int signalNumber) {
    int savedErrno = errno;
    pid_t target = signalTarget.load();
    if (target > 0) kill(target, signalNumber);
    errno = savedErrno;
}

std::string failure(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// tavrix's signal handling while it waits for the tool: SIGINT and SIGQUIT
// ignored, as a shell ignores them while it waits for a command (Ctrl+C
// reaches the tool through the terminal); SIGTERM and SIGHUP forwarded to
// the tool; SIGCHLD at its default, without which the tool's status cannot
// be collected. A signal the parent left ignored stays ignored. Everything
// is put back when this ends.
class SignalsWhileWaiting {
public:
    SignalsWhileWaiting() = default;
    ~SignalsWhileWaiting() {
        for (auto saved = savedActions_.rbegin(); saved != savedActions_.rend(); ++saved) {
            sigaction(saved->first, &saved->second, nullptr);
        }
        if (maskSaved_) sigprocmask(SIG_SETMASK, &originalMask_, nullptr);
    }
    SignalsWhileWaiting(const SignalsWhileWaiting&) = delete;
    SignalsWhileWaiting& operator=(const SignalsWhileWaiting&) = delete;

    // Sets tavrix's handling, with SIGTERM and SIGHUP held back until the
    // tool's process is known. Empty, or what failed.
    std::string install() {
        sigset_t forwarded;
        sigemptyset(&forwarded);
        sigaddset(&forwarded, SIGTERM);
        sigaddset(&forwarded, SIGHUP);
        if (sigprocmask(SIG_BLOCK, &forwarded, &originalMask_) != 0) {
            return failure("cannot hold back signals while the copy tool starts", errno);
        }
        maskSaved_ = true;
        if (!change(SIGCHLD, SIG_DFL) || !change(SIGINT, SIG_IGN) || !change(SIGQUIT, SIG_IGN) ||
            !change(SIGTERM, forwardSignal) || !change(SIGHUP, forwardSignal)) {
            return failure("cannot set the handling of signals while the copy tool runs", errno);
        }
        return "";
    }

    // The signal mask the parent handed over, for the tool.
    const sigset_t& originalMask() const { return originalMask_; }

    // Lets the held-back signals through, now that they can be forwarded.
    std::string releaseHeldSignals() {
        if (sigprocmask(SIG_SETMASK, &originalMask_, nullptr) != 0) {
            return failure("cannot let signals through while the copy tool runs", errno);
        }
        return "";
    }

private:
    bool change(int signalNumber, void (*handler)(int)) {
        if (sigismember(&inheritedIgnored, signalNumber) == 1) return true;
        struct sigaction action = {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        struct sigaction previous;
        if (sigaction(signalNumber, &action, &previous) != 0) return false;
        savedActions_.emplace_back(signalNumber, previous);
        return true;
    }

    std::vector<std::pair<int, struct sigaction>> savedActions_;
    sigset_t originalMask_;
    bool maskSaved_ = false;
};

// What the tool's process starts with: the handling and the signal mask
// that tavrix inherited.
std::string prepareSpawnAttributes(posix_spawnattr_t& attributes, const sigset_t& originalMask) {
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signalNumber : kHandedOnSignals) {
        if (sigismember(&inheritedIgnored, signalNumber) != 1) sigaddset(&defaults, signalNumber);
    }
    int error = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (error == 0) error = posix_spawnattr_setsigmask(&attributes, &originalMask);
    if (error == 0) error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (error != 0) return failure("cannot prepare the start of the copy tool", error);
    return "";
}

ProgramRun failedRun(const std::string& error) { return {ProgramRun::Result::Failed, 0, error}; }

}  // namespace

std::optional<std::string> prepareProcess() {
    if (int error = posix_start::openClosedStandardDescriptors(); error != 0) {
        return failure("cannot open /dev/null in place of a closed standard descriptor", error);
    }
    sigemptyset(&inheritedIgnored);
    for (int signalNumber : kHandedOnSignals) {
        struct sigaction current;
        if (sigaction(signalNumber, nullptr, &current) != 0) {
            return failure("cannot read the handling of signals", errno);
        }
        if (current.sa_handler == SIG_IGN) sigaddset(&inheritedIgnored, signalNumber);
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, nullptr) != 0) return failure("cannot ignore SIGPIPE", errno);
    return std::nullopt;
}

ProgramRun runProgram(const std::string& programPath, const std::string& /*commandLine*/,
                      const std::vector<std::string>& arguments, const std::function<void()>& whileRunning) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    SignalsWhileWaiting signals;
    if (std::string problem = signals.install(); !problem.empty()) return failedRun(problem);

    posix_spawnattr_t attributes;
    if (int error = posix_spawnattr_init(&attributes); error != 0) {
        return failedRun(failure("cannot prepare the start of the copy tool", error));
    }
    std::string problem = prepareSpawnAttributes(attributes, signals.originalMask());
    pid_t child = 0;
    int spawnError = 0;
    if (problem.empty()) {
        spawnError = posix_spawn(&child, programPath.c_str(), nullptr, &attributes, argv.data(), environ);
    }
    posix_spawnattr_destroy(&attributes);
    if (!problem.empty()) return failedRun(problem);
    if (spawnError != 0) return {ProgramRun::Result::CannotStart, 0, std::strerror(spawnError)};

    signalTarget.store(child);
    problem = signals.releaseHeldSignals();
    whileRunning();

    // Waited for without being collected, so that the process number stays
    // the tool's until no signal can be forwarded to it any more.
    siginfo_t ended = {};
    int waitResult;
    while ((waitResult = waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT)) == -1 &&
           errno == EINTR) {
    }
    int waitError = errno;
    signalTarget.store(0);
    int status = 0;
    if (waitResult == 0) {
        while ((waitResult = waitpid(child, &status, 0)) == -1 && errno == EINTR) {
        }
        waitError = errno;
    }
    if (waitResult == -1) return failedRun(failure("cannot wait for " + programPath, waitError));
    if (!problem.empty()) return failedRun(problem);
    if (WIFSIGNALED(status)) return {ProgramRun::Result::Signaled, WTERMSIG(status), ""};
    return {ProgramRun::Result::Exited, WEXITSTATUS(status), ""};
}

}  // namespace tavrix::platform
