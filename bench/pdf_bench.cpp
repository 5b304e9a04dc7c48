// Time and size of a graph page and a logbook page written by our PDF
// writer, beside the same pages drawn on cairo's PDF surface.
//
//   pdf_bench <folder>    writes graph.pdf and logbook.pdf there (with the
//                         faces embedded), the same without the faces as
//                         *-not-embedded.pdf and cairo's pages as *-cairo.pdf
//
// "zlib-7 alone" is the compression of our content stream by itself: the
// floor of any writer that compresses the same operators.
//
// Our save is durable and all or nothing (a temporary file, fsync, rename,
// fsync of the folder); cairo's surface writes its file without syncing.
// The two fsyncs cost a few tenths of a millisecond of CPU time per page,
// which shows on the small logbook page.
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/pdfdocument.h"

#ifdef TH_HAVE_CAIRO
#include <cairo-pdf.h>
#include <cairo.h>
#endif

using namespace th::pdf;

namespace {

// What a page draws, independent of the surface it is drawn on. Coordinates
// are canvas units (1/600 inch, y downwards).
struct Surface {
    // Drawing code written against these calls (drawGraph, drawLogbook) runs unchanged on both
    // writers, so the timings compare the same page; the virtual destructor lets a derived surface
    // be deleted through a Surface pointer.
    virtual ~Surface() = default;
    virtual void font(int size, bool bold, bool underline) = 0;
    virtual void colour(unsigned r, unsigned g, unsigned b) = 0;
    virtual void pen(unsigned r, unsigned g, unsigned b, int width, bool dotted) = 0;
    virtual int textWidth(const std::string& s) = 0;
    virtual void text(int x, int y, const std::string& s) = 0;
    virtual void moveTo(int x, int y) = 0;
    virtual void lineTo(int x, int y) = 0;
    virtual void rectangle(int x1, int y1, int x2, int y2) = 0;
};

// Forwards every call to a PageCanvas held by reference, so the canvas (owned by the PdfDocument
// in writeOurs) has to outlive it; colours go through rgb().
struct OurSurface : Surface {
    PageCanvas& c;
    explicit OurSurface(PageCanvas& canvas) : c(canvas) {}
    void font(int size, bool bold, bool underline) override {
        c.Font.Size = size;
        // Fields not named in the designated initializer take their defaults, so each call also
        // clears any other style flag left from before.
        c.Font.Style = {.bold = bold, .underline = underline};
    }
    void colour(unsigned r, unsigned g, unsigned b) override { c.Font.Color = rgb(r, g, b); }
    void pen(unsigned r, unsigned g, unsigned b, int width, bool dotted) override {
        c.Pen.Color = rgb(r, g, b);
        c.Pen.Width = width;
        c.Pen.Style = dotted ? PenStyle::Dot : PenStyle::Solid;
    }
    int textWidth(const std::string& s) override { return c.TextWidth(s); }
    void text(int x, int y, const std::string& s) override { c.TextOut(x, y, s); }
    void moveTo(int x, int y) override { c.MoveTo(x, y); }
    void lineTo(int x, int y) override { c.LineTo(x, y); }
    void rectangle(int x1, int y1, int x2, int y2) override { c.Rectangle(x1, y1, x2, y2); }
};

#ifdef TH_HAVE_CAIRO
// Cairo takes colour, width and dash from its context at each stroke, so the text colour, pen and
// current point are kept here and applied when used. Canvas units are 1/600 inch and points 1/72,
// so u() scales by 72/600 = 0.12: 600 units give 72 pt.
struct CairoSurface : Surface {
    cairo_t* cr;
    double size = 9.12;
    bool underline = false;
    double tr = 0, tg = 0, tb = 0;
    double pr = 0, pg = 0, pb = 0, pw = 0.12;
    bool dotted = false;
    double px = 0, py = 0;
    explicit CairoSurface(cairo_t* c) : cr(c) {}
    static double u(int v) { return v * 0.12; }
    void font(int s, bool bold, bool ul) override {
        // The size is scaled by 96/72 and rounded before the 0.12 scale: 57 gives 76 and so 9.12
        // pt (the starting value), 77 gives 102.67, rounded to 103, so 12.36 pt.
        size = std::lround(s * 96.0 / 72.0) * 0.12;
        underline = ul;
        cairo_select_font_face(cr, "Arial", CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, size);
    }
    void colour(unsigned r, unsigned g, unsigned b) override {
        tr = r / 255.0, tg = g / 255.0, tb = b / 255.0;
    }
    void pen(unsigned r, unsigned g, unsigned b, int width, bool dot) override {
        // A zero width still strokes one unit wide: 0 gives 0.12 pt, 10 gives 1.2 pt.
        pr = r / 255.0, pg = g / 255.0, pb = b / 255.0, pw = std::max(width, 1) * 0.12;
        dotted = dot;
    }
    int textWidth(const std::string& s) override {
        cairo_text_extents_t e;
        cairo_text_extents(cr, s.c_str(), &e);
        // Converts the advance back to canvas units, so a 9.12 pt advance reports 76, matching
        // what the canvas version returns for centring.
        return static_cast<int>(std::lround(e.x_advance / 0.12));
    }
    void strokeState() {
        cairo_set_source_rgb(cr, pr, pg, pb);
        cairo_set_line_width(cr, pw);
        double dash[] = {1, 1};
        // A dash count of 0 turns dashing off; 2 gives one point on, one point off.
        cairo_set_dash(cr, dash, dotted ? 2 : 0, 0);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    }
    void text(int x, int y, const std::string& s) override {
        cairo_font_extents_t fe;
        cairo_font_extents(cr, &fe);
        cairo_set_source_rgb(cr, tr, tg, tb);
        // The given y is the top of the text while cairo places the baseline, so the font's ascent
        // is added.
        cairo_move_to(cr, u(x), u(y) + fe.ascent);
        cairo_show_text(cr, s.c_str());
        if (underline) {
            // The underline is drawn by hand: width size/15 and size/8 below the baseline, so at
            // 9.12 pt it is 0.608 pt thick and 1.14 pt down.
            double w = textWidth(s) * 0.12;
            cairo_set_line_width(cr, size / 15);
            cairo_move_to(cr, u(x), u(y) + fe.ascent + size / 8);
            cairo_line_to(cr, u(x) + w, u(y) + fe.ascent + size / 8);
            cairo_stroke(cr);
        }
    }
    // Only records the point; no path starts until lineTo.
    void moveTo(int x, int y) override { px = u(x), py = u(y); }
    // Every segment becomes a path of its own: move to the stored point, line to the new one,
    // stroke, with the pen state set again each time; the end point is kept for the next call.
    void lineTo(int x, int y) override {
        strokeState();
        cairo_move_to(cr, px, py);
        px = u(x), py = u(y);
        cairo_line_to(cr, px, py);
        cairo_stroke(cr);
    }
    void rectangle(int x1, int y1, int x2, int y2) override {
        // The right and bottom edges are excluded from the rectangle: x1 450 and x2 6690 give a
        // width of 6239 units, 748.68 pt.
        cairo_rectangle(cr, u(x1), u(y1), u(x2 - 1 - x1), u(y2 - 1 - y1));
        cairo_set_source_rgb(cr, 1, 1, 1);
        // Filled white with the path kept, then outlined with the current pen.
        cairo_fill_preserve(cr);
        strokeState();
        cairo_stroke(cr);
    }
};
#endif

// Each of the three columns gets a bold label at y 500 and the underlined value below it at 596.
void drawHeader(Surface& s, int xs[3]) {
    const char* labels[] = {"Месторасположение Термогигрометра", "Организация", "Ответственное лицо"};
    const char* values[] = {"Склад № 3", "ООО «Северный холод»", "Иванова А. П."};
    for (int i = 0; i < 3; ++i) {
        s.font(57, true, false);
        s.text(xs[i], 500, labels[i]);
        s.font(57, false, true);
        s.text(xs[i], 596, values[i]);
    }
}

void drawGraph(Surface& s) {
    s.colour(0, 0, 0);
    int xs[3] = {200, 2500, 5000};
    drawHeader(s, xs);
    s.font(77, true, false);
    std::string title = "Графическое представление данных за 01.12.2026..01.12.2026";
    // Centred on x 3100 by subtracting half the measured width.
    s.text(3100 - s.textWidth(title) / 2, 1300, title);
    s.font(57, false, false);
    const int x0 = 700, w = 5980;
    for (int graph = 0; graph < 2; ++graph) {
        // Two graphs stacked 1700 units apart: tops at 1500 and 3200, each 1500 high.
        int y0 = 1500 + graph * 1700, h = 1500;
        s.pen(192, 192, 192, 1, false);
        s.rectangle(x0 - 250, y0, x0 + w + 10, y0 + h + 50);
        for (int k = 0; k <= 24; ++k) {
            // Multiplying before dividing keeps the hour lines on the integer grid: k 1 gives 700
            // + 249 = 949, k 12 gives 3690.
            int x = x0 + k * w / 24;
            s.moveTo(x, y0);
            s.lineTo(x, y0 + h - 60);
        }
        for (int k = 0; k <= 10; ++k) {
            // Eleven horizontal lines, 142 units apart over the 1420 units of plot height.
            s.moveTo(x0, y0 + k * (h - 80) / 10);
            s.lineTo(x0 + w, y0 + k * (h - 80) / 10);
        }
        // One half-width, that of "22:00", is used to centre every hour label.
        int half = s.textWidth("22:00") / 2;
        for (int k = 0; k < 24; ++k) {
            char label[8];
            std::snprintf(label, sizeof label, "%02d:00", k);
            s.text(x0 + k * w / 24 - half, y0 + h - 60, label);
        }
        for (int k = 0; k < 6; ++k) {
            char label[8];
            // Axis labels run 2 to 27 in steps of 5 on the first graph and 30 to 80 in steps of 10
            // on the second.
            std::snprintf(label, sizeof label, "%d", graph ? 30 + 10 * k : 2 + 5 * k);
            s.text(x0 - 200, y0 + h - 80 - k * (h - 80) / 6 - 38, label);
        }
        if (graph) s.pen(0, 0, 255, 10, false);
        else s.pen(255, 0, 0, 10, false);
        auto yAt = [&](int i) {
            // v stays near 0.17 to 0.83 (0.5 ± 0.3 ± 0.03); v 0.5 maps to y0 + 710, the middle of
            // the plot.
            double v = std::sin(i / 310.0 + graph) * 0.3 + std::sin(i / 37.0) * 0.03 + 0.5;
            return y0 + static_cast<int>(std::lround((1 - v) * (h - 80)));
        };
        s.moveTo(x0, yAt(0));
        // 5980 one-unit segments per curve, each its own lineTo, so the curves make up most of the
        // page's strokes.
        for (int i = 0; i < w; ++i) s.lineTo(x0 + i + 1, yAt(i));
        // Pen back to thin black after the curve.
        s.pen(0, 0, 0, 1, false);
    }
}

void drawLogbook(Surface& s) {
    s.colour(0, 0, 0);
    int xs[3] = {600, 2000, 3400};
    drawHeader(s, xs);
    s.font(77, true, false);
    std::string title = "Журнал регистрации температуры и влажности";
    // Title and date range are centred on x 2479.
    s.text(2479 - s.textWidth(title) / 2, 1400, title);
    s.font(57, false, false);
    std::string range = "c 01.12.2026 по 15.12.2026";
    s.text(2479 - s.textWidth(range) / 2, 1560, range);
    const char* heads[] = {"дата", "время", "T, °C", "Rh, %", "пороги T", "пороги Rh", "результат", "подпись"};
    const int colX[] = {600, 1150, 1550, 1950, 2350, 2900, 3450, 3950, 4400};
    s.font(57, true, false);
    for (int c = 0; c < 8; ++c) s.text(colX[c] + 20, 1800, heads[c]);
    s.font(57, false, false);
    // Fifteen rows 150 units apart from 1950; the date advances every second row and the time
    // alternates 8:00 and 20:00.
    for (int r = 0; r < 15; ++r) {
        int y = 1950 + r * 150;
        char date[16], t[8], rh[8];
        std::snprintf(date, sizeof date, "%02d.12.2026", 1 + r / 2);
        std::snprintf(t, sizeof t, "%d,%d", 14 + r % 5, r % 10);
        std::snprintf(rh, sizeof rh, "%d,%d", 48 + r % 7, (r * 3) % 10);
        const char* cells[] = {date, r % 2 ? "20:00" : "8:00", t, rh, "2..8", "30..60",
                               r % 4 == 3 ? "Норма !" : "Норма", ""};
        for (int c = 0; c < 8; ++c) {
            // Rows 3, 7 and 11 show the result in dark red; the colour is reset after every cell
            // so only that cell changes.
            if (c == 6 && r % 4 == 3) s.colour(128, 0, 0);
            s.text(colX[c] + 20, y + 20, cells[c]);
            s.colour(0, 0, 0);
        }
        s.moveTo(600, y);
        s.lineTo(4400, y);
    }
    // Nine column boundaries from the header at 1780 down to 1950 + 15 × 150 = 4200.
    for (int c = 0; c <= 8; ++c) {
        s.moveTo(colX[c], 1780);
        s.lineTo(colX[c], 1950 + 15 * 150);
    }
    s.font(57, true, false);
    s.text(4250, 6700, "Cтр. ");
    s.font(57, false, true);
    s.text(4500, 6700, "1");
}

// CPU time of this thread (user and system) in milliseconds: steadier than
// the wall clock on a machine that others share.
double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Median time of a page. The file is removed before each run (untimed):
// the reports write new files, and rewriting one in place costs the file
// system a flush of the old blocks that has nothing to do with the writer.
double msPerPage(int runs, const std::function<void()>& page, const std::string& path = {}) {
    // The warm-up run's file stays; each timed run removes it first.
    page();  // faces and caches warmed up
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        if (!path.empty()) std::filesystem::remove(path);
        double t0 = cpuMs();
        page();
        times.push_back(cpuMs() - t0);
    }
    std::sort(times.begin(), times.end());
    // For an even count this takes the upper of the two middle values: 30 runs give the 16th
    // smallest.
    return times[times.size() / 2];
}

// One page as a report draws it, on a document of its own; a failed save
// ends the benchmark with its reason.
void writeOurs(const std::string& path, bool landscape, void (*draw)(Surface&), bool embed) {
    // Embedding and orientation are set on the document before anything is drawn on its canvas.
    PdfDocument doc(path);
    doc.setEmbedFonts(embed);
    doc.setLandscape(landscape);
    OurSurface s(doc.canvas());
    draw(s);
    try {
        // A save that throws stops the whole program with status 1 and the exception's message.
        doc.write();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pdf_bench: %s\n", e.what());
        std::exit(1);
    }
}

#ifdef TH_HAVE_CAIRO
void writeCairo(const std::string& path, bool landscape, void (*draw)(Surface&)) {
    // A4 in points: 842 × 595 landscape, 595 × 842 portrait.
    cairo_surface_t* surf = cairo_pdf_surface_create(path.c_str(), landscape ? 842 : 595,
                                                     landscape ? 595 : 842);
    cairo_t* cr = cairo_create(surf);
    CairoSurface s(cr);
    draw(s);
    // The context is released first; finishing the surface is what completes the file.
    cairo_destroy(cr);
    cairo_surface_finish(surf);
    cairo_surface_destroy(surf);
}
#endif

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The page's content stream of one of our files, inflated.
std::string ourContent(const std::string& path) {
    std::string b = readFile(path);
    std::size_t contents = b.find("/Contents ");
    if (contents == std::string::npos) return {};
    // The number after "/Contents " (10 characters) is the object number: "/Contents 5 0 R" gives
    // the heading "\n5 0 obj\n", searched from the file's start.
    std::string head = "\n" + std::to_string(std::stoul(b.substr(contents + 10))) + " 0 obj\n";
    std::size_t at = b.find(head);
    // "/Length " is 8 characters and the data begins after "stream\n", 7 characters; both are
    // searched from the object's heading.
    std::size_t len = std::stoul(b.substr(b.find("/Length ", at) + 8));
    std::size_t data = b.find("stream\n", at) + 7;
    // The inflated stream has to fit 16 MiB; if uncompress fails, the result is an empty string.
    std::string out(16 << 20, '\0');
    uLongf outLen = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen,
                   reinterpret_cast<const Bytef*>(b.data() + data), len) != Z_OK)
        return {};
    out.resize(outLen);
    return out;
}

double zlibMs(const std::string& content) {
    return msPerPage(20, [&] {
        z_stream zs{};
        // Level 7, a 15-bit window and memory level 8.
        deflateInit2(&zs, 7, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
        // Sized by deflateBound so one Z_FINISH call compresses the whole stream.
        std::string out(deflateBound(&zs, content.size()), '\0');
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
        zs.avail_in = static_cast<uInt>(content.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        deflate(&zs, Z_FINISH);
        deflateEnd(&zs);
    });
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong argument count ends with status 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: pdf_bench <folder>\n");
        return 2;
    }
    std::string dir = argv[1];
    std::filesystem::create_directories(dir);
    struct Page {
        const char* name;
        bool landscape;
        void (*draw)(Surface&);
        int runs;
    } pages[] = {{"graph", true, drawGraph, 30}, {"logbook", false, drawLogbook, 200}};

    std::printf("%-8s %-14s %10s %10s\n", "page", "writer", "cpu ms", "bytes");
    for (const Page& p : pages) {
        std::string ours = dir + "/" + p.name + ".pdf";
        std::string plain = dir + "/" + p.name + "-not-embedded.pdf";
        // The not-embedded file is timed first, then the embedded one whose content stream is
        // inflated below.
        double pms = msPerPage(p.runs, [&] { writeOurs(plain, p.landscape, p.draw, false); }, plain);
        std::printf("%-8s %-14s %10.2f %10ju\n", p.name, "ours, no faces", pms,
                    static_cast<std::uintmax_t>(std::filesystem::file_size(plain)));
        double ms = msPerPage(p.runs, [&] { writeOurs(ours, p.landscape, p.draw, true); }, ours);
        std::printf("%-8s %-14s %10.2f %10ju\n", p.name, "ours", ms,
                    static_cast<std::uintmax_t>(std::filesystem::file_size(ours)));
        // The content comes from the embedded file; the bytes column of this row is its inflated
        // size, not the compressed one.
        std::string content = ourContent(ours);
        std::printf("%-8s %-14s %10.2f %10zu\n", p.name, "zlib-7 alone", zlibMs(content),
                    content.size());
#ifdef TH_HAVE_CAIRO
        std::string theirs = dir + "/" + p.name + "-cairo.pdf";
        double cms = msPerPage(p.runs, [&] { writeCairo(theirs, p.landscape, p.draw); }, theirs);
        std::printf("%-8s %-14s %10.2f %10ju\n", p.name, "cairo", cms,
                    static_cast<std::uintmax_t>(std::filesystem::file_size(theirs)));
#endif
    }
    return 0;
}
