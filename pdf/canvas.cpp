/*
 * Records drawing calls as a list of entries, with fonts and texts kept in their own lists and
 * referred to by index, and measures text with the system faces found by the font lookup. Pen,
 * brush and font state is recorded only when it differs from what was recorded last, so a run of
 * draws in one style costs one style entry. Text is stored as UTF-32 with one advance per
 * character, taken from the caller where given and measured otherwise; characters the face lacks
 * are measured with a fallback face, looked up at most once per call.
 */
#include <cmath>
#include <cstdlib>

#include "common/codepage.h"
#include "pdf/recording.h"

namespace th::pdf {

namespace {

// Windows-1252 bytes 0x80..0x9F; 0 where the set has no character.
constexpr char32_t kWin1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Rounds thousandths of an em to whole units, halves upward for non-negative input: 600 at em 12
// is (14400 + 1000) / 2000 = 7, and 500 at em 3 is 2.
int roundedThousandths(int thousandths, int em) {
    return static_cast<int>((2LL * thousandths * em + 1000) / 2000);
}

}  // namespace

// Characters below 0x80 and from 0xA0 to 0xFF map to the byte of the same number; any other is
// searched in the table and gets -1 when it is not there.
int win1252Code(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
    for (int i = 0; i < 32; ++i)
        if (kWin1252High[i] == c && c != 0) return 0x80 + i;
    return -1;
}

char32_t win1252Char(std::uint8_t code) {
    if (code >= 0x80 && code < 0xA0) return kWin1252High[code - 0x80];
    return code;
}

// The face's own advance is used when it maps the character, or when the character is encodable
// and the face is not a symbol face (then glyph 0's advance); otherwise the fallback face's glyph,
// and with neither a width of 600 thousandths of the em.
int charAdvance(const FontFace* face, const FontFace* fallbackFace, char32_t c, int em) {
    if (!face) return roundedThousandths(600, em);
    std::uint16_t gid = face->glyph(c);
    if (gid != 0 || (win1252Code(c) >= 0 && !face->symbol())) return face->advanceAt(gid, em);
    if (fallbackFace)
        if (std::uint16_t fg = fallbackFace->glyph(c)) return fallbackFace->advanceAt(fg, em);
    return roundedThousandths(600, em);
}

int CanvasFont::emHeight() const {
    // Converts Size from points to pixels at kDisplayDpi, rounded; the sign of Size is ignored.
    return static_cast<int>(std::lround(std::abs(Size) * double(PageCanvas::kDisplayDpi) / 72.0));
}

PageCanvas::PageCanvas() : rec_(std::make_unique<Recording>()) {}
PageCanvas::~PageCanvas() = default;

// Font identity and colour are compared separately, so a colour change alone adds only a TextColor
// entry; the first call records both.
void PageCanvas::syncFont() {
    if (!fontRecorded_ || recFont_.Name != Font.Name || recFont_.Size != Font.Size ||
        recFont_.Style != Font.Style || recFont_.Charset != Font.Charset) {
        FontSpec f;
        f.name = Font.Name;
        f.height = -Font.emHeight();
        f.weight = Font.Style.bold ? 700 : 400;
        f.italic = Font.Style.italic;
        f.underline = Font.Style.underline;
        f.strikeOut = Font.Style.strikeOut;
        f.charset = Font.Charset;
        rec_->fonts.push_back(std::move(f));
        rec_->entries.push_back({Entry::Kind::Font, static_cast<int>(rec_->fonts.size() - 1)});
    }
    if (!fontRecorded_ || recFont_.Color != Font.Color)
        rec_->entries.push_back({Entry::Kind::TextColor, static_cast<int>(Font.Color)});
    fontRecorded_ = true;
    recFont_ = Font;
}

void PageCanvas::syncPen() {
    if (penRecorded_ && recPen_.Color == Pen.Color && recPen_.Style == Pen.Style &&
        recPen_.Width == Pen.Width)
        return;
    rec_->entries.push_back({Entry::Kind::Pen, static_cast<int>(Pen.Style), Pen.Width,
                             static_cast<int>(Pen.Color)});
    penRecorded_ = true;
    recPen_ = Pen;
}

void PageCanvas::syncBrush() {
    if (brushRecorded_ && recBrush_.Color == Brush.Color && recBrush_.Style == Brush.Style) return;
    rec_->entries.push_back(
        {Entry::Kind::Brush, static_cast<int>(Brush.Style), static_cast<int>(Brush.Color)});
    brushRecorded_ = true;
    recBrush_ = Brush;
}

void PageCanvas::TextOut(int x, int y, std::string_view text) { ExtTextOut(x, y, text, {}); }

void PageCanvas::ExtTextOut(int x, int y, std::string_view text, std::span<const int> advances) {
    syncFont();
    TextItem t;
    t.x = x;
    t.y = y;
    t.chars = utf8ToUtf32(text);
    int em = Font.emHeight();
    FacePtr face = fonts::face(Font.Name, Font.Style.bold, Font.Style.italic);
    FacePtr fb;
    bool fbLooked = false;
    t.advances.resize(t.chars.size());
    long long width = 0;
    // The first advances.size() characters take the given advances and any further ones are
    // measured, so a short advances list still gives every character a width.
    for (std::size_t i = 0; i < t.chars.size(); ++i) {
        int a;
        if (i < advances.size()) {
            a = advances[i];
        } else {
            // The fallback is fetched only at the first character the face lacks that is also not
            // encodable; until then charAdvance gets a null fallback.
            if (!fbLooked && face && !face->glyph(t.chars[i]) && win1252Code(t.chars[i]) < 0) {
                fb = fonts::fallback(Font.Style.bold, Font.Style.italic);
                fbLooked = true;
            }
            a = charAdvance(face.get(), fb.get(), t.chars[i], em);
        }
        t.advances[i] = a;
        width += a;
    }
    t.boxWidth = static_cast<int>(width);
    bool empty = t.chars.empty();
    // Empty text records no Text entry, but the Move below is still recorded.
    if (!empty) {
        rec_->texts.push_back(std::move(t));
        rec_->entries.push_back({Entry::Kind::Text, static_cast<int>(rec_->texts.size() - 1)});
    }
    // The measured width, not the given advances, moves the position.
    int measured = advances.empty() ? static_cast<int>(width) : TextWidth(text);
    posX_ = x + measured;
    posY_ = y;
    rec_->entries.push_back({Entry::Kind::Move, posX_, posY_});
}

void PageCanvas::MoveTo(int x, int y) {
    posX_ = x;
    posY_ = y;
    rec_->entries.push_back({Entry::Kind::Move, x, y});
}

void PageCanvas::LineTo(int x, int y) {
    syncPen();
    posX_ = x;
    posY_ = y;
    rec_->entries.push_back({Entry::Kind::Line, x, y});
}

void PageCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    syncPen();
    syncBrush();
    rec_->entries.push_back({Entry::Kind::Rect, x1, y1, x2, y2});
}

// Measures the same way ExtTextOut does without given advances, so both give the same width for
// the same text and font.
int PageCanvas::TextWidth(std::string_view text) {
    int em = Font.emHeight();
    FacePtr face = fonts::face(Font.Name, Font.Style.bold, Font.Style.italic);
    FacePtr fb;
    bool fbLooked = false;
    long long width = 0;
    for (char32_t c : utf8ToUtf32(text)) {
        if (!fbLooked && face && !face->glyph(c) && win1252Code(c) < 0) {
            fb = fonts::fallback(Font.Style.bold, Font.Style.italic);
            fbLooked = true;
        }
        width += charAdvance(face.get(), fb.get(), c, em);
    }
    return static_cast<int>(width);
}

int PageCanvas::TextAscent() {
    FacePtr face = fonts::face(Font.Name, Font.Style.bold, Font.Style.italic);
    int em = Font.emHeight();
    return face ? face->scale(face->winAscent(), em) : roundedThousandths(905, em);
}

// The text is ignored: the height is the face's ascent plus descent scaled to the em, or 905 + 212
// thousandths without a face.
int PageCanvas::TextHeight(std::string_view) {
    FacePtr face = fonts::face(Font.Name, Font.Style.bold, Font.Style.italic);
    int em = Font.emHeight();
    if (!face) return roundedThousandths(905 + 212, em);
    return face->scale(face->winAscent(), em) + face->scale(face->winDescent(), em);
}

}  // namespace th::pdf
