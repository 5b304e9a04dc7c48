#pragma once
// TrueType faces for the PDF writer: which face file serves a family name
// (fontconfig), the tables the writer needs from it (read through FreeType),
// and subsets of the face file for embedding (HarfBuzz). None of the
// third-party headers appear here.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace th::pdf {

class FontFace {
public:
    // Loads the face at `index` of a font file; throws th::Error when the
    // file is not a TrueType face with the tables we need.
    static std::shared_ptr<const FontFace> load(const std::string& file, int index,
                                                std::string family);

    // Family name of the face actually used ("Liberation Sans").
    const std::string& family() const { return family_; }
    // PostScript name of the face ("LiberationSans-Bold").
    const std::string& postScriptName() const { return psName_; }
    const std::string& file() const { return file_; }

    int unitsPerEm() const { return unitsPerEm_; }
    int winAscent() const { return winAscent_; }
    int winDescent() const { return winDescent_; }
    // head's xMin, yMin, xMax, yMax in font units.
    const int* bbox() const { return bbox_; }
    double italicAngle() const { return italicAngle_; }
    bool fixedPitch() const { return fixedPitch_; }
    // True when the face has only a symbol character map (platform 3,
    // encoding 0).
    bool symbol() const { return symbol_; }
    // False when the face's licence bits forbid embedding its outlines.
    bool embeddable() const { return embeddable_; }

    // Glyph index of a character, 0 when the face has none.
    std::uint16_t glyph(char32_t c) const;
    // Advance of a glyph in font units (the first advance for fixed pitch
    // faces, the last one for glyphs past the metrics count).
    int advance(std::uint16_t gid) const;
    // Advance in thousandths of the em, rounded.
    int width1000(std::uint16_t gid) const;
    // Advance in whole units at em height `em` (canvas units), rounded.
    int advanceAt(std::uint16_t gid, int em) const;
    // A value in font units scaled to em height `em` and rounded.
    int scale(int fontUnits, int em) const;

    // The character map as (character, glyph) pairs sorted by character.
    const std::vector<std::pair<char32_t, std::uint16_t>>& charMap() const { return cmap_; }

    // A TrueType subset of the face file that keeps the glyph indices and
    // holds the given glyphs and the character map entries of the given
    // characters. Empty when the subsetter fails.
    std::string subset(const std::set<char32_t>& unicodes,
                       const std::set<std::uint16_t>& glyphs) const;

private:
    FontFace() = default;

    std::string file_;
    int index_ = 0;
    std::vector<unsigned char> bytes_;
    std::string family_;
    std::string psName_;
    int unitsPerEm_ = 1000;
    int winAscent_ = 0;
    int winDescent_ = 0;
    int bbox_[4] = {0, 0, 0, 0};
    double italicAngle_ = 0;
    bool fixedPitch_ = false;
    bool symbol_ = false;
    bool embeddable_ = true;
    std::vector<std::pair<char32_t, std::uint16_t>> cmap_;
    std::vector<std::uint16_t> advances_;
    // The face prepared once for repeated subsetting (a HarfBuzz face),
    // made by the first subset: every report page subsets the same faces.
    mutable std::once_flag subsetSourceOnce_;
    mutable std::shared_ptr<void> subsetSource_;
};

using FacePtr = std::shared_ptr<const FontFace>;

// The faces of the system, found once per request and kept for the run.
namespace fonts {

// The face for a family name and style: the installed TrueType face of
// that family, or one that fontconfig holds for its equal (the metric-
// compatible Liberation Sans for "Arial"); the family of the face returned
// says which. When the family is not installed, the fallback face and then
// the face for "Arial" are taken, and without those fontconfig's general
// substitute for the name; nullptr only when the system has no TrueType
// face at all.
FacePtr face(const std::string& family, bool bold, bool italic);

// The face that supplies glyphs missing in another face: the installed
// family "Arial Unicode MS", else the first family, in alphabetical order
// ignoring case, whose name contains "Unicode"; nullptr when there is none.
FacePtr fallback(bool bold, bool italic);

// Makes `family` the fallback family in place of the one found among the
// installed faces; an empty name searches the installed faces again. For
// tests on machines without such a face.
void setFallbackFamily(const std::string& family);

}  // namespace fonts

}  // namespace th::pdf
