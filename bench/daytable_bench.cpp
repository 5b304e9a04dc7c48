// The detailed table and the structure viewer, each beside the plain work
// it cannot do with less:
//  1. a day's table (1440 lines) built in the window (offscreen), beside
//     appending the same lines to the window's text in one go;
//  2. the structure of a 100 MB database file holding a year of minutes,
//     beside reading the whole file once (what `cat FILE > /dev/null` does),
//     for the file as the transfer leaves it (the years before the logger's
//     data a hole) and for the same file with every byte written.
//
//   daytable_bench [FOLDER] [ROUNDS] [window|structure]
//
// FOLDER defaults to the system's temporary folder, ROUNDS to 5; each figure
// is the median of the rounds, with the file in the page cache. The last
// word runs one of the two parts alone.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "common/timebase.h"
#include "service/ui.h"
#include "database/thdfile.h"
#include "reports/daytable.h"
#include "reports/reportfile.h"
#include "service/daytable_texts.h"
#include "service/filestruct.h"

#ifdef TH_HAVE_APP
#include <QApplication>
#include <QPlainTextEdit>
#include <QTextCursor>

#include "app/TfDetailedTable.h"
#include "app/U_ini.h"
#include "app/qtconv.h"
#include "ui_TfDetailedTable.h"
#endif

namespace fs = std::filesystem;
using namespace th;

namespace {

double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double medianOf(int rounds, const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < rounds; ++i) t.push_back(seconds(f));
    return median(t);
}

db::THDFileRecord record(std::uint32_t m) {
    db::THDFileRecord r;
    r.minute = m;
    r.range = 0x0064;  // internal sensor: 40-60 %, 15-25 °C
    r.data = {0, 0, static_cast<std::int16_t>(500 + m % 7), static_cast<std::int16_t>(m % 97 == 0 ? 260 : 200)};
    r.flags = 1;
    return r;
}

// A version 0 database file: the header, then one record per minute of
// [first, end) at its position; the file is `size` bytes long (a hole before
// the data unless `dense`).
void writeDb(const std::string& path, std::uint32_t production, std::uint32_t first, std::uint32_t end,
             std::uint64_t size, bool dense) {
    PosixFile f = PosixFile::create(path);
    db::HeaderBytes header{};
    const auto text = db::encodeHeaderText({"TH________000777", "01/01/2020", "Склад №1", "ООО Бенч",
                                            "Петров П.П.", "IS________000777", "01/01/2020", "__________000000",
                                            "00/00/0000", "01.01.2020", "31.12.2020"});
    std::copy(text.begin(), text.end(), header.begin());
    putLE32(header, db::kProductionMinuteOffset, production);
    f.writeAt(0, header);
    if (dense) {
        std::vector<std::uint8_t> zeros(1 << 20);
        for (std::uint64_t at = db::kHeaderSize; at < size; at += zeros.size())
            f.writeAt(at, ByteSpan(zeros.data(), static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), size - at))));
    }
    std::vector<std::uint8_t> run(static_cast<std::size_t>(end - first) * db::kRecordSize);
    for (std::uint32_t m = first; m < end; ++m) record(m).encodeTo(run.data() + (m - first) * db::kRecordSize);
    f.writeAt(db::recordOffset(first, 0), run);
    f.resize(size);
    f.sync();
}

// `cat FILE > /dev/null`: the whole file read once in 128 KiB pieces.
std::uint64_t readWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    std::vector<char> buf(128 << 10);
    std::uint64_t total = 0;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += static_cast<std::uint64_t>(n);
    ::close(fd);
    return total;
}

#ifdef TH_HAVE_APP
void benchWindow(const std::string& dir, int rounds) {
    const std::uint32_t day = date2min(encodeDate(2020, 6, 15));
    const std::string path = dir + "/TH________000777.THD";
    writeDb(path, day - 100 * kMinutesPerDay, day - 2 * kMinutesPerDay, day + 2 * kMinutesPerDay,
            db::recordOffset(day + 2 * kMinutesPerDay, 0), false);
    setIniParametersFile(dir + "/bench.ini");
    TfDetailedTable window;
    const QDate qday(2020, 6, 15);
    window.showTable(QString::fromStdString(path), qday, qday, qday, false);  // warm-up
    QApplication::processEvents();

    // The same lines, appended in one go.
    QString all;
    for (const auto& l : reports::dayTableLines(reports::ReportFile::open(path), fromQDate(qday),
                                                svc::dayTableTexts(), false)) {
        if (!all.isEmpty()) all += QLatin1Char('\n');
        all += QString::fromStdString(l.text);
    }
    QPlainTextEdit* re = window.ui->re;
    // Round by round in turn, so that the load of the machine falls on both.
    std::vector<double> builds, appends;
    int shown = 0;
    for (int i = 0; i < rounds; ++i) {
        builds.push_back(seconds([&] {
            window.buildTable();
            QApplication::processEvents();
        }));
        shown = window.ui->re->document()->blockCount();
        appends.push_back(seconds([&] {
            re->clear();
            QTextCursor c(re->document());
            c.insertText(all);
            QApplication::processEvents();
        }));
    }
    const double build = median(builds);
    const double append = median(appends);
    const double core = medianOf(rounds, [&] {
        reports::dayTableLines(reports::ReportFile::open(path), fromQDate(qday), svc::dayTableTexts(), false);
    });
    const double messages = medianOf(rounds, [&] {
        for (int i = 0; i < 1440; ++i) QApplication::processEvents();
    });
    std::printf("day table in the window (%d lines):   %8.2f ms\n", shown, build * 1e3);
    std::printf("same lines appended in one go:        %8.2f ms\n", append * 1e3);
    std::printf("ratio (goal <= 2):                    %8.2f\n", build / append);
    std::printf("  of which the lines alone (core):    %8.2f ms\n", core * 1e3);
    std::printf("  and 1440 pauses for messages:       %8.2f ms\n\n", messages * 1e3);
    window.close();
}
#endif

void benchStructure(const std::string& dir, int rounds) {
    constexpr std::uint64_t kSize = 100ull << 20;
    // A year of minutes ending near the end of the 100 MB.
    const std::uint32_t end = static_cast<std::uint32_t>((kSize - db::kHeaderSize) / db::kRecordSize) - 300;
    const std::uint32_t first = end - 365 * kMinutesPerDay;
    for (bool dense : {false, true}) {
        const std::string path = dir + (dense ? "/dense.THD" : "/sparse.THD");
        writeDb(path, first - first % kMinutesPerDay, first, end, kSize, dense);
        ScriptedDialogs dialogs;
        std::size_t lines = 0;
        readWhole(path);  // into the page cache
        const double structure = medianOf(rounds, [&] { lines = svc::fileStructure(path, dialogs)->size(); });
        std::uint64_t bytes = 0;
        const double cat = medianOf(rounds, [&] { bytes = readWhole(path); });
        std::printf("%s file, %llu bytes, a year of minutes:\n", dense ? "dense" : "sparse",
                    static_cast<unsigned long long>(bytes));
        std::printf("  structure (%zu lines):                %8.2f ms\n", lines, structure * 1e3);
        std::printf("  reading the whole file once:          %8.2f ms\n", cat * 1e3);
        std::printf("  ratio (goal <= 2):                    %8.2f\n", structure / cat);
        fs::remove(path);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string only = argc > 3 ? argv[3] : "";
    const fs::path dir = base / ("daytable_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
#ifdef TH_HAVE_APP
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qargc = 1;
    char name[] = "daytable_bench";
    char* qargv[] = {name, nullptr};
    QApplication app(qargc, qargv);
    if (only != "structure") benchWindow(dir.string(), rounds);
#else
    std::printf("(built without the windows: the table in the window is not measured)\n\n");
#endif
    if (only != "window") benchStructure(dir.string(), rounds);
    fs::remove_all(dir);
    return 0;
}
