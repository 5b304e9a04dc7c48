// Figures of the card map: the map of a card with 2,000 blocks and the
// listing of one block of 10,000 sectors, each beside the time `cat` takes
// to read the same image.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "card/blockdevice.h"
#include "card/params.h"
#include "sdmap/datafile.h"
#include "sdmap/simulator.h"
#include "service/map.h"

namespace fs = std::filesystem;
using namespace th;
using namespace th::sdmap;
using Clock = std::chrono::steady_clock;

namespace {

// Sector where rawCard puts the data file. The parameter sector records it as the file's start,
// and the file signature is written there.
constexpr std::uint32_t kFileStart = 64;

// Builds an empty card image of kFileStart + fileSectors sectors and marks the data file in it, so
// that simulate and openCardDataFile can find it. For fileSectors 8016, the image is 8080 sectors,
// which is 8080 * 512 = 4,136,960 bytes. Returns the image path as a string.
std::string rawCard(const fs::path& path, std::uint32_t fileSectors) {
    { std::FILE* f = std::fopen(path.c_str(), "wb"); std::fclose(f); }
    // The file was created or emptied just before, so resize_file extends it to the full length,
    // and every added sector reads as zero.
    fs::resize_file(path, (static_cast<std::uint64_t>(kFileStart) + fileSectors) * 512);
    auto dev = card::openBlockDevice(path.string(), true);
    // The parameter sector gives the data file's first sector and the sector just past its end,
    // here 64 and 64 + fileSectors.
    dev->writeSector(card::kParamSector, card::encodeParamSector(kFileStart, kFileStart + fileSectors));
    std::array<std::uint8_t, 512> s{};
    std::copy(card::kFileSignature.begin(), card::kFileSignature.end(), s.begin());
    dev->writeSector(kFileStart, s);
    return path.string();
}

// A card whose logger, with both sensors, measured `minutes` minutes from
// 2019-09-01 10:00 into blocks of `blockSectors` sectors, one mark each.
std::string simulatedCard(const fs::path& path, std::uint32_t fileSectors, std::uint32_t minutes,
                          std::uint32_t blockSectors) {
    // The image is opened a second time, writable, for the simulator. rawCard's own device has
    // gone out of scope by now.
    const std::string image = rawCard(path, fileSectors);
    auto dev = card::openBlockDevice(image, true);
    SimOptions o;
    o.firstMinute = 2454360;
    o.minutes = minutes;
    o.blockSectors = blockSectors;
    o.markEvery = 0;
    o.externalSensor = true;
    simulate(*dev, o);
    return image;
}

// Runs f `runs` times and keeps the shortest steady-clock wall time in seconds, the run least
// disturbed by other load. f's side effects happen on every run.
template <class F>
double bestSeconds(F&& f, int runs = 3) {
    // 1e30 is above any measured time, so the first run always sets best.
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

// Baseline: the best of three times the shell's cat takes to read the whole image and discard it.
// A failing cat is only reported on stderr, and its time still counts.
double catSeconds(const std::string& path) {
    const std::string cmd = "cat '" + path + "' > /dev/null";
    return bestSeconds([&] {
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cat failed\n");
    });
}

}  // namespace

int main() {
    // The process id in the folder name keeps concurrent runs from sharing images. The folder and
    // every image in it are removed at the end.
    const fs::path dir = fs::temp_directory_path() / ("th_sdmap_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);

    // 2,000 blocks of 4 sectors: one logger, a mark and 254 minutes each.
    const std::string many = simulatedCard(dir / "many.img", 2000 * 4 + 16, 2000 * 254, 4);
    std::size_t blocks = 0, mapLines = 0;
    // Each run reopens the data file, so opening is part of the measured time. blocks and mapLines
    // are overwritten by each run and keep the last run's values.
    const double mapTime = bestSeconds([&] {
        const CardDataFile df = openCardDataFile(many, false);
        svc::MapInput in;
        in.filePath = df.path;
        in.dataDir = dir.string();
        const svc::MapView m = svc::showMap(*df.file, in);
        blocks = m.blockList.size();
        mapLines = svc::mapText(m).size();
    });
    const double mapCat = catSeconds(many);

    // One block of 10,000 sectors: 849,999 minutes after its mark.
    const std::string big = simulatedCard(dir / "big.img", 10000 + 16, 9999 * 85 - 1, 10000);
    std::size_t lines = 0, bytes = 0;
    const double listTime = bestSeconds([&] {
        const CardDataFile df = openCardDataFile(big, false);
        // The counters accumulate inside the callback, so they are reset at the start of every
        // run. Otherwise three runs would triple them.
        lines = bytes = 0;
        svc::listBlock(*df.file, 1, {}, [&](std::string&& l) {
            ++lines;
            // Plus one for the newline each line would carry when printed, so bytes approximates
            // the size of the listed text.
            bytes += l.size() + 1;
        });
    });
    const double listCat = catSeconds(big);

    // Each ratio is the tool's best time over cat's best time on the same image. For example, a
    // ratio of 2.0 means the tool took twice as long as reading the raw bytes.
    std::printf("map: %zu blocks, %zu lines, %.4f s; cat of the image (%.1f MiB): %.4f s; ratio %.1f\n", blocks,
                mapLines, mapTime, static_cast<double>(fs::file_size(many)) / 1048576.0, mapCat, mapTime / mapCat);
    std::printf("list-block: 10,000 sectors, %zu lines (%.1f MiB of text), %.4f s; cat of the image (%.1f MiB): "
                "%.4f s; ratio %.1f\n",
                lines, static_cast<double>(bytes) / 1048576.0, listTime,
                static_cast<double>(fs::file_size(big)) / 1048576.0, listCat, listTime / listCat);
    fs::remove_all(dir);
    return 0;
}
