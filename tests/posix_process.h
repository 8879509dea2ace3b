// Runs a program for a black-box test: standard output on a pipe, as in a
// script, standard error and input through files.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessOutcome {
    int status = -1;  // the exit status, or 128 plus the signal
    int signal = 0;   // the signal that ended it, or 0 where it exited
    std::string out;
    std::string err;
};

struct ProcessRequest {
    std::vector<std::string> command;  // command[0] is a path, not searched for
    std::string directory;             // where it runs; empty for here
    // Changes to this process's environment: a value, or none to unset.
    std::map<std::string, std::optional<std::string>> environment;
    std::string input;                 // its standard input
    std::string outputFile;            // standard output to this file, not a pipe
    bool outputClosed = false;         // standard output a pipe nobody reads
    bool ownProcessGroup = false;      // so a test can signal it as a terminal would
    // The surroundings an odd parent hands over: descriptors closed, and
    // signals ignored, in the child before it starts the program.
    std::vector<int> closedDescriptors;
    std::vector<int> ignoredSignals;
    // When set, the child holds exactly this many descriptors beyond the
    // standard three, on /dev/null, as a parent that leaks some hands them
    // over; none of the test's own or its runner's reach it.
    std::optional<int> inheritedDescriptors;
};

class RunningProcess {
public:
    explicit RunningProcess(const ProcessRequest& request);
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for it to end, leaving it to finish() to collect it and its
    // output; its output pipe may outlive it in a process it started.
    void waitUntilEnded() const;
    // The same, for 20 seconds at most: false if it is still running then,
    // which a test takes for a hang.
    bool endsInTime() const;
    // Reads its output to the end and waits for it.
    ProcessOutcome finish();

private:
    pid_t pid_ = -1;
    int outputPipe_ = -1;
    std::string scratch_;  // folder for its input and error files
};

ProcessOutcome runProcess(const ProcessRequest& request);

// Turns off LeakSanitizer for the request's program, in a sanitizer build:
// it cannot work under ptrace (strace), and would fail a sound run.
void withoutLeakCheck(ProcessRequest& request);

std::string readWholeFile(const std::string& path);

// Whether process `pid` has a file open below `folder`.
bool hasFileOpenBelow(pid_t pid, const std::string& folder);

// Waits up to 20 seconds for `pid` to open a file below `folder`, then
// stops it (SIGSTOP) there. False if that does not happen.
bool stopOnceWritingBelow(pid_t pid, const std::string& folder);

// Waits up to 20 seconds for `pid` to stop (by SIGSTOP, its own or
// another's). False if it does not.
bool waitUntilStopped(pid_t pid);

// The signals process `pid` ignores, from /proc/PID/status.
std::vector<int> ignoredSignalsOf(pid_t pid);

// Whether a process of that number still exists, zombies included.
bool processExists(pid_t pid);

// Puts at `path` a file of 256 MiB of data (no holes), which takes the
// copy tool long enough that a test can catch it in the middle: a hard link
// to one file that every test shares, made on first use.
void placeBigFile(const std::string& path);

// An empty folder of the running test's own, in the temporary folder:
// PREFIX, the test's name and this process's number.
std::string freshTestFolder(const std::string& prefix);

// Local midnight at the start of today.
std::time_t startOfToday();

}  // namespace testing_support
