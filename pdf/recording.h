#pragma once
// What a page canvas records while the reports draw, and the text helpers
// shared by the canvas and the renderer.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/fontface.h"
#include "pdf/pdfdocument.h"

namespace th::pdf {

struct FontSpec {
    std::string name;
    int height = 0;  // negative: the em height is |height| canvas units
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    std::uint8_t charset = kDefaultCharset;
};

struct TextItem {
    int x = 0;
    int y = 0;
    std::u32string chars;
    std::vector<int> advances;  // canvas units, one per character
    int boxWidth = 0;           // width of the output's bounding box
};

struct Entry {
    enum class Kind : std::uint8_t { Font, TextColor, Pen, Brush, Move, Line, Rect, Text };
    Kind kind;
    // Font: a = index into fonts. TextColor: a = colour. Pen: a = style,
    // b = width, c = colour. Brush: a = style, b = colour. Move, Line: a, b
    // = x, y. Rect: a, b, c, d = x1, y1, x2, y2. Text: a = index into texts.
    int a = 0, b = 0, c = 0, d = 0;
};

struct Recording {
    std::vector<Entry> entries;
    std::vector<FontSpec> fonts;
    std::vector<TextItem> texts;
};

// The Windows-1252 byte of a character, or -1 when the set has none.
int win1252Code(char32_t c);
// The character of a Windows-1252 byte (0 for the five unassigned ones).
char32_t win1252Char(std::uint8_t code);

// The advance of one character at em height `em`, in canvas units: the
// face's glyph (glyph 0 for a Windows-1252 character the face lacks),
// else the fallback face's, else 600 thousandths of the em.
int charAdvance(const FontFace* face, const FontFace* fallbackFace, char32_t c, int em);

}  // namespace th::pdf
