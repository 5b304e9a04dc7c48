/*
 * Creates the demonstration card image and formats the simulator's results as lines.
 * createDemoCard makes a new file of the demo image size, runs the ordinary card initialiser on it
 * with scripted dialogs that answer yes, then has each demonstration logger write its blocks onto
 * the image. Any failure after the file is made removes the image and is thrown again as one
 * Error(Io, "demo.failed") carrying the reason. simulationLines turns a SimResult into one text
 * line per block plus a used-sector total.
 */
#include "service/mapdemo.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "card/blockdevice.h"
#include "card/init.h"
#include "service/cardinit.h"
#include "card/medium.h"
#include "common/error.h"
#include "common/timebase.h"
#include "sdmap/demo.h"
#include "service/messages.h"

namespace fs = std::filesystem;

namespace th::svc {

// Each block's start and end are minute counts, shown as date-times through min2date. The
// used-sector total always comes last, so a result with no blocks still gives one line.
std::vector<std::string> simulationLines(const sdmap::SimResult& r) {
    std::vector<std::string> lines;
    for (const auto& b : r.blocks)
        lines.push_back("Блок в секторе " + std::to_string(b.headerSector) + ": секторов - " +
                        std::to_string(b.length) + ", записей - " + std::to_string(b.records) +
                        ", измерений - " + std::to_string(b.measurements) + ", " +
                        dateTimeText(min2date(b.startMinute)) + " - " + dateTimeText(min2date(b.endMinute)));
    lines.push_back("Занято секторов - " + std::to_string(r.usedSectors));
    return lines;
}

bool createDemoCard(const std::string& path, LogSink& log) {
    std::error_code ec;
    // The error_code keeps fs::exists from throwing. A failed check counts as "absent", and the
    // exclusive open below then decides.
    if (fs::exists(path, ec)) return false;
    const fs::path dir = fs::path(path).parent_path();
    // A failure here is ignored through `ec`; fopen below reports it.
    if (!dir.empty()) fs::create_directories(dir, ec);
    {
        // Mode "x" makes fopen fail if the file appeared after the check, so an existing file is
        // never truncated. This sits outside the try block, so such a failure never removes the
        // file.
        std::FILE* f = std::fopen(path.c_str(), "wbx");
        if (!f) throw systemError(errno, path);
        std::fclose(f);
    }
    std::string why;
    try {
        fs::resize_file(path, sdmap::kDemoImageBytes);
        ScriptedDialogs dialogs;
        // No user answers the initialiser, so every question it asks gets "yes".
        dialogs.defaultAnswer = true;  // the warning before formatting
        LinesLog memo1, memo2;
        CardInitialiser init(dialogs, memo2, memo1);
        // The work folder is unique per process, so two runs at once do not share it.
        const fs::path work = fs::temp_directory_path() / ("th_demo_" + std::to_string(::getpid()));
        fs::create_directories(work);
        init.workDir = work.string();
        const card::Medium m = card::resolveCard(path, dir.string());
        const auto outcome = init.initialise(m, sdmap::kDemoFilePercent);
        fs::remove_all(work, ec);
        if (outcome != CardInitialiser::Outcome::Done) {
            // The reason is the first error box the initialiser raised, or a generic text when it
            // raised none.
            why = dialogs.errors().empty() ? "инициализация не завершена" : dialogs.errors().front();
        } else {
            log.add("Карта инициализирована: " + path);
            auto dev = card::openBlockDevice(path, true);
            // now() minus kDate2015, times 1440 minutes a day, floored: 10.5 days gives 15120.
            const std::uint32_t endMinute =
                static_cast<std::uint32_t>(std::floor((now() - kDate2015) * 1440.0));
            for (const sdmap::SimOptions& o : sdmap::demoLoggers(endMinute)) {
                // The loggers write onto the same device in turn.
                const sdmap::SimResult r = sdmap::simulate(*dev, o);
                log.add("ТГ " + o.loggerNumber + ": блоков - " + std::to_string(r.blocks.size()) +
                        ", занято секторов - " + std::to_string(r.usedSectors));
            }
        }
    } catch (const Error& e) {
        why = errorText(e);
    } catch (const std::exception& e) {
        why = e.what();
    }
    // Caught Error objects are turned into readable text first, so the value of "demo.failed"
    // reads as a message, not as a key.
    if (!why.empty()) {
        fs::remove(path, ec);
        Error e(ErrorCode::Io, "demo.failed", path);
        e.withValue(why);
        throw e;
    }
    return true;
}

}  // namespace th::svc
