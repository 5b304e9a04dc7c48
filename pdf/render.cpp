/*
 * Turns a canvas recording into the text of a PDF content stream. Renderer replays the entries in
 * order, keeping the current font, colours, pen, brush and position as its own state; line and
 * rectangle entries write path operators, and text entries pick font resources through
 * FontResources, mark the characters they use, and fit the text to its recorded width. Coordinates
 * go from canvas units to hundredths of a point (12 per unit), with y flipped against the page
 * height. Colour, dash, width and font are written only when they differ from what was last
 * written, and the whole stream sits inside one q/Q pair.
 */
#include "pdf/render.h"

#include <cmath>
#include <cstdlib>

namespace th::pdf {

namespace {

// Indexed by the PenStyle value, Solid to DashDotDot; stroke never receives Clear, because line,
// rectangle and decoration skip or replace it.
constexpr const char* kDashArrays[] = {
    "[] 0 d\n",                // solid
    "[4 4 ] 0 d\n",            // dash
    "[1 1 ] 0 d\n",            // dot
    "[4 1 1 1 ] 0 d\n",        // dash-dot
    "[4 1 1 1 1 1 ] 0 d\n",    // dash-dot-dot
};

// These count as blanks for word spacing: the space and the no-break space.
bool isBlank(char32_t c) { return c == U' ' || c == 0xA0; }

class Renderer {
public:
    Renderer(const Recording& rec, int pageHeightPt, FontResources& fonts)
        : rec_(rec), pageH100_(100LL * pageHeightPt), fonts_(fonts) {}

    std::string run() {
        out_.reserve(64 + rec_.entries.size() * 24);
        out_ += "q\n";
        for (const Entry& e : rec_.entries) {
            switch (e.kind) {
            case Entry::Kind::Font:
                // A pointer into the recording's font list, which stays valid because the
                // recording is not changed during run.
                font_ = &rec_.fonts[static_cast<std::size_t>(e.a)];
                break;
            case Entry::Kind::TextColor:
                textColor_ = static_cast<ColorRef>(e.a);
                break;
            case Entry::Kind::Pen:
                penStyle_ = static_cast<PenStyle>(e.a);
                penWidth_ = e.b;
                penColor_ = static_cast<ColorRef>(e.c);
                break;
            case Entry::Kind::Brush:
                brushStyle_ = static_cast<BrushStyle>(e.a);
                brushColor_ = static_cast<ColorRef>(e.b);
                break;
            case Entry::Kind::Move:
                x_ = e.a;
                y_ = e.b;
                break;
            case Entry::Kind::Line:
                line(e.a, e.b);
                break;
            case Entry::Kind::Rect:
                rectangle(e.a, e.b, e.c, e.d);
                break;
            case Entry::Kind::Text:
                text(rec_.texts[static_cast<std::size_t>(e.a)]);
                break;
            }
        }
        out_ += "Q\n";
        return std::move(out_);
    }

private:
    // 1 canvas unit is 12 hundredths of a point: x 4958 gives 59496, written "594.96"; on an
    // 842-point page y 100 gives 84200 - 1200, written "830".
    void x(long long canvasX) { appendHundredths(out_, canvasX * 12); }
    void y(long long canvasY) { appendHundredths(out_, pageH100_ - canvasY * 12); }
    void point(int px, int py) {
        x(px);
        out_.push_back(' ');
        y(py);
    }
    // The components of 0x00BBGGRR scaled to 0..1 with two decimals: rgb(255, 128, 0) gives "1 0.5
    // 0".
    void colour(ColorRef c) {
        appendReal(out_, (c & 0xFF) / 255.0);
        out_.push_back(' ');
        appendReal(out_, ((c >> 8) & 0xFF) / 255.0);
        out_.push_back(' ');
        appendReal(out_, ((c >> 16) & 0xFF) / 255.0);
    }

    void fill(ColorRef c) {
        // lastFill_ starts at -1, which no 24-bit colour equals, so the first fill is always
        // written.
        if (lastFill_ == static_cast<long long>(c)) return;
        lastFill_ = c;
        colour(c);
        out_ += " rg\n";
    }

    // Colour, dash and width of the lines that follow, each written only
    // when it differs from what was last written. `width100` is the line
    // width in hundredths of a point.
    void stroke(ColorRef c, PenStyle style, long long width100) {
        if (lastStroke_ != static_cast<long long>(c)) {
            lastStroke_ = c;
            colour(c);
            out_ += " RG\n";
        }
        if (lastStyle_ != static_cast<int>(style)) {
            lastStyle_ = static_cast<int>(style);
            out_ += kDashArrays[static_cast<int>(style)];
            // The round line cap goes out again with each dash change.
            out_ += "1 J\n";
        }
        if (lastWidth_ != width100) {
            lastWidth_ = width100;
            appendHundredths(out_, width100);
            out_ += " w\n";
        }
    }
    // A width below 1 draws as 1 unit; width 5 gives 60 hundredths, "0.6 w".
    void penStroke() { stroke(penColor_, penStyle_, 12LL * (penWidth_ < 1 ? 1 : penWidth_)); }

    void line(int toX, int toY) {
        if (penStyle_ != PenStyle::Clear) {
            penStroke();
            point(x_, y_);
            out_ += " m\n";
            point(toX, toY);
            out_ += " l\nS\n";
        }
        // The position moves even with a Clear pen, so the next line starts at this end.
        x_ = toX;
        y_ = toY;
    }

    void rectangle(int x1, int y1, int x2, int y2) {
        bool pen = penStyle_ != PenStyle::Clear;
        bool brush = brushStyle_ != BrushStyle::Clear;
        if (pen) penStroke();
        if (brush) fill(brushColor_);
        // With y flipped, the lower-left corner is (x1, y2 - 1); the exclusive right and bottom
        // edges take one unit off each side: (0, 0, 101, 51) gives width "12" and height "6".
        point(x1, y2 - 1);
        out_.push_back(' ');
        appendHundredths(out_, 12LL * (x2 - 1 - x1));
        out_.push_back(' ');
        appendHundredths(out_, 12LL * (y2 - 1 - y1));
        // With neither pen nor brush, "n" ends the path without painting.
        out_ += pen && brush ? " re\nB\n" : pen ? " re\nS\n" : brush ? " re\nf\n" : " re\nn\n";
    }

    void selectFont(int res, long long size100) {
        // The name "F" plus the index matches FontResources::resourceName.
        if (curRes_ == res && curSize100_ == size100) return;
        curRes_ = res;
        curSize100_ = size100;
        out_ += "/F";
        appendInt(out_, res);
        out_.push_back(' ');
        appendHundredths(out_, size100);
        out_ += " Tf\n";
    }

    // One character of a text: shown with the simple resource (code is the
    // Windows-1252 byte) or with a composite one (code is the glyph index).
    struct Piece {
        int res;  // -1: the simple resource
        unsigned code;
    };

    void text(const TextItem& t) {
        // An empty text, or one before any Font entry, writes nothing and leaves the state as it
        // was.
        if (t.chars.empty() || !font_) return;
        const FontSpec& fs = *font_;
        int em = std::abs(fs.height);
        // Size in hundredths of a point: em 76 gives 912, "9.12 Tf".
        long long size100 = 12LL * em;
        // A weight of 600 or more counts as bold.
        FontKey key{fs.name, fs.weight >= 600, fs.italic, fs.underline, fs.strikeOut, fs.charset};
        int simpleRes = fonts_.simple(key);
        // With no face at all for the key the text is dropped.
        if (simpleRes < 0) return;
        const FontFace& face = fonts_.face(simpleRes);
        selectFont(simpleRes, size100);

        // The resource and code of every character, and the natural width.
        pieces_.clear();
        long long sum1000 = 0;
        int blanks = 0;
        for (char32_t c : t.chars) {
            if (isBlank(c)) ++blanks;
            // A symbol face sends every character down the composite path.
            int code = face.symbol() ? -1 : win1252Code(c);
            if (code >= 0) {
                // The no-break space is shown as a blank, with its width.
                char32_t shown = c;
                // The no-break space is shown as byte 0x20, so word spacing also reaches it.
                if (code == 0xA0) code = ' ', shown = U' ';
                std::uint16_t g = face.glyph(shown);
                sum1000 += face.width1000(g);
                fonts_.markCode(simpleRes, static_cast<std::uint8_t>(code));
                pieces_.push_back({-1, static_cast<unsigned>(code)});
                continue;
            }
            // Any character outside Windows-1252 makes the composite resource, even when neither
            // face has its glyph.
            int comp = fonts_.composite(simpleRes);
            std::uint16_t g = face.glyph(c);
            if (g != 0) {
                sum1000 += face.width1000(g);
                fonts_.markUsed(comp, c, g);
                pieces_.push_back({comp, g});
                continue;
            }
            // The fallback face is looked up at most once per rendering and then kept.
            if (!fallbackLooked_) {
                fallback_ = fonts::fallback(key.bold, key.italic);
                fallbackLooked_ = true;
            }
            if (fallback_ && fallback_.get() != &face) {
                if (std::uint16_t fg = fallback_->glyph(c)) {
                    FontKey fk = key;
                    fk.face = fallback_->family();
                    int fs2 = fonts_.simple(fk);
                    // Used only when the fallback family resolves to this very face object, so the
                    // glyph index fits that resource's face.
                    if (fs2 >= 0 && &fonts_.face(fs2) == fallback_.get()) {
                        int fc = fonts_.composite(fs2);
                        sum1000 += fallback_->width1000(fg);
                        fonts_.markUsed(fc, c, fg);
                        pieces_.push_back({fc, fg});
                        continue;
                    }
                }
            }
            // No glyph anywhere: glyph 0 of the face's composite, counted as 600 thousandths.
            sum1000 += 600;
            pieces_.push_back({comp, 0});
        }
        // Rounds sum1000 × em / 1000 half up: sum 1234 at em 76 is 93.784, and (187568 + 1000) /
        // 2000 gives 94.
        long long natural = (2 * sum1000 * em + 1000) / 2000;
        long long recorded = 0;
        for (int a : t.advances) recorded += a;
        // Without advances, or with a box wider than their sum, the natural width is taken and no
        // fitting happens.
        if (t.advances.empty() || t.boxWidth > recorded) recorded = natural;

        // Fitting to the recorded width: word spacing when the blanks can
        // take up the difference, else horizontal scaling.
        bool wordSpacing = false, scaling = false;
        if (natural != 0) {
            // Word spacing only when each blank gets at least one unit more: 30 units over 3
            // blanks gives 30 × 0.12 / 3, "1.2 Tw".
            if (blanks > 0 && blanks <= recorded - natural) {
                appendReal(out_, static_cast<double>(recorded - natural) * 0.12 / blanks);
                out_ += " Tw\n";
                wordSpacing = true;
            } else {
                // Horizontal scaling in percent: recorded 190 over natural 200 gives "95 Tz"; 99
                // to 101 is left alone.
                double z = static_cast<double>(recorded) * 100.0 / static_cast<double>(natural);
                if (z < 99 || z > 101) {
                    appendReal(out_, z);
                    out_ += " Tz\n";
                    scaling = true;
                }
            }
        }

        fill(textColor_);
        // The baseline lies the face's ascent, scaled to em, below the recorded top.
        int ascent = face.scale(face.winAscent(), em);
        out_ += "BT\n";
        point(t.x, t.y + ascent);
        out_ += " Td\n";
        showRuns(simpleRes, size100);
        out_ += "ET\n";
        // Tw and Tz are text state that outlives ET, so they are reset for later texts.
        if (wordSpacing) out_ += "0 Tw\n";
        if (scaling) out_ += "100 Tz\n";

        // Underline em / 8 below the baseline and strike-out em / 3 above it, both the fitted
        // width long.
        if (fs.underline) decoration(t.x, t.y + ascent + em / 8.0, recorded, em);
        if (fs.strikeOut) decoration(t.x, t.y + ascent - em / 3.0, recorded, em);
    }

    void showRuns(int simpleRes, long long size100) {
        // Consecutive pieces of the same resource and kind share one string; a change closes it
        // with Tj and selects the next resource, as in "(A) Tj" followed by a Tf and "<…> Tj" for
        // a Cyrillic letter.
        char open = 0;  // '(' or '<' while a string is open
        auto close = [&] {
            if (open == '(') out_ += ") Tj\n";
            if (open == '<') out_ += "> Tj\n";
            open = 0;
        };
        int openRes = -1;
        for (const Piece& p : pieces_) {
            int res = p.res < 0 ? simpleRes : p.res;
            // Closes on a change of resource or of kind, literal string versus hexadecimal string.
            if (open && (openRes != res || (open == '(') != (p.res < 0))) close();
            if (!open) {
                selectFont(res, size100);
                open = p.res < 0 ? '(' : '<';
                openRes = res;
                out_.push_back(open);
            }
            if (p.res >= 0) {
                // Identity-H takes the glyph index as two bytes, four hexadecimal digits.
                appendHex4(out_, p.code);
                continue;
            }
            switch (p.code) {
            case '(': case ')': case '\\':
                out_.push_back('\\');
                out_.push_back(static_cast<char>(p.code));
                break;
            // Line ends inside a string would reach the reader as line feeds.
            case '\r': out_ += "\\r"; break;
            case '\n': out_ += "\\n"; break;
            // Other bytes, including those of 128 and above, go into the string as they are.
            default: out_.push_back(static_cast<char>(p.code));
            }
        }
        close();
    }

    // An underline or strike-out line at canvas height `at`, `length` units
    // long, in the text colour; the pen's stroke state is written again
    // afterwards where it differs.
    void decoration(int fromX, double at, long long length, int em) {
        // Thickness em / 15 units in hundredths of a point: em 76 gives llround(60.8), 61.
        stroke(textColor_, PenStyle::Solid, std::llround(em * 0.12 / 15.0 * 100.0));
        // Computed in double because the height includes a fraction of the em.
        double py = (static_cast<double>(pageH100_) - at * 12.0) / 100.0;
        x(fromX);
        out_.push_back(' ');
        appendReal(out_, py);
        out_ += " m\n";
        x(fromX + length);
        out_.push_back(' ');
        appendReal(out_, py);
        out_ += " l\nS\n";
        // Since stroke writes only differences, this puts back just the parts of the pen state
        // that the decoration changed.
        if (penStyle_ != PenStyle::Clear) penStroke();
    }

    const Recording& rec_;
    long long pageH100_;
    FontResources& fonts_;
    std::string out_;
    std::vector<Piece> pieces_;

    const FontSpec* font_ = nullptr;
    ColorRef textColor_ = 0;
    PenStyle penStyle_ = PenStyle::Solid;
    int penWidth_ = 1;
    ColorRef penColor_ = 0;
    BrushStyle brushStyle_ = BrushStyle::Solid;
    ColorRef brushColor_ = 0xFFFFFF;
    int x_ = 0, y_ = 0;

    // -1 marks nothing written yet, so the first value of each is always written.
    long long lastFill_ = -1, lastStroke_ = -1, lastWidth_ = -1;
    int lastStyle_ = -1;
    int curRes_ = -1;
    long long curSize100_ = -1;
    bool fallbackLooked_ = false;
    FacePtr fallback_;
};

}  // namespace

std::string renderPage(const Recording& rec, int pageHeightPt, FontResources& fonts) {
    // A fresh Renderer per page, so every cache starts empty.
    return Renderer(rec, pageHeightPt, fonts).run();
}

}  // namespace th::pdf
