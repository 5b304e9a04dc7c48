#pragma once
// Starting other programs: a run that waits for the program's end, and a
// handle on a program that goes on running beside this one.
#include <sys/types.h>

#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace th {

// Where the program's standard streams go; an empty path keeps this
// program's stream. Output files are created or truncated.
struct ProcessStreams {
    std::string stdinPath;
    std::string stdoutPath;
    std::string stderrPath;
    // Standard error goes where standard output goes (stderrPath ignored).
    bool stderrToStdout = false;
    // The program starts a session of its own: it outlives this program and
    // a terminal's signals to this program leave it alone.
    bool ownSession = false;
};

// The program's file: `name` as given when it names a folder, else the
// first match on PATH, else in the system folders that a user's PATH often
// lacks (/usr/local/sbin, /usr/sbin, /sbin). `name` itself when none has it.
std::string findProgram(const std::string& name);

// What a program run by runProcessCaptured wrote and its exit code.
struct ProcessOutput {
    int exitCode = 0;
    std::string output;
};

// A started program. Safe to use from several threads: any of them may wait
// while another terminates it.
class ChildProcess {
public:
    // Starts argv[0] (found by findProgram) with `argv`; throws
    // Error(NotFound, "process.not-started", argv[0]) with the system's reason
    // when it cannot be started.
    static ChildProcess spawn(const std::vector<std::string>& argv,
                              const ProcessStreams& streams = {});

    ChildProcess(ChildProcess&&) noexcept = default;
    ChildProcess& operator=(ChildProcess&&) noexcept = default;
    // Neither waits nor stops the program: one still running goes on.
    ~ChildProcess() = default;

    pid_t pid() const;
    // Waits for the end; the exit code, or 128 + the signal that ended it.
    // Every call after the end gives the same code at once.
    int wait();
    // The exit code when the program has ended, without waiting.
    std::optional<int> exitCode();
    // Sends `signal` unless the program has already ended and been waited
    // for (its process number may then belong to another program). True when
    // the signal was sent.
    bool terminate(int signal = SIGTERM);

private:
    struct State {
        pid_t pid = 0;
        std::mutex mutex;
        std::condition_variable ended;
        bool reaped = false;
        bool reaping = false;
        int code = 0;
    };
    explicit ChildProcess(pid_t pid);
    friend ProcessOutput runProcessCaptured(const std::vector<std::string>& argv);
    // Collects the ended program's status under the lock.
    void reap(std::unique_lock<std::mutex>& lock, bool block);

    std::unique_ptr<State> state_;
};

// Starts a program and waits for its end; the exit code (128 + signal when
// a signal ended it). Throws Error as ChildProcess::spawn does.
int runProcess(const std::vector<std::string>& argv, const ProcessStreams& streams = {});

// Runs a program with its standard output and error captured together.
ProcessOutput runProcessCaptured(const std::vector<std::string>& argv);


}  // namespace th
