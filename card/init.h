#pragma once
// Initialisation of a card (format, data file, parameter sector) and the
// clearing of its data, driven through the dialogs and text areas of the
// caller (windows, thtool or tests).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card/medium.h"
#include "card/params.h"
#include "common/error.h"
#include "common/ui.h"

namespace th::card {

inline constexpr std::string_view kOkFileName = "OK.txt";
inline constexpr std::string_view kLogFileName = "log.txt";

// Writes a text file holding the single line "OK" + CR LF.
void writeOkFile(const std::string& path);
void deleteFileIfExists(const std::string& path);
// "log.txt" then "OK.txt" in `dir`.
void createTmpFiles(const std::string& dir);
void deleteTmpFiles(const std::string& dir);

// The lines of the format program's log from the third on, decoded from
// CP866 unless the log is valid UTF-8 (its signs from 0xF4 on become blanks).
std::vector<std::string> formatLogLines(const std::string& logPath);

// Runs the format program on `target` with `okPath` as its standard input
// and its output in `logPath`; returns its exit code. Throws Error when the
// program cannot be started.
using Formatter = std::function<int(const std::string& target, const std::string& okPath,
                                    const std::string& logPath)>;
// mkfs.exfat -L KorvelaSD.
int runMkfsExfat(const std::string& target, const std::string& okPath,
                 const std::string& logPath);

// Unmounts a mount point; throws Error with the program's message on failure.
using Unmounter = std::function<void(const std::string& mountPoint)>;
void runUmount(const std::string& mountPoint);

class CardInitialiser {
public:
    CardInitialiser(Dialogs& dialogs, LogSink& memo2, LogSink& memo1,
                    ProcessMessages processMessages = {});

    enum class Outcome {
        NotConfirmed,   // the warning was not confirmed: nothing happened
        FormatFailed,   // the format program failed; its log is in Memo1
        Aborted,        // "Остановить": partial file, sector 32 zero
        Failed,         // an error box was shown; sector 32 zero
        Done,           // file created and sector 32 written
    };

    // The whole initialisation of `m` with `percent` of the free space.
    Outcome initialise(Medium m, int percent);

    // Clearing: fill level to Memo2, confirmation, used-sector count and the
    // first 128 data sectors zeroed. True when the card was cleared.
    bool clear(const Medium& m);

    // Zeroes sector 32. False (after an error box) when the device cannot be
    // opened or sector 32 is not free of the file system's structures.
    bool unMarkSectors(const Medium& m);
    // Finds the data file's first sector and writes sector 32 for
    // `recordedBlocks` chunks. `knownStart` is where the file system put the
    // file, when it can tell.
    bool markSectors(const Medium& m, std::optional<std::uint64_t> knownStart = {});

    // Folder of "OK.txt" and "log.txt" (the current folder by default).
    std::string workDir = ".";
    Formatter formatter = runMkfsExfat;
    Unmounter unmounter = runUmount;
    // Shows the formatting window (before formatting), and whole percentages
    // of the file creation as they change.
    std::function<void()> showFormatWindow;
    // Called when the data file is about to be written ("Остановить" works).
    std::function<void()> creationStarting;
    std::function<void(int percent)> progress;

    // Set by "Остановить" while the data file is written.
    bool abortFlag = false;
    // Chunks written into the data file by the last creation.
    std::uint32_t recordedBlocks = 0;
    // Size of the data file written by the last creation, in bytes.
    std::uint64_t fileSize = 0;
    // What the last clearing read before asking.
    FileParams lastParams;

private:
    // The box of a failed sector operation: `ioBox` ("Ошибка чтения",
    // "Ошибка записи") with the reason in Memo2 for a failing device, the
    // reason itself for a card whose layout forbids the write.
    void reportSectorError(const Error& e, const std::string& ioBox);

    Dialogs& dialogs_;
    LogSink& memo2_;
    LogSink& memo1_;
    ProcessMessages processMessages_;
};

// Sector 32 is free of the file system's structures only when it lies
// between the backup boot region (sectors 12..23) and the FAT. Throws
// Error(Format) naming the reason otherwise, or when sector 0 is not an
// exFAT boot sector.
void checkParamSectorFree(const BlockDevice& dev);

}  // namespace th::card
