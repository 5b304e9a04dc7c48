/*
 * CardInitialiser drives card initialisation and clearing; its public hooks (formatter, unmounter,
 * device opener, window and progress callbacks) can be replaced before a call. initialise creates
 * the work files, asks for confirmation, unmounts the volume and runs the format program. It then
 * zeroes the parameter sector through unMarkSectors, writes the data file in createDataFile and
 * records the file's range with markSectors. clear reads the fill level, asks, and zeroes the data
 * file's contents. Boxes go through errorBox, which keeps the Error in lastError; boxes with no
 * Error behind them reset it.
 */
#include "service/cardinit.h"

#include <algorithm>

#include "card/cardfile.h"
#include "common/textformat.h"
#include "service/card.h"
#include "service/messages.h"

namespace th::svc {

CardInitialiser::CardInitialiser(Dialogs& dialogs, LogSink& memo2, LogSink& memo1,
                                 ProcessMessages processMessages)
    : dialogs_(dialogs), memo2_(memo2), memo1_(memo1), processMessages_(std::move(processMessages)) {}

void CardInitialiser::errorBox(const std::string& text, const Error& e) {
    // Callers that show a box with no Error behind it reset lastError themselves.
    lastError = e;
    dialogs_.error(text);
}

void CardInitialiser::reportSectorError(const Error& e, const char* ioBox) {
    // A card whose layout forbids the write gets the reason in the box; a
    // failing read or write gets its box, and the system's reason in Memo2.
    if (e.code() == ErrorCode::Format || e.code() == ErrorCode::Range) {
        errorBox(errorText(e), e);
        return;
    }
    errorBox(ioBox, e);
    memo2_.add(errorText(e));
}

bool CardInitialiser::unMarkSectors(const card::Medium& m) {
    std::unique_ptr<card::BlockDevice> dev = openSD(m, dialogs_, memo2_, openDevice);
    if (!dev) return false;
    try {
        // The check runs before any write, so a parameter sector that holds file system structures
        // is never overwritten; a failed check counts as a read error, a failed clearing as a
        // write error.
        card::checkParamSectorFree(*dev);
    } catch (const Error& e) {
        reportSectorError(e, kReadError);
        return false;
    }
    try {
        card::clearParamSector(*dev);
    } catch (const Error& e) {
        reportSectorError(e, kWriteError);
        return false;
    }
    return true;
}

bool CardInitialiser::markSectors(const card::Medium& m, std::optional<std::uint64_t> knownStart) {
    std::unique_ptr<card::BlockDevice> dev = openSD(m, dialogs_, memo2_, openDevice);
    if (!dev) return false;
    std::optional<std::uint32_t> start;
    try {
        card::checkParamSectorFree(*dev);
        // knownStart is passed on as a hint; an empty result means the file start was not found,
        // and that case gets its own box below.
        start = card::findDataFileStart(*dev, knownStart);
    } catch (const Error& e) {
        reportSectorError(e, kReadError);
        return false;
    }
    if (!start) {
        // No Error stands behind this box, so an older lastError must not stay attached to it.
        lastError.reset();
        dialogs_.error("Начало файла данных TH_Data.bin не найдено в секторах 0-20000: "
                       "параметры файла не записаны, карта не инициализирована");
        return false;
    }
    try {
        // The range depends on recordedBlocks from the last creation, so this has to run after
        // createDataFile has set that count.
        const card::FileRange range = card::writeParamSector(*dev, *start, recordedBlocks);
        memo2_.add("Первый и последний сектора файла \"Data.bin\" - " + std::to_string(range.fileFirstSector) +
                   "..." + std::to_string(range.fileLastSector));
    } catch (const Error& e) {
        reportSectorError(e, kWriteError);
        return false;
    }
    return true;
}

CardInitialiser::Outcome CardInitialiser::initialise(card::Medium m, int percent) {
    // Values outside 0..100 are clamped, e.g. 150 becomes 100 and -5 becomes 0.
    percent = std::clamp(percent, 0, 100);
    try {
        // The work files are made before the warning, so a failure here stops without asking the
        // user and without touching the card.
        card::createTmpFiles(workDir);
    } catch (const Error& e) {
        errorBox(errorText(e), e);
        return Outcome::Failed;
    }
    const std::string d(1, m.letter);
    if (!dialogs_.warningOkCancel("Предупреждение: вся информация на SD " + d + ": будет удалена"))
        return Outcome::NotConfirmed;
    if (showFormatWindow) showFormatWindow();
    memo1_.clear();
    memo1_.add("Форматирование карты SD " + d + ":");

    // m is a copy, so clearing its mount point after a successful unmount affects only the later
    // steps of this call; a failed unmount stops before formatting.
    if (!m.mountPoint.empty()) {
        memo1_.add("Том смонтирован в " + m.mountPoint + ", отключение перед форматированием");
        try {
            unmounter(m.mountPoint);
        } catch (const Error& e) {
            memo1_.add(errorText(e));
            errorBox("Не удалось отключить " + m.mountPoint + ": " + errorText(e) +
                         ". Инициализация остановлена, карта не изменена",
                     e);
            return Outcome::Failed;
        }
        m.mountPoint.clear();
    }

    int code = 0;
    try {
        // A nonzero return code is handled below; an exception means the program never ran, so the
        // card is unchanged.
        code = formatter(m.devicePath, card::workFilePath(workDir, card::kOkFileName),
                         card::workFilePath(workDir, card::kLogFileName));
    } catch (const Error& e) {
        errorBox("Программа форматирования не запущена: " + errorText(e) + ". Карта не изменена", e);
        return Outcome::Failed;
    }
    // The format program's answer, from its third line on.
    memo1_.clear();
    for (const auto& line : card::formatLogLines(card::workFilePath(workDir, card::kLogFileName)))
        memo1_.add(line);
    // The parameter sector is zeroed even when the format program returned an error code; both
    // results are judged only after this attempt.
    const bool unmarked = unMarkSectors(m);
    memo1_.add(" ");
    if (code != 0) {
        memo1_.add("Ошибка форматирование, код ошибки - " + std::to_string(code));
        return Outcome::FormatFailed;
    }
    memo1_.add("Форматирование завершено");
    // A failed unMarkSectors has already shown its own box.
    if (!unmarked) return Outcome::Failed;
    return createDataFile(m, percent);
}

CardInitialiser::Outcome CardInitialiser::createDataFile(const card::Medium& m, int percent) {
    const std::string fileText = std::string(1, m.letter) + ":/" + std::string(card::kDataFileName);
    card::DataFileCreation state;
    try {
        auto fs = card::openCardFileSystem(m, true, openDevice);
        const std::uint64_t total = fs->totalBytes();
        const std::uint64_t free = fs->freeBytes();
        memo1_.add(" ");
        memo1_.add("Общий объем носителя " + formatThousands(static_cast<std::int64_t>(total)) + " байт");
        memo1_.add("Свободный объем носителя  " + formatThousands(static_cast<std::int64_t>(free)) + " байт");
        if (creationStarting) creationStarting();
        memo1_.add(" ");
        memo1_.add("Создание файла, " + std::to_string(percent) + "% свободного места");
        memo1_.add("Выполнено 0%");
        if (progress) progress(0);
        // Reset before each creation so that a stop request left over from an earlier run does not
        // end this one.
        abortFlag = false;
        card::DataFileHooks hooks;
        // Called between chunks: it publishes the chunk count, lets the UI process its events so a
        // stop button can set abortFlag, and returns that flag to end the writing.
        hooks.stopAfterChunk = [this, &state] {
            recordedBlocks = state.recordedBlocks;
            if (processMessages_) processMessages_();
            return abortFlag;
        };
        hooks.progress = [this](int p) {
            // Overwrites the "Выполнено 0%" line, so that line must stay the last one in Memo1
            // while the file is written.
            memo1_.replaceLast("Выполнено " + std::to_string(p) + "%");
            if (progress) progress(p);
        };
        try {
            card::createDataFile(*fs, free, percent, state, hooks);
        } catch (const Error&) {
            // The count of chunks already written is kept even on failure, before the error is
            // passed on to the outer handler.
            recordedBlocks = state.recordedBlocks;
            throw;
        }
        recordedBlocks = state.recordedBlocks;
        fileSize = state.size;
    } catch (const Error& e) {
        memo1_.add(errorText(e));
        errorBox(errorText(e) + ". Карта не инициализирована", e);
        return Outcome::Failed;
    }
    // An aborted creation returns without calling markSectors, so the parameter sector stays as
    // unMarkSectors left it.
    if (state.aborted) {
        memo1_.replaceLast("Прервано");
        return Outcome::Aborted;
    }
    memo1_.replaceLast("Выполнено 100%, Создание файла завершено");
    if (progress) progress(100);
    memo2_.add("Файл \"" + fileText + "\" создан, размер " +
               formatThousands(static_cast<std::int64_t>(fileSize)) + " байт");
    // The first sector reported by the file creation is the hint for finding the file's start.
    return markSectors(m, state.firstSector) ? Outcome::Done : Outcome::Failed;
}

bool CardInitialiser::clear(const card::Medium& m) {
    // Reset first so that a failed read leaves lastParams empty.
    lastParams.reset();
    {
        // The raw device lives only in this block, so it is destroyed before the file system is
        // opened again below.
        std::unique_ptr<card::BlockDevice> dev = openSD(m, dialogs_, memo2_, openDevice);
        if (!dev) return false;
        try {
            lastParams = card::readFileParams(*dev);
        } catch (const Error& e) {
            reportSectorError(e, kReadError);
            return false;
        }
    }
    const card::FileParams& p = *lastParams;
    displayParams(p, memo2_);
    if (!p.initialised()) {
        // No Error stands behind this box, so lastError is cleared.
        lastError.reset();
        dialogs_.error(kNotInitialised);
        memo2_.add(kNotInitialised);
        return false;
    }
    if (!dialogs_.warningOkCancel("Все данные будут стёрты! Продолжить?")) return false;
    try {
        // Any failure while opening the file system or the file, or while clearing, gives a single
        // box with the error text and returns false.
        auto fs = card::openCardFileSystem(m, true, openDevice);
        auto f = fs->open(std::string(card::kDataFileName), true);
        card::clearDataFile(*f);
    } catch (const Error& e) {
        errorBox(errorText(e), e);
        return false;
    }
    return true;
}

}  // namespace th::svc
