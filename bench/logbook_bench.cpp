// A 70-day registration logbook (5 pages) from a database file holding a
// year of minutes: per page, building its model (reading the slots and the
// half-day means) and writing it (drawing and saving the PDF file), beside
// drawing and saving the same pages' PDF alone in the same run.
//
//   logbook_bench [FOLDER] [ROUNDS] [VERSION]
//
// FOLDER defaults to the system's temporary folder, ROUNDS to 10, VERSION (the
// record layout of the database file, 0 or 1) to 0. Times are processor
// times of the process, the best of the rounds. The goal: a whole page costs
// at most 1.2 times the PDF writing alone.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/fileio.h"
#include "common/timebase.h"
#include "database/thdfile.h"
#include "pdf/pdfdocument.h"
#include "reports/logbook.h"
#include "reports/reportfile.h"
#include "sdmap/simulator.h"
#include "service/report_texts.h"

namespace fs = std::filesystem;
using namespace th;

namespace {

constexpr std::uint32_t kYear = 525600;
constexpr std::uint32_t kFirstMinute = 2453760;  // 2019-09-01 00:00
constexpr std::uint32_t kProduction = 2440800;   // 2019-08-23 00:00
constexpr int kDays = 70;

double cpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A database file with a measurement for every minute of a year (the
// simulated logger's values, both sensors, control on), each at its slot.
void makeDatabase(const std::string& path, std::uint8_t version) {
    db::HeaderBytes header{};
    const auto text = db::encodeHeaderText({"TH________000001", "23/08/2019", "Склад", "ООО Ромашка", "Иванов И.И.",
                                            "IS________000001", "23/08/2019", "OS________000001", "23/08/2019",
                                            "01.09.2019", "30.08.2020"});
    std::copy(text.begin(), text.end(), header.begin());
    putLE32(header, db::kProductionMinuteOffset, kProduction);
    header[db::kFileVersionOffset] = version;

    PosixFile f = PosixFile::create(path);
    f.writeAt(0, header);
    sdmap::SimOptions o;
    o.externalSensor = true;
    const std::uint16_t ranges = sdmap::defaultRanges(true);
    std::vector<std::uint8_t> run;
    std::uint64_t runStart = db::recordOffset(kFirstMinute, version);
    for (std::uint32_t m = kFirstMinute; m < kFirstMinute + kYear; ++m) {
        const std::uint64_t at = db::recordOffset(m, version);
        if (at != runStart + run.size()) {  // the hour slots of version 1 stay empty
            f.writeAt(runStart, run);
            run.clear();
            runStart = at;
        }
        const sdmap::Measurement v = sdmap::simulatedValues(o, m);
        db::THDFileRecord r;
        r.minute = m;
        r.range = ranges;
        r.data = {static_cast<std::int16_t>(v.rhExt), static_cast<std::int16_t>(v.tExt),
                  static_cast<std::int16_t>(v.rhInt), static_cast<std::int16_t>(v.tInt)};
        r.flags = db::kFlagControl;
        std::uint8_t b[db::kRecordSize];
        r.encode(b);
        run.insert(run.end(), b, b + db::kRecordSize);
    }
    f.writeAt(runStart, run);
}

// Draws a page and saves it as a one-page document.
void writePdf(const reports::LogbookPage& page, const std::string& path) {
    pdf::beginPdfDocument(path);
    reports::drawLogbookPage(pdf::pdfCanvas(), page, svc::logbookTexts());
    if (!pdf::finishPdfDocument()) throw Error(ErrorCode::Io, "bench.pdf-not-saved", path);
}

struct PageTimes {
    double build = std::numeric_limits<double>::max();
    double write = std::numeric_limits<double>::max();
    double pdfAlone = std::numeric_limits<double>::max();
};

}  // namespace

int main(int argc, char** argv) {
    try {
        const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "logbook_bench";
        const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
        const auto version = static_cast<std::uint8_t>(argc > 3 ? std::atoi(argv[3]) : 0);
        fs::create_directories(folder);
        const std::string dbPath = (folder / "TH________000001.THD").string();
        makeDatabase(dbPath, version);

        reports::LogbookOptions options;
        options.extended = true;
        options.location = "Склад №2";
        options.company = "ООО Ромашка";
        options.person = "Иванов И.И.";
        options.reCheckDate = encodeDate(2021, 8, 23);
        const double first = encodeDate(2020, 3, 1);
        const std::vector<reports::DayRange> ranges = reports::logbookPages({first, first + kDays - 1});

        std::vector<PageTimes> times(ranges.size());
        std::vector<reports::LogbookPage> pages(ranges.size());
        // Every file is written new, as the service names a free file for
        // every page (replacing a file would add the file system's flush of
        // the truncated file to the times).
        const auto freshPath = [&](const std::string& name) {
            const fs::path p = folder / name;
            fs::remove(p);
            return p.string();
        };
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t i = 0; i < ranges.size(); ++i) {
                const std::string n = std::to_string(i + 1);
                // The whole page: open, read and compute, draw and save.
                std::string path = freshPath("page-" + n + ".pdf");
                const double t0 = cpuSeconds();
                const reports::ReportFile file = reports::ReportFile::open(dbPath);
                pages[i] = reports::buildMeansTable(file, ranges[i], options, static_cast<int>(i + 1));
                const double t1 = cpuSeconds();
                writePdf(pages[i], path);
                const double t2 = cpuSeconds();
                // The same page's PDF alone.
                path = freshPath("alone-" + n + ".pdf");
                const double t3 = cpuSeconds();
                writePdf(pages[i], path);
                const double t4 = cpuSeconds();
                times[i].build = std::min(times[i].build, t1 - t0);
                times[i].write = std::min(times[i].write, t2 - t1);
                times[i].pdfAlone = std::min(times[i].pdfAlone, t4 - t3);
            }
        }

        std::printf("database file: %ju bytes, layout %u, %u minutes\n",
                    static_cast<std::uintmax_t>(fs::file_size(dbPath)), version, kYear);
        std::printf("%-5s %-25s %10s %10s %10s %10s %7s\n", "page", "days", "build ms", "write ms", "page ms",
                    "pdf ms", "ratio");
        double build = 0, write = 0, alone = 0;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const PageTimes& t = times[i];
            const std::string days = shortDateText(ranges[i].firstDay) + " - " + shortDateText(ranges[i].lastDay);
            std::printf("%-5zu %-25s %10.2f %10.2f %10.2f %10.2f %7.3f\n", i + 1, days.c_str(), t.build * 1e3,
                        t.write * 1e3, (t.build + t.write) * 1e3, t.pdfAlone * 1e3,
                        (t.build + t.write) / t.pdfAlone);
            build += t.build;
            write += t.write;
            alone += t.pdfAlone;
        }
        std::printf("%-5s %-25s %10.2f %10.2f %10.2f %10.2f %7.3f\n", "all", "", build * 1e3, write * 1e3,
                    (build + write) * 1e3, alone * 1e3, (build + write) / alone);
        std::printf("goal: page / pdf alone <= 1.2: %s\n", (build + write) / alone <= 1.2 ? "met" : "NOT met");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "logbook_bench: %s\n", e.what());
        return 1;
    }
}
