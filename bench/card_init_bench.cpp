// Throughput of the data file creation of a card initialisation, beside a
// plain sequential write of the same size on the same file system
// (dd bs=1M conv=fsync), in the same run.
//
//   card_init_bench [FOLDER] [IMAGE_MIB] [ROUNDS]
//
// FOLDER defaults to the system's temporary folder, IMAGE_MIB to 512,
// ROUNDS to 3. The data file takes 90 % of the free space of the image.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "card/init.h"
#include "card/medium.h"
#include "common/error.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed time between two steady-clock readings, in seconds.
double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Seconds for the data file creation on a freshly formatted image.
double createDataFile(const fs::path& dir, std::uint64_t imageBytes, std::uint64_t& fileBytes) {
    const fs::path img = dir / "bench.img";
    // A leftover image from an earlier round is removed, then an empty file is stretched to the
    // requested length.
    fs::remove(img);
    { std::FILE* f = std::fopen(img.c_str(), "wb"); if (f) std::fclose(f); }
    fs::resize_file(img, imageBytes);
    th::card::createTmpFiles(dir.string());
    const int code = th::card::runMkfsExfat(img.string(), th::card::workFilePath(dir.string(), th::card::kOkFileName),
                                            th::card::workFilePath(dir.string(), th::card::kLogFileName));
    // The work files exist only while the format runs; they are removed before the exit code is
    // tested, so a nonzero code does not leave them behind.
    th::card::deleteTmpFiles(dir.string());
    if (code != 0) throw std::runtime_error("mkfs.exfat failed");
    auto cardFs = th::card::openCardFileSystem(th::card::resolveCard(img.string(), ""), true);
    th::card::DataFileCreation made;
    // Timing starts after formatting and opening, so only the data file creation and the closing
    // of the file system are measured.
    const auto start = Clock::now();
    th::card::createDataFile(*cardFs, cardFs->freeBytes(), 90, made);
    cardFs.reset();
    const auto end = Clock::now();
    // This is the real size of the data file; the caller sizes the dd run by it.
    fileBytes = made.size;
    fs::remove(img);
    return seconds(start, end);
}

double plainWrite(const fs::path& dir, std::uint64_t bytes) {
    const fs::path out = dir / "dd.bin";
    fs::remove(out);
    // count is in whole MiB, so the remainder is dropped: 460.8 MiB becomes 460 blocks.
    const std::string cmd = "dd if=/dev/zero of='" + out.string() + "' bs=1M count=" +
                            std::to_string(bytes / 1048576) + " conv=fsync status=none";
    const auto start = Clock::now();
    // The time includes starting the shell and dd.
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("dd failed");
    const auto end = Clock::now();
    fs::remove(out);
    return seconds(start, end);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
        const std::uint64_t imageMiB = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 512;
        const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
        // The process id in the folder name keeps simultaneous runs apart.
        const fs::path dir = base / ("card_init_bench." + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::vector<double> ours, dd;
        std::uint64_t fileBytes = 0;
        for (int r = 0; r < rounds; ++r) {
            // Each dd round writes as much as that round's data file; fileBytes keeps the last
            // round's size for the report.
            ours.push_back(createDataFile(dir, imageMiB * 1048576, fileBytes));
            dd.push_back(plainWrite(dir, fileBytes));
        }
        fs::remove_all(dir);
        // The fastest round of each kind is kept.
        auto best = [](const std::vector<double>& v) {
            double b = v.front();
            for (double x : v) b = std::min(b, x);
            return b;
        };
        const double mib = static_cast<double>(fileBytes) / 1048576.0;
        // Rates are in MiB/s from the best times: 460 MiB in 2.0 s gives 230 MiB/s, and 250 MiB/s
        // for dd then gives a ratio of 92 %.
        const double oursRate = mib / best(ours), ddRate = mib / best(dd);
        std::printf("card image %llu MiB, data file %.0f MiB, best of %d rounds\n",
                    static_cast<unsigned long long>(imageMiB), mib, rounds);
        std::printf("data file creation : %8.1f MiB/s (%.3f s)\n", oursRate, best(ours));
        std::printf("dd bs=1M conv=fsync: %8.1f MiB/s (%.3f s)\n", ddRate, best(dd));
        std::printf("ratio              : %8.1f %%\n", 100.0 * oursRate / ddRate);
        return 0;
    } catch (const std::exception& e) {
        // Any failure is printed with the program's name and ends the run with exit code 1.
        std::fprintf(stderr, "card_init_bench: %s\n", e.what());
        return 1;
    }
}
