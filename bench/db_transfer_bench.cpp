// Transfer of a year of minute records (525 600) of one logger from a card's
// data file into its database file, beside a plain copy of the same number
// of output bytes (written in 1 MiB pieces, then flushed) in the same run.
//
//   db_transfer_bench [FOLDER] [ROUNDS] [BLOCK_SECTORS]
//
// FOLDER defaults to the system's temporary folder, ROUNDS to 3,
// BLOCK_SECTORS (sectors of one block on the card, header included) to 4096.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "card/cardfile.h"
#include "card/layout.h"
#include "common/error.h"
#include "database/registration.h"
#include "sdmap/simulator.h"
#include "service/transfer.h"
#include "service/ui.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Minutes in 365 days: 365 × 1440.
constexpr std::uint32_t kYear = 525600;
constexpr std::uint32_t kFirstMinute = 2454360;  // 2019-09-01 10:00

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Processor time of the process (user and system), steadier than the clock
// on a busy machine.
double cpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    // CLOCK_PROCESS_CPUTIME_ID counts every thread of the process; 2 s and 500,000,000 ns become
    // 2.5.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A data file holding the year; returns the blocks written.
std::size_t makeCard(const fs::path& path, std::uint32_t blockSectors) {
    fs::remove(path);
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // The first 512-byte sector starts with the file signature and is otherwise zero.
        std::vector<char> header(512, 0);
        std::copy(th::card::kFileSignature.begin(), th::card::kFileSignature.end(), header.begin());
        std::fwrite(header.data(), 1, header.size(), f);
        std::fclose(f);
    }
    // The file is stretched to 8001 sectors (the header sector and 8000 more) before the simulator
    // appends the year's blocks of blockSectors sectors each.
    fs::resize_file(path, 512ull * 8000 + 512);
    auto file = th::card::openHostFile(path.string(), true);
    th::sdmap::SimOptions o;
    o.loggerNumber = "TH000777";
    o.firstMinute = kFirstMinute;
    o.minutes = kYear;
    o.blockSectors = blockSectors;
    o.externalSensor = true;
    return th::sdmap::appendBlocks(*file, o).blocks.size();
}

// Figures of one transfer: wall and processor seconds, the record bytes written, the database
// file's length and its allocated bytes, and the blocks written.
struct TransferFigures {
    double seconds = 0;
    double cpu = 0;
    std::uint64_t outputBytes = 0;
    std::uint64_t fileLength = 0;
    std::uint64_t diskBytes = 0;
    int blocks = 0;
};

TransferFigures transfer(const fs::path& dir, const fs::path& card) {
    const fs::path data = dir / "Data";
    // The output folder is emptied first, so every round creates the database file anew.
    fs::remove_all(data);
    fs::create_directories(data);
    auto file = th::card::openHostFile(card.string(), true);
    th::ScriptedDialogs dialogs;
    th::NullLog memo1;
    th::LinesLog memo2;
    // The registration callback answers every block identity with the same three texts.
    th::svc::Transfer t(*file, data.string(), dialogs, memo1, memo2, [](const th::db::BlockIdentity&) {
        return std::optional<th::db::RegistrationTexts>({"Склад", "ООО", "Иванов"});
    });
    t.askToRegister = false;
    // Both clocks bracket saveAll alone, so opening the card and setting up are not counted.
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    const th::svc::TransferSummary s = t.saveAll(true);
    const auto end = Clock::now();
    const double cpu1 = cpuSeconds();
    // A stopped transfer, or one whose written count differs from the blocks handed to it, is a
    // failure; the second log's lines go to stderr before the exception.
    if (s.stopped || s.written != s.handed) {
        for (const auto& l : memo2.lines) std::fprintf(stderr, "%s\n", l.c_str());
        throw std::runtime_error("transfer failed");
    }
    TransferFigures f;
    f.seconds = seconds(start, end);
    f.cpu = cpu1 - cpu0;
    f.blocks = s.written;
    const fs::path db = data / "TH________000777.THD";
    struct stat st{};
    ::stat(db.c_str(), &st);
    f.fileLength = static_cast<std::uint64_t>(st.st_size);
    // st_blocks counts 512-byte units, so a file with holes shows fewer bytes on disk than its
    // length.
    f.diskBytes = static_cast<std::uint64_t>(st.st_blocks) * 512;
    // What the transfer wrote: every record of the year.
    f.outputBytes = s.recordBytes();
    return f;
}

struct CopyFigures {
    double seconds = 0;
    double cpu = 0;
};

// Copies the card file into a new file until bytes bytes are written, the same amount the transfer
// produced; the timing covers opening, copying and the final flush.
CopyFigures plainCopy(const fs::path& dir, const fs::path& card, std::uint64_t bytes) {
    const fs::path out = dir / "copy.bin";
    fs::remove(out);
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    int in = ::open(card.c_str(), O_RDONLY);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || fd < 0) throw std::runtime_error("cannot open the copy files");
    std::vector<char> buf(1 << 20);
    const std::uint64_t cardBytes = fs::file_size(card);
    std::uint64_t done = 0;
    while (done < bytes) {
        // The card file is shorter than the output: read it round again.
        const std::uint64_t offset = done % cardBytes;
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>({buf.size(), bytes - done, cardBytes - offset}));
        ssize_t n = ::pread(in, buf.data(), want, static_cast<off_t>(offset));
        // A short read just advances by what was read; only zero or an error stops the copy.
        if (n <= 0) throw std::runtime_error("short read");
        // write may take fewer bytes than asked, so it is repeated until the whole piece is out.
        for (std::size_t w = 0; w < static_cast<std::size_t>(n);) {
            ssize_t m = ::write(fd, buf.data() + w, static_cast<std::size_t>(n) - w);
            if (m <= 0) throw std::runtime_error("short write");
            w += static_cast<std::size_t>(m);
        }
        done += static_cast<std::uint64_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    ::close(in);
    // The clock stops after the flush and the closing, so the flush is counted.
    const auto end = Clock::now();
    const double cpu1 = cpuSeconds();
    fs::remove(out);
    return {seconds(start, end), cpu1 - cpu0};
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    // There is at least one round, so the best figures always come from a real run.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::uint32_t blockSectors = argc > 3 ? static_cast<std::uint32_t>(std::atoi(argv[3])) : 4096;
    const fs::path dir = base / ("db_transfer_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    try {
        const fs::path card = dir / "TH_Data.bin";
        // The card is built once and read by every round.
        const std::size_t blocks = makeCard(card, blockSectors);
        std::printf("card: %u minute records of one logger in %zu blocks, data file %llu bytes\n", kYear, blocks,
                    static_cast<unsigned long long>(fs::file_size(card)));
        // The bests start high so that the first round replaces them.
        double bestTransfer = 1e9, bestCopy = 1e9, bestTransferCpu = 1e9, bestCopyCpu = 1e9;
        TransferFigures last;
        // Transfer and copy alternate within each round, so a change in machine load falls on
        // both.
        for (int r = 0; r < rounds; ++r) {
            last = transfer(dir, card);
            const CopyFigures copy = plainCopy(dir, card, last.outputBytes);
            std::printf("round %d: transfer %.3f s (processor %.3f s), plain copy of %llu bytes %.3f s "
                        "(processor %.3f s)\n",
                        r + 1, last.seconds, last.cpu, static_cast<unsigned long long>(last.outputBytes),
                        copy.seconds, copy.cpu);
            // Each best is taken on its own, so the wall and processor bests may come from
            // different rounds.
            bestTransfer = std::min(bestTransfer, last.seconds);
            bestCopy = std::min(bestCopy, copy.seconds);
            bestTransferCpu = std::min(bestTransferCpu, last.cpu);
            bestCopyCpu = std::min(bestCopyCpu, copy.cpu);
        }
        // MB/s is decimal: 10,512,000 record bytes in 0.5 s gives 21.0 MB/s. A ratio above 1 means
        // the transfer was slower than the copy.
        std::printf("best: transfer %.3f s (%.1f MB/s of records), plain copy %.3f s, ratio %.2f\n", bestTransfer,
                    static_cast<double>(last.outputBytes) / bestTransfer / 1e6, bestCopy, bestTransfer / bestCopy);
        std::printf("best processor time: transfer %.3f s, plain copy %.3f s, ratio %.2f\n", bestTransferCpu,
                    bestCopyCpu, bestTransferCpu / bestCopyCpu);
        // Length and disk usage of the last round's database file; fewer disk bytes than its
        // length show holes in it.
        std::printf("database file: length %llu bytes, on disk %llu bytes\n",
                    static_cast<unsigned long long>(last.fileLength), static_cast<unsigned long long>(last.diskBytes));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "db_transfer_bench: %s\n", e.what());
        // The work folder is removed on failure too, and the exit code is 1.
        fs::remove_all(dir);
        return 1;
    }
    fs::remove_all(dir);
    return 0;
}
