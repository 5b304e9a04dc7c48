#pragma once
// Database files for the report tests, made in one of two ways:
//  - transferred: a simulated logger's blocks on an in-memory card data
//    file, converted and merged into a database file the way the transfer
//    does it (transferSimulated);
//  - built slot by slot, with exactly the records a case needs (DbBuilder).
// And the page drawn on a canvas, read back from the canvas recording and
// from the saved PDF (pdftotext -bbox-layout).
#include <cstdint>
#include <functional>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "database/thdfile.h"
#include "reports/logbook.h"
#include "sdmap/simulator.h"

namespace rtest {

using th::db::THDFileRecord;

// 2019-08-23 00:00, the simulated logger's production day.
inline constexpr std::uint32_t kProduction = 2440800;
// 2019-09-01 00:00 (day value 43709).
inline constexpr std::uint32_t kSep1 = 2453760;
inline constexpr double kSep1Day = 43709.0;
// Internal sensor 15-25 °C (mask 0100), 40-60 % (mask 0110).
inline constexpr std::uint16_t kRanges = 0x64;

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// ---------------------------------------------------------------- files

// Simulates the logger (the card's data file kept in memory), converts
// every block and merges it into <dir>/<logger number>.THD, whose header
// the registration builds from the first block. Returns the path.
std::string transferSimulated(const std::string& dir, const th::sdmap::SimOptions& o);

// A measurement record of the internal sensor (temperature and humidity in
// tenths); the external values are the internal ones + 1000.
THDFileRecord measurement(std::uint32_t minute, int t, int rh, std::uint16_t range = kRanges,
                          bool control = true);
// A threshold record: flags kFlagTemperatureLimits or kFlagHumidityLimits
// (plus kFlagControl); internal limits low/high, external not set.
THDFileRecord threshold(std::uint8_t flags, int low, int high, std::uint32_t minute = kSep1);

// A simulator event at minute `at` of the run; limit events set the
// internal sensor to 15-25 (°C or %) and leave the external one not set.
th::sdmap::SimEvent event(th::sdmap::SimEvent::Kind kind, std::uint32_t at, std::uint32_t duration = 0);

class DbBuilder {
public:
    explicit DbBuilder(std::uint8_t version = 0, std::uint32_t production = kProduction);
    // At the record position of its minute.
    DbBuilder& put(const THDFileRecord& r);
    DbBuilder& putAtSlot(std::uint64_t slot, const THDFileRecord& r);
    // A measurement for every minute of [from, to) at its own slot.
    DbBuilder& fill(std::uint32_t from, std::uint32_t to, int t, int rh, std::uint16_t range = kRanges,
                    bool control = true);
    // Header bytes changed after the header was built.
    DbBuilder& patchHeader(std::size_t offset, std::uint8_t value);
    // Writes the header and the slots (holes between them) to `path`.
    std::string write(const std::string& path) const;

private:
    std::uint8_t version_;
    th::db::HeaderBytes header_{};
    std::map<std::uint64_t, THDFileRecord> slots_;
};

// ---------------------------------------------------------------- pages

// The Russian texts of the page.
const th::reports::LogbookTexts& texts();

// What the canvas recorded: texts with their font and colour, lines.
struct DrawnText {
    int x = 0, y = 0;
    std::string text;  // UTF-8
    std::uint32_t color = 0;
    bool bold = false, underline = false;
    int em = 0;        // em height in canvas units
};
struct DrawnLine {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    friend bool operator<(const DrawnLine& a, const DrawnLine& b) {
        return std::tie(a.x1, a.y1, a.x2, a.y2) < std::tie(b.x1, b.y1, b.x2, b.y2);
    }
    friend bool operator==(const DrawnLine&, const DrawnLine&) = default;
};
struct DrawnPage {
    std::vector<DrawnText> texts;
    std::vector<DrawnLine> lines;
    const DrawnText* find(const std::string& text, int nth = 0) const;
};

// Draws the page on a fresh document's canvas, saves it to `pdfPath` when
// given, and returns what was drawn.
DrawnPage drawPage(const th::reports::LogbookPage& page, const std::string& pdfPath = {});

// A word of pdftotext -bbox-layout, in points from the top left corner.
struct PdfWord {
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    std::string text;
};
std::vector<PdfWord> pdfWords(const std::string& pdfPath);

// Runs a command; its standard output.
std::string run(const std::string& command, int* exitCode = nullptr);

}  // namespace rtest
