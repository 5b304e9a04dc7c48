/*
 * Starts other programs through posix_spawn with their standard streams redirected, and keeps a
 * ChildProcess handle whose State (mutex, condition variable, reaped and reaping flags, exit code)
 * is shared by every thread that waits on, polls or signals the program. wait() first waits for
 * the end without collecting it, so the process number stays reserved, and only then collects the
 * status under the lock; terminate() signals only while the status is uncollected.
 * runProcessCaptured sends both output streams into one pipe, reads it to its end and then waits.
 */
#include "common/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/error.h"

extern char** environ;

namespace th {
namespace {

// A normal exit gives its own code; a signal gives 128 plus its number, so SIGKILL (9) gives 137;
// any other status gives 128.
int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// posix_spawn's file actions, released on every path.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Starts the program; `outFd` >= 0 takes both output streams instead of
// `streams`' output files.
pid_t start(const std::vector<std::string>& argv, const ProcessStreams& streams, int outFd) {
    // An empty argv is rejected before any file action or descriptor is set up.
    if (argv.empty()) throw Error(ErrorCode::Invalid, "process.no-program");
    FileActions actions;
    if (!streams.stdinPath.empty())
        posix_spawn_file_actions_addopen(actions.get(), 0, streams.stdinPath.c_str(), O_RDONLY, 0);
    constexpr int kOutFlags = O_WRONLY | O_CREAT | O_TRUNC;
    if (outFd >= 0) {
        // dup2 onto 1 and 2 clears close-on-exec on those copies, so the child keeps the pipe's
        // write end only as its output streams.
        posix_spawn_file_actions_adddup2(actions.get(), outFd, 1);
        posix_spawn_file_actions_adddup2(actions.get(), outFd, 2);
    } else {
        if (!streams.stdoutPath.empty())
            posix_spawn_file_actions_addopen(actions.get(), 1, streams.stdoutPath.c_str(), kOutFlags, 0644);
        // File actions run in order, so stderr is copied from stdout only after stdout has been
        // opened from stdoutPath.
        if (streams.stderrToStdout)
            posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
        else if (!streams.stderrPath.empty())
            posix_spawn_file_actions_addopen(actions.get(), 2, streams.stderrPath.c_str(), kOutFlags, 0644);
    }
    std::vector<char*> args;
    // posix_spawn takes char* arguments; the pointers stay valid because argv outlives the spawn
    // call.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawn does not search PATH, so the file is looked up here first.
    const std::string program = findProgram(argv[0]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (streams.ownSession) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), actions.get(), &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // ENOENT maps to NotFound, EACCES or EPERM to Access, and any other error to Io.
        const ErrorCode code = rc == ENOENT ? ErrorCode::NotFound
                               : rc == EACCES || rc == EPERM ? ErrorCode::Access
                                                             : ErrorCode::Io;
        throw Error(code, "process.not-started", argv[0]).withErrno(rc);
    }
    return pid;
}

}  // namespace

std::string findProgram(const std::string& name) {
    // A name with a slash is used as given, relative to the current folder.
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    // The system folders come after PATH, so a match on PATH wins; an unset PATH leaves an empty
    // first entry.
    const std::string dirs = std::string(path ? path : "") + ":/usr/local/sbin:/usr/sbin:/sbin";
    std::size_t begin = 0;
    while (begin <= dirs.size()) {
        std::size_t end = dirs.find(':', begin);
        if (end == std::string::npos) end = dirs.size();
        // Empty entries, such as the one between "::", are skipped rather than taken as the
        // current folder.
        if (end > begin) {
            const std::string full = dirs.substr(begin, end - begin) + "/" + name;
            if (::access(full.c_str(), X_OK) == 0) return full;
        }
        // The loop runs while begin <= size so the last entry is tried; after it begin becomes
        // size + 1 and the loop ends.
        begin = end + 1;
    }
    // With no match, spawning fails with ENOENT and the caller gets NotFound.
    return name;
}

ChildProcess::ChildProcess(pid_t pid) : state_(std::make_unique<State>()) { state_->pid = pid; }

ChildProcess ChildProcess::spawn(const std::vector<std::string>& argv, const ProcessStreams& streams) {
    return ChildProcess(start(argv, streams, -1));
}

pid_t ChildProcess::pid() const { return state_->pid; }

void ChildProcess::reap(std::unique_lock<std::mutex>&, bool block) {
    State& s = *state_;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(s.pid, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) return;  // still running
    // r < 0: someone else collected it (ECHILD); its code is unknown.
    s.code = r < 0 ? -1 : exitCodeOf(status);
    s.reaped = true;
    s.ended.notify_all();
}

int ChildProcess::wait() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    while (!s.reaped) {
        if (s.reaping) {
            s.ended.wait(lock);
            continue;
        }
        // Wait for the end without collecting it, so that terminate() never
        // signals a process number that has been handed on meanwhile.
        s.reaping = true;
        lock.unlock();
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        lock.lock();
        s.reaping = false;
        // exitCode() may have collected the status while the lock was released.
        if (!s.reaped) reap(lock, true);
        // Wakes threads that waited on `ended` while this one was in waitid.
        s.ended.notify_all();
    }
    return s.code;
}

std::optional<int> ChildProcess::exitCode() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (!s.reaped) reap(lock, false);
    if (!s.reaped) return std::nullopt;
    return s.code;
}

bool ChildProcess::terminate(int signal) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    // Under the mutex no status can be collected between the check and kill, so an already
    // collected process number is never signalled.
    return !s.reaped && ::kill(s.pid, signal) == 0;
}

int runProcess(const std::vector<std::string>& argv, const ProcessStreams& streams) {
    return ChildProcess::spawn(argv, streams).wait();
}

ProcessOutput runProcessCaptured(const std::vector<std::string>& argv) {
    int fds[2];
    // Close-on-exec keeps the pipe's descriptors from being inherited by programs started in other
    // threads.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw systemError(errno, argv.empty() ? std::string() : argv[0]);
    pid_t pid = 0;
    try {
        pid = start(argv, {}, fds[1]);
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    ChildProcess child(pid);
    ProcessOutput out;
    char buf[4096];
    ssize_t n;
    // The output is read before waiting, so a program that writes more than the pipe holds is not
    // left blocked.
    while ((n = ::read(fds[0], buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            // Any read error other than EINTR ends the reading; the output already read is kept.
            break;
        }
        out.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    out.exitCode = child.wait();
    return out;
}

}  // namespace th
