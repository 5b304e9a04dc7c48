// A 14-day graph page with humidity from a database file holding a year of
// minutes: the whole page (reading the file, the sample walk, resampling,
// drawing and writing the PDF) beside writing the same page's PDF alone
// (the recorded drawing replayed onto a new document and saved), and
// beside drawing the same page with cairo, in one run.
//
//   graph_bench [FOLDER] [RUNS]
//
// FOLDER defaults to the system's temporary folder, RUNS to 20. The
// database file comes from a simulated logger (hour-slot layout, blocks of
// 4096 sectors) moved in by the transfer, as thtool transfer does it.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "card/cardfile.h"
#include "card/layout.h"
#include "service/transfer.h"
#include "pdf/pdfdocument.h"
#include "pdf/recording.h"
#include "reports/graph.h"
#include "sdmap/records.h"
#include "sdmap/simulator.h"
#include "service/graph.h"
#include "service/graph_texts.h"
#include "service/ui.h"

#ifdef TH_HAVE_CAIRO
#include <cairo-pdf.h>
#include <cairo.h>
#endif

namespace fs = std::filesystem;
using namespace th;

namespace {

constexpr std::uint32_t kYear = 525600;
constexpr std::uint32_t kFirstMinute = 2454360;  // 2019-09-01 10:00
constexpr double kFirstDay = 43709;              // 2019-09-01

// CPU time of this thread in milliseconds.
double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Median of `runs` runs after one untimed run; `before` runs untimed
// before each (removes the file the run writes).
double medianMs(int runs, const std::function<void()>& work, const std::function<void()>& before = {}) {
    if (before) before();
    work();
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        if (before) before();
        const double t0 = cpuMs();
        work();
        t.push_back(cpuMs() - t0);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// The database file of a simulated year, moved in by the transfer.
std::string makeDatabase(const fs::path& dir) {
    const fs::path card = dir / "TH_Data.bin";
    {
        std::FILE* f = std::fopen(card.c_str(), "wb");
        std::vector<char> header(512, 0);
        std::copy(card::kFileSignature.begin(), card::kFileSignature.end(), header.begin());
        std::fwrite(header.data(), 1, header.size(), f);
        std::fclose(f);
    }
    fs::resize_file(card, 512ull * 8000 + 512);
    auto file = card::openHostFile(card.string(), true);
    sdmap::SimOptions o;
    o.loggerNumber = "TH000777";
    o.firstMinute = kFirstMinute;
    o.minutes = kYear;
    o.blockSectors = 4096;
    o.version = 1;
    o.externalSensor = true;
    sdmap::appendBlocks(*file, o);

    const fs::path data = dir / "Data";
    fs::create_directories(data);
    ScriptedDialogs dialogs;
    NullLog memo1, memo2;
    svc::Transfer t(*file, data.string(), dialogs, memo1, memo2, [](const db::BlockIdentity&) {
        return std::optional<db::RegistrationTexts>({"Склад №3", "ООО «Северный холод»", "Иванова А. П."});
    });
    t.askToRegister = false;
    t.saveAll(true);
    return (data / "TH________000777.THD").string();
}

// The drawing a canvas recorded, drawn again on another canvas.
void replay(const pdf::Recording& rec, pdf::PageCanvas& c) {
    for (const pdf::Entry& e : rec.entries) {
        switch (e.kind) {
        case pdf::Entry::Kind::Font: {
            const pdf::FontSpec& f = rec.fonts[static_cast<std::size_t>(e.a)];
            c.Font.Name = f.name;
            c.Font.Size = f.height < 0 ? (-f.height * 72 + 48) / 96 : f.height;
            c.Font.Style = {f.weight >= 600, f.italic, f.underline, f.strikeOut};
            c.Font.Charset = f.charset;
            break;
        }
        case pdf::Entry::Kind::TextColor: c.Font.Color = static_cast<pdf::ColorRef>(e.a); break;
        case pdf::Entry::Kind::Pen:
            c.Pen.Style = static_cast<pdf::PenStyle>(e.a);
            c.Pen.Width = e.b;
            c.Pen.Color = static_cast<pdf::ColorRef>(e.c);
            break;
        case pdf::Entry::Kind::Brush:
            c.Brush.Style = static_cast<pdf::BrushStyle>(e.a);
            c.Brush.Color = static_cast<pdf::ColorRef>(e.b);
            break;
        case pdf::Entry::Kind::Move: c.MoveTo(e.a, e.b); break;
        case pdf::Entry::Kind::Line: c.LineTo(e.a, e.b); break;
        case pdf::Entry::Kind::Rect: c.Rectangle(e.a, e.b, e.c, e.d); break;
        case pdf::Entry::Kind::Text: {
            const pdf::TextItem& t = rec.texts[static_cast<std::size_t>(e.a)];
            std::string s;
            for (char32_t ch : t.chars) {
                if (ch < 0x80) {
                    s += static_cast<char>(ch);
                } else if (ch < 0x800) {
                    s += static_cast<char>(0xC0 | (ch >> 6));
                    s += static_cast<char>(0x80 | (ch & 0x3F));
                } else {
                    s += static_cast<char>(0xE0 | (ch >> 12));
                    s += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
                    s += static_cast<char>(0x80 | (ch & 0x3F));
                }
            }
            c.TextOut(t.x, t.y, s);
            break;
        }
        }
    }
}

// Lines, each written as a stroked path of its own; the connected runs
// they form (each segment starting where the previous one ended); and the
// paths they would make if every run of lines of one pen, moves between
// them included, were stroked once.
struct StrokeCount {
    long lines = 0;
    long connected = 0;
    long onePenPaths = 0;
};
StrokeCount countStrokes(const pdf::Recording& rec) {
    StrokeCount n;
    pdf::Entry::Kind previous = pdf::Entry::Kind::Text;
    bool penRun = false;
    for (const pdf::Entry& e : rec.entries) {
        if (e.kind == pdf::Entry::Kind::Line) {
            ++n.lines;
            if (previous != pdf::Entry::Kind::Line) ++n.connected;
            if (!penRun) ++n.onePenPaths;
            penRun = true;
        } else if (e.kind != pdf::Entry::Kind::Move) {
            penRun = false;
        }
        previous = e.kind;
    }
    return n;
}

#ifdef TH_HAVE_CAIRO
// The recording drawn on cairo's PDF surface, every line stroked on its own
// as our writer does.
void writeCairo(const pdf::Recording& rec, const std::string& path) {
    cairo_surface_t* surf = cairo_pdf_surface_create(path.c_str(), 842, 595);
    cairo_t* cr = cairo_create(surf);
    auto u = [](int v) { return v * 0.12; };
    double x = 0, y = 0, size = 9.12;
    double pr = 0, pg = 0, pb = 0, pw = 0.12, tr = 0, tg = 0, tb = 0;
    bool dotted = false;
    auto rgbOf = [](pdf::ColorRef c, double& r, double& g, double& b) {
        r = (c & 0xFF) / 255.0, g = ((c >> 8) & 0xFF) / 255.0, b = ((c >> 16) & 0xFF) / 255.0;
    };
    auto stroke = [&] {
        cairo_set_source_rgb(cr, pr, pg, pb);
        cairo_set_line_width(cr, pw);
        const double dash[] = {1, 1};
        cairo_set_dash(cr, dash, dotted ? 2 : 0, 0);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_stroke(cr);
    };
    for (const pdf::Entry& e : rec.entries) {
        switch (e.kind) {
        case pdf::Entry::Kind::Font: {
            const pdf::FontSpec& f = rec.fonts[static_cast<std::size_t>(e.a)];
            size = std::abs(f.height) * 0.12;
            cairo_select_font_face(cr, "Arial", CAIRO_FONT_SLANT_NORMAL,
                                   f.weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
            cairo_set_font_size(cr, size);
            break;
        }
        case pdf::Entry::Kind::TextColor: rgbOf(static_cast<pdf::ColorRef>(e.a), tr, tg, tb); break;
        case pdf::Entry::Kind::Pen:
            rgbOf(static_cast<pdf::ColorRef>(e.c), pr, pg, pb);
            pw = std::max(e.b, 1) * 0.12;
            dotted = static_cast<pdf::PenStyle>(e.a) == pdf::PenStyle::Dot;
            break;
        case pdf::Entry::Kind::Brush: break;
        case pdf::Entry::Kind::Move: x = u(e.a), y = u(e.b); break;
        case pdf::Entry::Kind::Line:
            cairo_move_to(cr, x, y);
            x = u(e.a), y = u(e.b);
            cairo_line_to(cr, x, y);
            stroke();
            break;
        case pdf::Entry::Kind::Rect:
            cairo_rectangle(cr, u(e.a), u(e.b), u(e.c - 1 - e.a), u(e.d - 1 - e.b));
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_fill_preserve(cr);
            stroke();
            break;
        case pdf::Entry::Kind::Text: {
            const pdf::TextItem& t = rec.texts[static_cast<std::size_t>(e.a)];
            std::string s;
            for (char32_t ch : t.chars) {
                if (ch < 0x80) {
                    s += static_cast<char>(ch);
                } else if (ch < 0x800) {
                    s += static_cast<char>(0xC0 | (ch >> 6));
                    s += static_cast<char>(0x80 | (ch & 0x3F));
                } else {
                    s += static_cast<char>(0xE0 | (ch >> 12));
                    s += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
                    s += static_cast<char>(0x80 | (ch & 0x3F));
                }
            }
            cairo_font_extents_t fe;
            cairo_font_extents(cr, &fe);
            cairo_set_source_rgb(cr, tr, tg, tb);
            cairo_move_to(cr, u(t.x), u(t.y) + fe.ascent);
            cairo_show_text(cr, s.c_str());
            break;
        }
        }
    }
    cairo_destroy(cr);
    cairo_surface_finish(surf);
    cairo_surface_destroy(surf);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    const fs::path dir = base / ("graph_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    try {
        const std::string db = makeDatabase(dir);
        // The last 14 days of the year: the long blocks have slid furthest
        // from their nominal slots there.
        const reports::GraphDays days{kFirstDay + 350, kFirstDay + 364};
        reports::GraphOptions options;
        options.location = "Склад №3";
        options.company = "ООО «Северный холод»";
        options.person = "Иванова А. П.";
        options.reCheckDate = kFirstDay + 700;
        std::printf("database file: %s, %ju bytes; page %d days with humidity\n", db.c_str(),
                    static_cast<std::uintmax_t>(fs::file_size(db)), days.days());

        const std::string whole = (dir / "whole.pdf").string();
        const std::string alone = (dir / "alone.pdf").string();
        auto removeFile = [](const std::string& p) { return [p] { fs::remove(p); }; };

        // The parts of building and drawing, each on its own.
        reports::GraphPage page;
        const double readMs = medianMs(runs, [&] {
            const reports::ReportFile file = reports::ReportFile::open(db);
            page = reports::buildGraphPage(file, days, options);
        });
        std::size_t present = 0;
        for (auto p : page.samples.present) present += p;
        const double resampleMs = medianMs(runs, [&] {
            reports::resampleCurve(page.samples, reports::Quantity::Temperature);
            reports::resampleCurve(page.samples, reports::Quantity::Humidity);
        });

        // The whole page as the flow makes it, and the same page's PDF
        // alone (its recorded drawing replayed onto a new document and
        // saved), timed in alternation so that both see the same load of a
        // shared machine.
        pdf::PdfDocument recorded;
        recorded.setLandscape(true);
        reports::drawGraphPage(recorded.canvas(), page, svc::graphTexts());
        const pdf::Recording& rec = recorded.canvas().recording();
        auto wholePage = [&] {
            const reports::ReportFile file = reports::ReportFile::open(db);
            svc::writeGraphPdf(whole, reports::buildGraphPage(file, days, options));
        };
        auto pdfAlone = [&] {
            pdf::beginPdfDocument(alone);
            pdf::pdfDocument().setLandscape(true);
            replay(rec, pdf::pdfCanvas());
            pdf::finishPdfDocument();
        };
        std::vector<double> wholeTimes, aloneTimes;
        wholePage();
        pdfAlone();
        for (int i = 0; i < runs; ++i) {
            fs::remove(whole);
            double t0 = cpuMs();
            wholePage();
            wholeTimes.push_back(cpuMs() - t0);
            fs::remove(alone);
            t0 = cpuMs();
            pdfAlone();
            aloneTimes.push_back(cpuMs() - t0);
        }
        std::sort(wholeTimes.begin(), wholeTimes.end());
        std::sort(aloneTimes.begin(), aloneTimes.end());
        const double wholeMs = wholeTimes[wholeTimes.size() / 2];
        const double aloneMs = aloneTimes[aloneTimes.size() / 2];

        const double drawMs = medianMs(runs, [&] {
            pdf::PdfDocument d;
            reports::drawGraphPage(d.canvas(), page, svc::graphTexts());
        });
        const double replayMs = medianMs(runs, [&] {
            pdf::PdfDocument d;
            replay(rec, d.canvas());
        });

        std::printf("%-44s %10s %10s\n", "", "cpu ms", "bytes");
        std::printf("%-44s %10.2f\n", "read + sample walk (open, header, slots)", readMs);
        std::printf("%-44s %10.2f\n", "resampling (two curves with their bands)", resampleMs);
        std::printf("%-44s %10.2f\n", "drawing the page on a canvas", drawMs);
        std::printf("%-44s %10.2f\n", "replaying its recording on a canvas", replayMs);
        std::printf("%-44s %10.2f %10ju\n", "whole page (build, draw, write)", wholeMs,
                    static_cast<std::uintmax_t>(fs::file_size(whole)));
        std::printf("%-44s %10.2f %10ju\n", "same page's PDF alone (draw, write)", aloneMs,
                    static_cast<std::uintmax_t>(fs::file_size(alone)));
#ifdef TH_HAVE_CAIRO
        const std::string theirs = (dir / "cairo.pdf").string();
        const double cairoMs = medianMs(runs, [&] { writeCairo(rec, theirs); }, removeFile(theirs));
        std::printf("%-44s %10.2f %10ju\n", "same page drawn with cairo", cairoMs,
                    static_cast<std::uintmax_t>(fs::file_size(theirs)));
#endif
        std::printf("samples %zu (present %zu), drawn points %d per curve\n", page.samples.size(), present,
                    reports::kGraphPoints);
        const StrokeCount n = countStrokes(rec);
        std::printf("lines %ld, each stroked on its own; connected runs %ld; runs of one pen %ld\n", n.lines,
                    n.connected, n.onePenPaths);
        std::printf("ratio whole page / PDF alone: %.3f (goal <= 1.2)\n", wholeMs / aloneMs);
#ifdef TH_HAVE_CAIRO
        std::printf("ratio whole page / cairo: %.3f (goal < 1)\n", wholeMs / cairoMs);
#endif
    } catch (const std::exception& e) {
        std::fprintf(stderr, "graph_bench: %s\n", e.what());
        fs::remove_all(dir);
        return 1;
    }
    fs::remove_all(dir);
    return 0;
}
