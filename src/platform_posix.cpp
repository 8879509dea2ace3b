#include <signal.h>
#include <fcntl.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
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

#include "descriptor.h"
#include "exit_status.h"
#include "folder_placement.h"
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

namespace {

// The path with backslashes as separators, made absolute; empty where the
// current directory cannot be named.
std::string absolutePath(const std::string& path) {
    std::string slashed = path;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    if (!slashed.empty() && slashed[0] == '/') return slashed;
    std::string current = currentDirectory();
    if (current.empty() || current[0] != '/') return "";
    return current + "/" + slashed;
}

}  // namespace

std::size_t writtenFullPathLength(const std::string& path) {
    std::string absolute = absolutePath(path);
    while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    return absolute.size();
}

std::vector<std::string> fullPaths(const std::string& path) {
    std::string slashed = absolutePath(path);
    if (slashed.empty()) return {};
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
    return {resolved};
}

std::optional<std::string> rootProblem(const std::string& /*path*/) { return std::nullopt; }

std::optional<Placement> placement(const std::string& target, const std::string& source) {
    // The copy tool's own verdict, on the paths as it reads them.
    std::string slashedTarget = target, slashedSource = source;
    std::replace(slashedTarget.begin(), slashedTarget.end(), '\\', '/');
    std::replace(slashedSource.begin(), slashedSource.end(), '\\', '/');
    switch (copytool::cycleBetween(slashedSource, slashedTarget)) {
        case copytool::Cycle::None: return Placement::Elsewhere;
        case copytool::Cycle::SameFolder: return Placement::Same;
        case copytool::Cycle::Inside: return Placement::Inside;
        case copytool::Cycle::Unknown: break;
    }
    return std::nullopt;
}

namespace {

// The signals whose handling tavrix changes for itself and gives back to
// the copy tool as the parent left it.
constexpr int kHandedOnSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE};

// Those of them the parent left ignored, read before tavrix changes any.
sigset_t inheritedIgnored;

// The tool's process while tavrix waits for it; 0 before and after.
std::atomic<pid_t> signalTarget{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "used in a signal handler");

// The last request to end tavrix that arrived while it waited; 0 if none.
std::atomic<int> requestToEnd{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

// A request to end tavrix is a request to end the copy: it goes on to the
// tool, whose status tavrix then reports. A tool that was stopped (Ctrl+Z,
// SIGSTOP) would never see it: it is woken.
void forwardSignal(int signalNumber) {
    int savedErrno = errno;
    requestToEnd.store(signalNumber);
    pid_t target = signalTarget.load();
    if (target > 0) {
        kill(target, signalNumber);
        kill(target, SIGCONT);
    }
    errno = savedErrno;
}

std::string failure(const std::string& what, int error) { return what + ": " + std::strerror(error); }

bool isIgnoredByParent(int signalNumber) { return sigismember(&inheritedIgnored, signalNumber) == 1; }

// tavrix's signal handling while it waits for the tool: SIGINT, SIGTERM
// and SIGHUP noted and forwarded to the tool (Ctrl+C at a terminal reaches
// both; a request sent to tavrix alone reaches the tool through it);
// SIGQUIT ignored, as a shell ignores it while it waits for a command;
// SIGCHLD at its default, without which the tool's status cannot be
// collected. A signal the parent left ignored stays ignored. Everything is
// put back when this ends.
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

    // Sets tavrix's handling, with the forwarded signals held back until
    // the tool's process is known. Empty, or what failed.
    std::string install() {
        sigset_t forwarded;
        sigemptyset(&forwarded);
        for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&forwarded, signalNumber);
        if (sigprocmask(SIG_BLOCK, &forwarded, &originalMask_) != 0) {
            return failure("cannot hold back signals while the copy tool starts", errno);
        }
        maskSaved_ = true;
        if (!change(SIGCHLD, SIG_DFL) || !change(SIGQUIT, SIG_IGN) || !change(SIGINT, forwardSignal) ||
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
        if (isIgnoredByParent(signalNumber)) return true;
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

ProgramRun endedRun(ProgramRun::Result result, std::uint32_t code, bool coreDumped, const std::string& error) {
    ProgramRun run;
    run.result = result;
    run.code = code;
    run.coreDumped = coreDumped;
    run.interruptedBy = requestToEnd.load();
    run.error = error;
    return run;
}

ProgramRun failedRun(const std::string& error) { return endedRun(ProgramRun::Result::Failed, 0, false, error); }

ProgramRun notStarted(const std::string& why) { return endedRun(ProgramRun::Result::CannotStart, 0, false, why); }

// Why a program that exists could not be started, as its user can act on
// it: a script whose interpreter is missing fails as if the script were.
std::string startFailure(const std::string& programPath, int error) {
    if (error != ENOENT) return std::strerror(error);
    std::FILE* program = std::fopen(programPath.c_str(), "rb");
    if (program == nullptr) return std::strerror(error);
    char firstLine[256] = {};
    bool read = std::fgets(firstLine, sizeof firstLine, program) != nullptr;
    std::fclose(program);
    if (read && firstLine[0] == '#' && firstLine[1] == '!') {
        std::string interpreter(firstLine + 2);
        interpreter.erase(0, interpreter.find_first_not_of(" \t"));
        interpreter.erase(std::min(interpreter.find_first_of(" \t\r\n"), interpreter.size()));
        return "its interpreter " + interpreter + " is missing: " + std::strerror(error);
    }
    return "a program or library it needs to start is missing: " + std::string(std::strerror(error));
}

// The signal the tool gets when tavrix dies without waiting for it (SIGKILL,
// an out-of-memory kill): a termination request it handles as Ctrl+C,
// unless the parent left that ignored.
int signalOnTavrixsDeath() { return isIgnoredByParent(SIGTERM) ? SIGKILL : SIGTERM; }

// In the child between fork and exec: only calls that are safe there.
// Gives the tool the handling and the mask that tavrix inherited, ties it
// to tavrix's life, and starts it; on failure, writes errno to `report`.
[[noreturn]] void becomeTheTool(const char* path, char* const argv[], const sigset_t& originalMask, pid_t parent,
                               int report) {
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    for (int signalNumber : kHandedOnSignals) {
        if (!isIgnoredByParent(signalNumber)) sigaction(signalNumber, &defaultAction, nullptr);
    }
    sigprocmask(SIG_SETMASK, &originalMask, nullptr);
#ifdef __linux__
    // Set before the check of the parent, so that tavrix's death cannot
    // slip in between unseen.
    if (prctl(PR_SET_PDEATHSIG, signalOnTavrixsDeath()) == 0 && getppid() != parent) _exit(kStatusOwnFailure);
#else
    (void)parent;
#endif
    execve(path, argv, environ);
    int error = errno;
    while (write(report, &error, sizeof error) == -1 && errno == EINTR) {
    }
    _exit(kStatusCannotStart);
}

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

    // The child reports a failed exec through this pipe; a successful exec
    // closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return failedRun(failure("cannot prepare the start of the copy tool", errno));
    tree_walk::Descriptor reportRead(report[0]);
    tree_walk::Descriptor reportWrite(report[1]);
    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) becomeTheTool(programPath.c_str(), argv.data(), signals.originalMask(), parent, reportWrite.get());
    int forkError = errno;
    reportWrite.reset();
    if (child < 0) return notStarted(std::strerror(forkError));
    int execError = 0;
    ssize_t got;
    while ((got = read(reportRead.get(), &execError, sizeof execError)) == -1 && errno == EINTR) {
    }
    reportRead.reset();
    if (got == sizeof execError) {
        while (waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
        }
        return notStarted(startFailure(programPath, execError));
    }

    signalTarget.store(child);
    std::string problem = signals.releaseHeldSignals();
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
    if (WIFSIGNALED(status)) {
        return endedRun(ProgramRun::Result::Signaled, static_cast<std::uint32_t>(WTERMSIG(status)),
                        WCOREDUMP(status) != 0, "");
    }
    return endedRun(ProgramRun::Result::Exited, static_cast<std::uint32_t>(WEXITSTATUS(status)), false, "");
}

void endBySignal(int signalNumber) {
    std::fflush(nullptr);
    // Neither handled nor held back by anyone: it ends the process as it comes.
    if (signalNumber == SIGKILL) raise(SIGKILL);
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    if (sigaction(signalNumber, &defaultAction, nullptr) == 0 && sigprocmask(SIG_UNBLOCK, &only, nullptr) == 0) {
        raise(signalNumber);
    }
}

}  // namespace tavrix::platform
