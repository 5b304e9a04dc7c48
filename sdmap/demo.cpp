#include "sdmap/demo.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "card/blockdevice.h"
#include "card/init.h"
#include "card/medium.h"
#include "common/error.h"
#include "common/timebase.h"

namespace fs = std::filesystem;

namespace th::sdmap {

std::vector<SimOptions> demoLoggers(std::uint32_t endMinute) {
    const std::uint32_t days = 30;
    const std::uint32_t first = (endMinute / 1440 - days) * 1440;
    const std::uint32_t minutes = endMinute - first;

    SimOptions room;
    room.loggerNumber = "TH000101";
    room.production = {2023, 3, 14};
    room.firstMinute = first;
    room.minutes = minutes;
    room.blockSectors = 128;
    room.version = 1;
    room.seed = 101;
    room.events = {
        {SimEvent::Kind::PowerOff, 9 * 1440 + 600, 180, 0, {}},
        {SimEvent::Kind::ControlOn, 12 * 1440, 0, 0, {}},
        {SimEvent::Kind::ControlOff, 12 * 1440 + 240, 0, 0, {}},
    };

    SimOptions fridge;
    fridge.loggerNumber = "TH000202";
    fridge.production = {2024, 1, 22};
    fridge.firstMinute = first;
    fridge.minutes = minutes;
    fridge.blockSectors = 256;
    fridge.version = 1;
    fridge.externalSensor = true;
    fridge.seed = 202;
    fridge.events = {
        {SimEvent::Kind::TemperatureLimits, 0, 0, 0, {8, 2, 25, 15}},
        {SimEvent::Kind::HumidityLimits, 0, 0, 0, {75, 60, kThresholdNotSet, kThresholdNotSet}},
        {SimEvent::Kind::OutOfBand, 5 * 1440 + 780, 95, 0, {}},
        {SimEvent::Kind::RangeSetting, 15 * 1440, 0, 0x8364, {}},
        {SimEvent::Kind::OutOfBand, 22 * 1440 + 200, 40, 0, {}},
    };
    return {room, fridge};
}

bool createDemoCard(const std::string& path, LogSink& log) {
    std::error_code ec;
    if (fs::exists(path, ec)) return false;
    const fs::path dir = fs::path(path).parent_path();
    if (!dir.empty()) fs::create_directories(dir, ec);
    {
        std::FILE* f = std::fopen(path.c_str(), "wbx");
        if (!f) throw systemError(errno, path);
        std::fclose(f);
    }
    std::string why;
    try {
        fs::resize_file(path, kDemoImageBytes);
        // The card initialisation's steps without its questions: format,
        // data file over 90 % of the free space, sector 32.
        const fs::path work = fs::temp_directory_path() / ("th_demo_" + std::to_string(::getpid()));
        fs::create_directories(work);
        card::createTmpFiles(work.string());
        const int code = card::runMkfsExfat(path, card::workFilePath(work.string(), card::kOkFileName),
                                            card::workFilePath(work.string(), card::kLogFileName));
        fs::remove_all(work, ec);
        card::DataFileCreation made;
        if (code == 0) {
            auto cardFs = card::openCardFileSystem(card::resolveCard(path, dir.string()), true);
            card::createDataFile(*cardFs, cardFs->freeBytes(), 90, made);
        }
        auto dev = card::openBlockDevice(path, true);
        const auto start = code == 0 ? card::findDataFileStart(*dev, made.firstSector) : std::nullopt;
        if (!start) {
            why = "инициализация не завершена";
        } else {
            card::writeParamSector(*dev, *start, made.recordedBlocks);
            log.add("Карта инициализирована: " + path);
            const std::uint32_t endMinute =
                static_cast<std::uint32_t>(std::floor((now() - kDate2015) * 1440.0));
            for (const SimOptions& o : demoLoggers(endMinute)) {
                const SimResult r = simulate(*dev, o);
                log.add("ТГ " + o.loggerNumber + ": блоков - " + std::to_string(r.blocks.size()) +
                        ", занято секторов - " + std::to_string(r.usedSectors));
            }
        }
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (!why.empty()) {
        fs::remove(path, ec);
        throw Error(ErrorCode::Io, "Демонстрационная карта не создана: " + why, path);
    }
    return true;
}

}  // namespace th::sdmap
