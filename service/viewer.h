#pragma once
// Generated report files and the external viewers that show them.
//
// Each opened file gets a TARThread: a thread that starts the viewer program
// with the document and waits until the viewer ends. The threads whose viewer
// has started are listed in the process-wide viewerThreads list, walked by
// "Закрыть графики" and by the exit clean-up under one lock. A viewer that
// cannot be started is not reported: its thread ends at once.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace th::svc {

// Today's date as file-name text: DD.MM.YYYY with blanks, full stops,
// slashes and colons replaced by "_" (09_12_2026). `now` for tests.
std::string pdfDateStamp(std::time_t now = std::time(nullptr));

// The first of base + serial + "_" + stamp + ".pdf", then "(1).pdf",
// "(2).pdf", ... that does not exist. `base` is the PDF folder + "/" + the
// report's prefix ("_Средние_", "_СутЗнач_").
std::string makePdfFileName(const std::string& base, const std::string& serial,
                            std::time_t now = std::time(nullptr));

// The ordered list of the PDF files the reports generated in this run, as
// the paths used for writing them.
class GeneratedFiles {
public:
    void add(std::string path) { paths_.push_back(std::move(path)); }
    const std::vector<std::string>& paths() const { return paths_; }
    // Deletes every listed file that exists; a failed deletion (a file a
    // viewer still holds) is ignored. The list is emptied.
    void deleteAll();

private:
    std::vector<std::string> paths_;
};

// Whether a viewer program understands the new-window switch "/n" (the two
// Windows viewers the settings may name). Linux viewers open each document
// in a window of its own and are given the document alone.
bool viewerTakesNewWindowSwitch(const std::string& viewerPath);

// The arguments the viewer is started with: program, "/n" when a new window
// is wanted and the viewer understands it, the document.
std::vector<std::string> viewerArguments(const std::string& viewerPath, const std::string& pdfFile,
                                         bool newWindow);

class TARThread {
public:
    // Starts the thread; it starts the viewer and waits for it. The thread
    // belongs to the process-wide list of viewer threads: the creator keeps
    // no reference.
    static void Create(const std::string& ARPath, const std::string& pdfFile, bool newWindow);

    // Ends the viewer (SIGTERM) when it is still running.
    void stopAR();
    bool isDone() const { return done.load(); }

    const std::string fARPath;
    const std::string fPdfFile;
    const std::string newWindowString;  // "/n" or empty
    std::atomic<bool> forcedTermination{false};
    int idx = -1;              // position in viewerThreads once started
    int dw = -1;               // result of the wait: 0 when the viewer ended
    std::uint32_t ExitCode = 0;
    std::atomic<bool> done{false};

    TARThread(std::string ARPath, std::string pdfFile, bool newWindow);
    ~TARThread();
    TARThread(const TARThread&) = delete;
    TARThread& operator=(const TARThread&) = delete;

private:
    void Execute();

    std::mutex pidLock_;
    pid_t pid_ = -1;        // the running viewer; -1 before start and once reaped
    std::thread thread_;
};

// "Закрыть графики": stopAR on every started viewer, in list order.
void stopAllViewers();
// Frees every thread and the list when all threads are done; true when the
// list no longer exists afterwards.
bool releaseEndedViewers();
// Whether the list of viewer threads exists (a thread was created and not
// yet released).
bool viewerThreadsExist();
// Number of started viewers in the list (tests).
std::size_t viewerThreadCount();

// The clean-up of generated files and viewers at exit: stops the viewers when
// `closeViewers`, waits at most 11 rounds of 100 ms for the list to be
// released (calling `processMessages` after each round), then deletes the
// generated files when `deleteFiles`.
void exitCleanup(bool closeViewers, bool deleteFiles, GeneratedFiles& files,
                 const std::function<void()>& processMessages = {});

}  // namespace th::svc
