#pragma once
// The PDF writer's drawing surface: a one-page document whose canvas the
// reports draw on, and its save as a PDF file.
//
// Canvas units are 1/600 inch; x grows to the right from the left edge of
// the page and y downwards from the top edge. n units are n × 0.12 point in
// the file. The A4 page spans 4958 × 7017 units upright and 7017 × 4958
// landscape. Drawing only records; the page content is produced from the
// recording when the document is saved, with the page size in force then.
//
// Font sizes are points at the display resolution of 96 dots per inch: a
// size S gives an em height of round(S × 96 / 72) canvas units (57 → 76,
// 77 → 103) and a font of that many × 0.12 points in the file.
//
// Texts are UTF-8. Characters of the Windows-1252 set are shown with a simple
// TrueType font resource of the face, all others (Cyrillic) with a composite
// Identity-H resource of the same face that carries a ToUnicode map.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace th::pdf {

// 24-bit colour held as 0x00BBGGRR (red in the low byte).
using ColorRef = std::uint32_t;
constexpr ColorRef rgb(unsigned r, unsigned g, unsigned b) {
    return (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16;
}

struct FontStyles {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    friend bool operator==(const FontStyles&, const FontStyles&) = default;
};

// Character sets of a font: the default set, the symbol set and the
// Russian set.
inline constexpr std::uint8_t kDefaultCharset = 1;
inline constexpr std::uint8_t kSymbolCharset = 2;
inline constexpr std::uint8_t kRussianCharset = 204;

struct CanvasFont {
    std::string Name = "Arial";
    int Size = 8;  // points at 96 dots per inch
    FontStyles Style;
    ColorRef Color = 0;
    std::uint8_t Charset = kDefaultCharset;

    // The em height in canvas units, round(|Size| × 96 / 72).
    int emHeight() const;
};

enum class PenStyle { Solid, Dash, Dot, DashDot, DashDotDot, Clear };

struct CanvasPen {
    ColorRef Color = 0;
    PenStyle Style = PenStyle::Solid;
    int Width = 1;  // canvas units; 0 draws as 1
};

enum class BrushStyle { Solid, Clear };

struct CanvasBrush {
    ColorRef Color = 0xFFFFFF;
    BrushStyle Style = BrushStyle::Solid;
};

struct Recording;

// The drawing surface of the page. Font, Pen and Brush may be changed at any
// time; a change takes effect for the drawing that follows.
class PageCanvas {
public:
    static constexpr int kUnitsPerInch = 600;
    static constexpr int kDisplayDpi = 96;

    PageCanvas();
    ~PageCanvas();
    PageCanvas(const PageCanvas&) = delete;
    PageCanvas& operator=(const PageCanvas&) = delete;

    CanvasFont Font;
    CanvasPen Pen;
    CanvasBrush Brush;

    // Draws text whose top-left corner (the left end of the first character
    // and the top of the font's line box) is (x, y); the baseline lies at
    // y + ascent. The current position becomes (x + TextWidth(text), y).
    void TextOut(int x, int y, std::string_view text);
    // Like TextOut with the advance of every character given (in canvas
    // units, one per character); the text is stretched or squeezed in the
    // file to the sum of the advances. Missing advances count as measured.
    void ExtTextOut(int x, int y, std::string_view text, std::span<const int> advances);
    void MoveTo(int x, int y);
    // A line from the current position to (x, y) with the pen; the current
    // position becomes (x, y).
    void LineTo(int x, int y);
    // A rectangle from (x1, y1) to (x2 - 1, y2 - 1): the right and bottom
    // edges are exclusive. Filled with the brush, outlined with the pen.
    void Rectangle(int x1, int y1, int x2, int y2);
    // The advance width of the text in the current font, in canvas units:
    // the sum of the characters' advances, each rounded to a whole unit.
    int TextWidth(std::string_view text);
    // The line height of the current font (ascent + descent), whatever the
    // text.
    int TextHeight(std::string_view text);
    // The ascent of the current font in canvas units.
    int TextAscent();

    int PenPosX() const { return posX_; }
    int PenPosY() const { return posY_; }

    // The recording, for the renderer.
    const Recording& recording() const { return *rec_; }

private:
    void syncFont();
    void syncPen();
    void syncBrush();

    std::unique_ptr<Recording> rec_;
    int posX_ = 0;
    int posY_ = 0;
    // What the recording holds in force; -1 or empty before the first use.
    bool fontRecorded_ = false;
    CanvasFont recFont_;
    bool penRecorded_ = false;
    CanvasPen recPen_;
    bool brushRecorded_ = false;
    CanvasBrush recBrush_;
};

// The page of a document: its size in whole points (A4, 595 × 842 upright)
// and the canvas the reports draw on. Its resources and content stream are
// made from the canvas's recording when the document is saved.
class PdfPage {
public:
    PdfPage() = default;
    PdfPage(const PdfPage&) = delete;
    PdfPage& operator=(const PdfPage&) = delete;

    PageCanvas& canvas() { return canvas_; }
    const PageCanvas& canvas() const { return canvas_; }

    // Swaps the page's width and height when the orientation differs from
    // the requested one (A4 landscape: 842 × 595). May come at any time
    // before the save; the canvas and the recording are not changed.
    void setLandscape(bool on) {
        if (on != landscape()) std::swap(widthPt_, heightPt_);
    }
    bool landscape() const { return widthPt_ > heightPt_; }
    int widthPt() const { return widthPt_; }
    int heightPt() const { return heightPt_; }

private:
    PageCanvas canvas_;
    int widthPt_ = 595;
    int heightPt_ = 842;
};

// A document of one page, owned by whoever draws it: the target file path,
// the page with its canvas, and the creation time (read when the document is
// made). Nothing is written before the save; the object numbers of the file
// are handed out while it is saved.
class PdfDocument {
public:
    PdfDocument();
    explicit PdfDocument(std::string path);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // The file the argument-less write and save go to.
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }

    PdfPage& page() { return page_; }
    const PdfPage& page() const { return page_; }
    // The page's canvas and orientation, for short.
    PageCanvas& canvas() { return page_.canvas(); }
    void setLandscape(bool on) { page_.setLandscape(on); }
    bool landscape() const { return page_.landscape(); }
    int pageWidthPt() const { return page_.widthPt(); }
    int pageHeightPt() const { return page_.heightPt(); }

    // Embedding of the faces used, as subsets that keep the glyph indices,
    // so that the file shows the same glyphs on any machine. On by default.
    void setEmbedFonts(bool on) { embedFonts_ = on; }
    bool embedFonts() const { return embedFonts_; }

    // Writes the file, all or nothing: renders the recording and writes
    // every object, the cross-reference table and the trailer into a
    // temporary file beside `path`, which then replaces the file of that
    // name. Throws th::Error with the reason of a failure; the file of that
    // name is then as it was, and no temporary file is left. An empty path
    // is Error(Invalid, key "pdf.no-path").
    void write(const std::string& path) const;
    void write() const { write(path_); }

    // The same, as a yes or no: false when the file cannot be written or any
    // step fails. Never throws and shows nothing; the reason of the last
    // failed save is kept in saveError().
    bool save(const std::string& path) noexcept;
    bool save() noexcept { return save(path_); }
    // The reason of the last failed save; empty after a successful one.
    const std::optional<Error>& saveError() const { return saveError_; }

private:
    std::string path_;
    PdfPage page_;
    bool embedFonts_ = true;
    long long creationTime_ = 0;  // seconds since the epoch
    std::optional<Error> saveError_;
};

// The report document: one PdfDocument held for the reports from
// beginPdfDocument to finishPdfDocument, through which they draw.
//
// Creates the document for `path` (A4 upright, canvas font "Arial" with the
// default character set) and makes it the report document, replacing any
// unfinished one.
PdfDocument& beginPdfDocument(const std::string& path, bool embedFonts = true);
// The report document, its page and its canvas; Error(Invalid, key
// "pdf.no-document") when none is begun.
PdfDocument& pdfDocument();
PdfPage& pdfPage();
PageCanvas& pdfCanvas();
// Saves the report document to its path and releases it. Returns the
// result of the save (false also when no document was begun).
bool finishPdfDocument();
// The same, with the reason of a failure in `failure` (empty on success).
bool finishPdfDocument(std::optional<Error>& failure);

}  // namespace th::pdf
