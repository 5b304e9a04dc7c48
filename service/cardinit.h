#pragma once
// The initialisation of a card (warning, format program, sector 32, data
// file with progress and "Остановить", marking) and the clearing of its
// data, with the questions and lines of the windows and thtool.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "card/blockdevice.h"
#include "card/init.h"
#include "card/medium.h"
#include "card/params.h"
#include "common/error.h"
#include "service/ui.h"

namespace th::svc {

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
    Outcome initialise(card::Medium m, int percent);

    // Clearing: fill level to Memo2, confirmation, used-sector count and the
    // first 128 data sectors zeroed. True when the card was cleared.
    bool clear(const card::Medium& m);

    // Zeroes sector 32. False (after an error box) when the device cannot be
    // opened or sector 32 is not free of the file system's structures.
    bool unMarkSectors(const card::Medium& m);
    // Finds the data file's first sector and writes sector 32 for
    // `recordedBlocks` chunks. `knownStart` is where the file system put the
    // file, when it can tell.
    bool markSectors(const card::Medium& m, std::optional<std::uint64_t> knownStart = {});

    // Folder of "OK.txt" and "log.txt" (the current folder by default).
    std::string workDir = ".";
    card::Formatter formatter = card::runMkfsExfat;
    card::Unmounter unmounter = card::runUmount;
    card::DeviceOpener openDevice = card::openBlockDevice;
    // Shows the formatting window (before formatting).
    std::function<void()> showFormatWindow;
    // Called when the data file is about to be written ("Остановить" works).
    std::function<void()> creationStarting;
    // Whole percentages of the file creation as they change, 0 and 100 included.
    std::function<void(int percent)> progress;

    // Set by "Остановить" while the data file is written.
    bool abortFlag = false;
    // Chunks written into the data file by the last creation.
    std::uint32_t recordedBlocks = 0;
    // Size of the data file written by the last creation, in bytes.
    std::uint64_t fileSize = 0;
    // What the last clearing read before asking; nullopt when it could not
    // read the card.
    std::optional<card::FileParams> lastParams;
    // The error behind the last error box, when an error was behind it.
    std::optional<Error> lastError;

private:
    // The box of a failed sector operation: `ioBox` (kReadError,
    // kWriteError) with the reason in Memo2 for a failing device, the reason
    // itself for a card whose layout forbids the write.
    void reportSectorError(const Error& e, const char* ioBox);
    // The error box `text`, remembering `e`.
    void errorBox(const std::string& text, const Error& e);
    // The data file's creation and marking, after a successful format.
    Outcome createDataFile(const card::Medium& m, int percent);

    Dialogs& dialogs_;
    LogSink& memo2_;
    LogSink& memo1_;
    ProcessMessages processMessages_;
};

}  // namespace th::svc
