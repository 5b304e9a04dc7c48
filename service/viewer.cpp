/*
 * Builds dated PDF file names that are not yet taken, starts each external viewer on a thread of
 * its own, and cleans up viewers and generated files at exit. TARThread::Create hands the new
 * object to a process-wide registry under its mutex before the thread runs Execute. Execute spawns
 * the viewer in its own session, lists itself in viewerThreads and blocks in waitpid.
 * stopAllViewers signals every listed viewer, and releaseEndedViewers frees the whole registry
 * only once every thread reports done; exitCleanup joins the two with a bounded wait before
 * deleting the files.
 */
#include "service/viewer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>

extern char** environ;

namespace th::svc {

std::string pdfDateStamp(std::time_t now) {
    std::tm tm{};
    // localtime_r fills a caller-owned struct, so concurrent callers share no static state; tm_mon
    // counts from 0 and tm_year from 1900, hence the +1 and +1900.
    localtime_r(&now, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    std::string s = buf;
    for (char& c : s)
        if (c == ' ' || c == '.' || c == '/' || c == ':') c = '_';
    return s;
}

namespace {

bool exists(const std::string& path) {
    struct stat st{};
    // lstat, not stat, so a dangling symbolic link also counts as existing: its name is not handed
    // out again, and deleteAll unlinks the link itself.
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string makePdfFileName(const std::string& base, const std::string& serial, std::time_t now) {
    const std::string stem = base + serial + "_" + pdfDateStamp(now);
    std::string name = stem + ".pdf";
    // Suffixes are tried from 1 upward; with stem.pdf and stem(1).pdf present the result is
    // stem(2).pdf.
    for (unsigned long n = 1; exists(name); ++n) name = stem + "(" + std::to_string(n) + ").pdf";
    return name;
}

void GeneratedFiles::deleteAll() {
    for (const auto& p : paths_)
        if (exists(p)) ::unlink(p.c_str());
    paths_.clear();
}

bool viewerTakesNewWindowSwitch(const std::string& viewerPath) {
    // With no slash or backslash, find_last_of gives npos and npos + 1 wraps to 0, so the whole
    // path is taken as the name; the lowercase comparison makes any letter case match.
    std::string name = viewerPath.substr(viewerPath.find_last_of("/\\") + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name == "acrord32.exe" || name == "foxitphantom.exe";
}

std::vector<std::string> viewerArguments(const std::string& viewerPath, const std::string& pdfFile,
                                         bool newWindow) {
    std::vector<std::string> args{viewerPath};
    if (newWindow && viewerTakesNewWindowSwitch(viewerPath)) args.emplace_back("/n");
    args.push_back(pdfFile);
    return args;
}

// ---------------------------------------------------------------- the list

namespace {

// Every thread ever created and not yet released, and the started ones in
// the order they started (viewerThreads). The registry is never destroyed:
// viewers still running when the program ends keep their threads.
struct Registry {
    // Guards every field below, and is taken by Create, Execute, stopAllViewers and the release
    // and query functions.
    std::mutex lock;
    bool listExists = false;
    std::vector<std::unique_ptr<TARThread>> all;
    std::vector<TARThread*> viewerThreads;
};

Registry& registry() {
    // The function-local static makes the first allocation safe when two threads call this at
    // once.
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

TARThread::TARThread(std::string ARPath, std::string pdfFile, bool newWindow)
    : fARPath(std::move(ARPath)), fPdfFile(std::move(pdfFile)),
      newWindowString(newWindow && viewerTakesNewWindowSwitch(fARPath) ? "/n" : "") {}

TARThread::~TARThread() {
    if (thread_.joinable()) thread_.join();
}

void TARThread::Create(const std::string& ARPath, const std::string& pdfFile, bool newWindow) {
    auto t = std::make_unique<TARThread>(ARPath, pdfFile, newWindow);
    // The raw pointer stays valid for the thread because the registry owns the object until
    // releaseEndedViewers finds every thread done.
    TARThread* self = t.get();
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        r.listExists = true;
        r.all.push_back(std::move(t));
    }
    // Construction is complete before the thread runs.
    self->thread_ = std::thread([self] { self->Execute(); });
}

void TARThread::Execute() {
    std::vector<std::string> args;
    args.push_back(fARPath);
    if (!newWindowString.empty()) args.push_back(newWindowString);
    args.push_back(fPdfFile);
    std::vector<char*> argv;
    // argv points into the local strings, which live until after posix_spawn has copied them.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The viewer is a session of its own: it outlives the program when the
    // user keeps it open, and a terminal's signals to the program leave it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // An empty path counts as not found without a spawn; on any failure only done is set, so the
    // thread never enters viewerThreads and stopAR finds no pid.
    int rc = fARPath.empty() ? ENOENT : ::posix_spawn(&pid, fARPath.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);

    if (rc == 0) {
        {
            std::lock_guard<std::mutex> g(pidLock_);
            pid_ = pid;
        }
        {
            Registry& r = registry();
            std::lock_guard<std::mutex> g(r.lock);
            // A thread that starts after the exit wait released the list
            // makes it exist again.
            r.listExists = true;
            // idx is the position this thread takes in viewerThreads.
            idx = static_cast<int>(r.viewerThreads.size());
            r.viewerThreads.push_back(this);
        }
        int status = 0;
        pid_t w;
        // A signal that interrupts waitpid restarts the wait; any other failure leaves w negative
        // and dw at -1.
        do {
            w = ::waitpid(pid, &status, 0);
        } while (w < 0 && errno == EINTR);
        {
            std::lock_guard<std::mutex> g(pidLock_);
            pid_ = -1;  // reaped: the number may belong to another process now
        }
        dw = w == pid ? 0 : -1;
        // A normal exit gives the viewer's own status; an end by a signal counts as 0 after stopAR
        // asked for it and 1 otherwise.
        if (w == pid && WIFEXITED(status)) ExitCode = static_cast<std::uint32_t>(WEXITSTATUS(status));
        else if (forcedTermination) ExitCode = 0;
        else ExitCode = 1;
    }
    done.store(true);
}

void TARThread::stopAR() {
    forcedTermination = true;
    // Execute clears pid_ under the same lock right after reaping, so kill never reaches a number
    // already reaped.
    std::lock_guard<std::mutex> g(pidLock_);
    if (!done.load() && pid_ > 0) ::kill(pid_, SIGTERM);
}

void stopAllViewers() {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (!r.listExists) return;
    for (TARThread* t : r.viewerThreads) t->stopAR();
}

bool releaseEndedViewers() {
    Registry& r = registry();
    std::vector<std::unique_ptr<TARThread>> ended;
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (!r.listExists) return true;
        // All or nothing: one unfinished thread leaves the registry as it is and returns false.
        for (const auto& t : r.all)
            if (!t->isDone()) return false;
        ended.swap(r.all);
        r.viewerThreads.clear();
        r.listExists = false;
    }
    // Destroying the TARThreads joins their threads while the registry lock is not held.
    ended.clear();  // joins the finished threads outside the lock
    return true;
}

bool viewerThreadsExist() {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    return r.listExists;
}

std::size_t viewerThreadCount() {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    return r.viewerThreads.size();
}

void exitCleanup(bool closeViewers, bool deleteFiles, GeneratedFiles& files,
                 const std::function<void()>& processMessages) {
    if (closeViewers) stopAllViewers();
    // The condition is checked after the sleep, so even a round whose release succeeds still costs
    // its 100 ms.
    for (int rounds = 0; viewerThreadsExist() && rounds <= 10; ++rounds) {
        releaseEndedViewers();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (processMessages) processMessages();
    }
    // Deletion comes after the wait so that stopped viewers have had time to let go of their
    // files.
    if (deleteFiles) files.deleteAll();
}

}  // namespace th::svc
