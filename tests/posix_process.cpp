/*
 * Runs programs as child processes for the tests, with chosen standard input, environment, working
 * folder, process group, ignored signals and descriptors closed or inherited. RunningProcess forks
 * and execs. The child's standard output reaches the test through a pipe, its standard error goes
 * to a file in a scratch folder, and finish reads the pipe to its end before reaping the child.
 * The free functions poll /proc to see a process's open files, its run state and its
 * ignored-signal mask. placeBigFile gives each test a large file as a hard link to one copy that
 * is shared per user.
 */
#include "posix_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX requires the program itself to declare environ; the pointer is read to copy the current
// environment.
extern char** environ;

namespace testing_support {

namespace {

// Merges the current environment with changes. A value replaces or adds a variable, and a nullopt
// removes it. Entries without '=' are dropped. The result comes out sorted by name because it is
// built from a std::map.
std::vector<std::string> changedEnvironment(
    const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::size_t equals = text.find('=');
        if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            merged[name] = *value;
        } else {
            merged.erase(name);
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
    return result;
}

// The pointers point into texts, so texts must stay alive and unchanged until execve. The trailing
// nullptr ends the array, as execve requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

// A file that cannot be opened produces an empty string, because nothing is copied from the
// unopened buffer.
std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The trailing '/' keeps "/x/backup" from matching files under "/x/backup1". If the process is
// gone, the error_code overloads leave the iteration empty, so the result is false.
bool hasFileOpenBelow(pid_t pid, const std::string& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        if (std::filesystem::read_symlink(entry.path(), error).string().rfind(folder + "/", 0) == 0) return true;
    }
    return false;
}

// Polls every millisecond for up to 20 seconds and sends SIGSTOP once a file below folder is open.
// The caller must send SIGCONT later. The result is whether the signal was sent.
bool stopOnceWritingBelow(pid_t pid, const std::string& folder) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (hasFileOpenBelow(pid, folder)) return kill(pid, SIGSTOP) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool waitUntilStopped(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // The state follows the name, which ends with the last ')'.
        std::string stat = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
        std::size_t nameEnd = stat.rfind(')');
        // The stat line is "pid (name) state ...". The name may itself contain ')' or blanks, so
        // the state is the second character after the last ')', and 'T' means stopped.
        if (nameEnd != std::string::npos && stat.size() > nameEnd + 2 && stat[nameEnd + 2] == 'T') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// SigIgn is a hex mask in which bit n-1 stands for signal n, so mask 0x5 gives signals 1 and 3.
// stoull skips the tab that follows the colon.
std::vector<int> ignoredSignalsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::vector<int> ignored;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigIgn:", 0) != 0) continue;
        unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        for (int signalNumber = 1; signalNumber <= 64; ++signalNumber) {
            if (mask & (1ULL << (signalNumber - 1))) ignored.push_back(signalNumber);
        }
    }
    return ignored;
}

// EPERM still means the process exists; only ESRCH means it is gone. A zombie that has not been
// reaped still counts as existing.
bool processExists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// The file is written under a name ending in the process id and then renamed into place, so tests
// running at the same time never link a half-written copy. The hard link requires path to be on
// the same filesystem as /tmp and not to exist yet.
void placeBigFile(const std::string& path) {
    constexpr std::size_t kChunk = 1 << 20;
    // 256 chunks of 1 << 20 bytes make 268435456 bytes.
    constexpr std::uintmax_t kSize = 256 * kChunk;
    std::string shared = "/tmp/tavrix-test-big-" + std::to_string(getuid()) + ".bin";
    std::error_code error;
    if (std::filesystem::file_size(shared, error) != kSize) {
        std::string partial = shared + "." + std::to_string(getpid());
        std::ofstream out(partial, std::ios::binary);
        std::string chunk(kChunk, 'x');
        for (std::uintmax_t written = 0; written < kSize; written += kChunk) out.write(chunk.data(), kChunk);
        out.close();
        std::filesystem::rename(partial, shared);
    }
    if (link(shared.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot link " + path);
}

std::time_t startOfToday() {
    std::time_t now = std::time(nullptr);
    std::tm fields = *std::localtime(&now);
    fields.tm_hour = fields.tm_min = fields.tm_sec = 0;
    // -1 lets mktime decide whether daylight saving time applies at midnight.
    fields.tm_isdst = -1;
    return std::mktime(&fields);
}

RunningProcess::RunningProcess(const ProcessRequest& request) {
    char scratchTemplate[] = "/tmp/test-process-XXXXXX";
    if (mkdtemp(scratchTemplate) == nullptr) throw std::runtime_error("mkdtemp failed");
    scratch_ = scratchTemplate;
    std::string inputPath = scratch_ + "/stdin";
    std::string errorPath = scratch_ + "/stderr";
    std::ofstream(inputPath, std::ios::binary) << request.input;

    // A copy, because pointers needs non-const strings that outlive execve.
    std::vector<std::string> command = request.command;
    std::vector<char*> argv = pointers(command);
    std::vector<std::string> environment = changedEnvironment(request.environment);
    std::vector<char*> envp = pointers(environment);

    int pipeEnds[2];
    // O_CLOEXEC keeps stray copies of these descriptors out of the new program. dup2 clears the
    // flag on 0, 1 and 2, so only those survive exec.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (request.outputClosed) {
        // With the reading end gone before the start, every write fails.
        close(pipeEnds[0]);
        // A read from /dev/null ends at once, so finish and the destructor still have a valid
        // descriptor to read and close.
        pipeEnds[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    int input = open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
    // When output goes to a file, the pipe has no writer left once the parent closes its end
    // below, so finish sees the end at once.
    int output = request.outputFile.empty()
                     ? pipeEnds[1]
                     : open(request.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int errors = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (input < 0 || output < 0 || errors < 0) throw std::runtime_error("cannot open the standard files");

    // Only calls that are safe between fork and exec in the child.
    pid_ = fork();
    if (pid_ == 0) {
        // 126 marks a failure while setting up the child, and 127 a failed execve.
        if (dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(errors, 2) < 0) _exit(126);
        if (!request.directory.empty() && chdir(request.directory.c_str()) != 0) _exit(126);
        if (request.ownProcessGroup && setpgid(0, 0) != 0) _exit(126);
        // An ignored disposition survives execve, which is how the program sees what a parent such
        // as nohup would hand it.
        for (int signalNumber : request.ignoredSignals) signal(signalNumber, SIG_IGN);
        // These close after the dup2 calls, so closing 1 closes the standard output just set up.
        for (int descriptor : request.closedDescriptors) close(descriptor);
        if (request.inheritedDescriptors) {
            // After everything from 3 up is closed, each open takes the lowest free number, so a
            // count of 2 gives descriptors 3 and 4, unless a standard descriptor closed above is
            // free and is filled first.
            if (close_range(3, ~0U, 0) != 0) _exit(126);
            for (int count = 0; count < *request.inheritedDescriptors; ++count) {
                if (open("/dev/null", O_RDONLY) < 0) _exit(126);
            }
        }
        // argv[0] must be a path, since execve does not search PATH.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // Saved before the closes below, which may change errno.
    int forkError = errno;
    close(input);
    if (output != pipeEnds[1]) close(output);
    close(errors);
    // The parent must drop its write end, or read would never see the end. The end comes only
    // after the child, and any descendant that inherited its output, have closed theirs.
    close(pipeEnds[1]);
    outputPipe_ = pipeEnds[0];
    if (pid_ < 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + command[0] + ": " + std::strerror(forkError));
    }
}

// finish blocks until the output pipe reaches its end and the child is reaped.
RunningProcess::~RunningProcess() {
    if (pid_ > 0) finish();
    if (outputPipe_ >= 0) close(outputPipe_);
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
}

void RunningProcess::waitUntilEnded() const {
    siginfo_t ended = {};
    // WNOWAIT leaves the child waitable so that finish can still reap it; the loop retries when a
    // signal interrupts the wait.
    while (waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOWAIT) == -1 && errno == EINTR) {
    }
}

bool RunningProcess::endsInTime() const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        siginfo_t ended = {};
        // With WNOHANG, waitid returns 0 and leaves si_pid at 0 while the child still runs, hence
        // the si_pid check.
        if (waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOWAIT | WNOHANG) == 0 && ended.si_pid == pid_) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

ProcessOutcome RunningProcess::finish() {
    ProcessOutcome outcome;
    char buffer[65536];
    ssize_t count;
    while ((count = read(outputPipe_, buffer, sizeof buffer)) > 0) outcome.out.append(buffer, count);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // A signal death is reported the way shells report it: SIGKILL (9) gives 137.
    outcome.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome.err = readWholeFile(scratch_ + "/stderr");
    return outcome;
}

ProcessOutcome runProcess(const ProcessRequest& request) { return RunningProcess(request).finish(); }

void withoutLeakCheck(ProcessRequest& request) {
    const char* options = std::getenv("ASAN_OPTIONS");
    // detect_leaks=0 is appended after any options already in ASAN_OPTIONS, which are kept.
    request.environment["ASAN_OPTIONS"] = std::string(options != nullptr ? options : "") + ":detect_leaks=0";
}

std::string freshTestFolder(const std::string& prefix) {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        (prefix + testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace testing_support
