/*
 * Loads TrueType files into FontFace objects that keep the file's bytes and the metrics, character
 * map and style flags parsed from its tables, and cuts subsets of them with HarfBuzz. The fonts
 * functions find faces for family names through fontconfig, caching each request and each file,
 * null results included, in maps guarded by one mutex. A family is served by an installed face of
 * that name or its equal, then the fallback family, then a fixed family name, then any substitute;
 * the fallback family is searched once among the listed TrueType families.
 */
#include "pdf/fontface.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "common/bytes.h"
#include "common/error.h"

namespace th::pdf {

namespace {

// ---- RAII over the C libraries ------------------------------------------

struct FtLibrary {
    // Created once as a static in FontFace::load; lib stays null when FreeType fails to start, and
    // every load then throws.
    FT_Library lib = nullptr;
    FtLibrary() {
        if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
    }
    ~FtLibrary() {
        if (lib) FT_Done_FreeType(lib);
    }
};

struct FtFaceDeleter {
    void operator()(FT_FaceRec_* f) const { FT_Done_Face(f); }
};
using FtFaceHandle = std::unique_ptr<FT_FaceRec_, FtFaceDeleter>;

struct FcPatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using FcPatternHandle = std::unique_ptr<FcPattern, FcPatternDeleter>;

struct FcFontSetDeleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
using FcFontSetHandle = std::unique_ptr<FcFontSet, FcFontSetDeleter>;

struct FcObjectSetDeleter {
    void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};

struct HbBlobDeleter {
    void operator()(hb_blob_t* b) const { hb_blob_destroy(b); }
};
struct HbFaceDeleter {
    void operator()(hb_face_t* f) const { hb_face_destroy(f); }
};
struct HbInputDeleter {
    void operator()(hb_subset_input_t* i) const { hb_subset_input_destroy(i); }
};

// ---- reading ---------------------------------------------------------------

std::vector<unsigned char> readWholeFile(const std::string& path) {
    // Reads in 64 KiB pieces until a short read; ferror afterwards tells a read error from the end
    // of the file.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw systemError(errno, path);
    std::vector<unsigned char> bytes;
    unsigned char buf[65536];
    for (;;) {
        std::size_t n = std::fread(buf, 1, sizeof buf, f);
        bytes.insert(bytes.end(), buf, buf + n);
        if (n < sizeof buf) break;
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) throw Error(ErrorCode::Io, "font.read", path);
    return bytes;
}

std::vector<std::uint8_t> sfntTable(FT_Face face, FT_ULong tag) {
    FT_ULong length = 0;
    // The first call asks only for the length; a missing or empty table gives an empty vector,
    // which callers test.
    if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0 || length == 0) return {};
    std::vector<std::uint8_t> t(length);
    if (FT_Load_Sfnt_Table(face, tag, 0, t.data(), &length) != 0) return {};
    return t;
}

std::int16_t bes16(ByteSpan b, std::size_t off) { return static_cast<std::int16_t>(be16(b, off)); }

// Character map from a format 4 subtable; pairs sorted by character, glyph
// 0 left out. Offsets that point outside the subtable give glyph 0.
std::vector<std::pair<char32_t, std::uint16_t>> readCmapFormat4(ByteSpan t) {
    std::vector<std::pair<char32_t, std::uint16_t>> map;
    if (be16(t, 0) != 4) return map;
    // The subtable's own length field is unreliable in some faces (too small
    // for a full subtable); every access below is checked against the bytes
    // of the character map table instead.
    ByteSpan s = t;
    // After the 14-byte head come end codes, a two-byte pad, start codes, deltas and range
    // offsets, each segCount words; the one bounds check on the last array covers all four.
    std::size_t segCount = be16(s, 6) / 2;
    std::size_t endPos = 14, startPos = endPos + 2 * segCount + 2;
    std::size_t deltaPos = startPos + 2 * segCount, rangePos = deltaPos + 2 * segCount;
    checkBounds(s.size(), rangePos, 2 * segCount);
    for (std::size_t i = 0; i < segCount; ++i) {
        unsigned end = be16(s, endPos + 2 * i);
        unsigned start = be16(s, startPos + 2 * i);
        unsigned delta = be16(s, deltaPos + 2 * i);
        unsigned rangeOffset = be16(s, rangePos + 2 * i);
        if (start > end) continue;
        // A segment's walk stops before 0xFFFF, so that code is never mapped.
        for (unsigned c = start; c <= end && c != 0xFFFF; ++c) {
            unsigned g;
            if (rangeOffset == 0) {
                g = (c + delta) & 0xFFFF;
            } else {
                // A range offset counts from its own word: with rangeOffset 8 and c two past
                // start, the glyph is read 12 bytes past segment i's range offset word.
                std::size_t at = rangePos + 2 * i + rangeOffset + 2 * (c - start);
                if (at + 2 > s.size()) continue;
                g = be16(s, at);
                // The delta is added modulo 65536, and a glyph 0 read from the array stays 0.
                if (g != 0) g = (g + delta) & 0xFFFF;
            }
            if (g != 0) map.emplace_back(static_cast<char32_t>(c), static_cast<std::uint16_t>(g));
        }
    }
    // Stable sort then unique keeps, for a character covered by overlapping segments, the glyph of
    // the earlier segment.
    std::stable_sort(map.begin(), map.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    map.erase(std::unique(map.begin(), map.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              map.end());
    return map;
}

}  // namespace

std::shared_ptr<const FontFace> FontFace::load(const std::string& file, int index,
                                                std::string family) {
    static FtLibrary ft;
    if (!ft.lib) throw Error(ErrorCode::Unsupported, "font.freetype");

    std::shared_ptr<FontFace> f(new FontFace);
    f->file_ = file;
    f->index_ = index;
    f->family_ = std::move(family);
    // bytes_ stays in the face: FreeType reads the memory face from it, and the HarfBuzz blob in
    // subset() points into it.
    f->bytes_ = readWholeFile(file);

    FT_Face raw = nullptr;
    if (FT_New_Memory_Face(ft.lib, f->bytes_.data(), static_cast<FT_Long>(f->bytes_.size()), index,
                           &raw) != 0)
        throw Error(ErrorCode::Format, "font.not-a-font", file);
    FtFaceHandle face(raw);
    if (!FT_IS_SFNT(raw)) throw Error(ErrorCode::Format, "font.not-truetype", file);

    auto head = sfntTable(raw, TTAG_head);
    auto hhea = sfntTable(raw, TTAG_hhea);
    auto hmtx = sfntTable(raw, TTAG_hmtx);
    auto cmap = sfntTable(raw, TTAG_cmap);
    auto os2 = sfntTable(raw, TTAG_OS2);
    auto post = sfntTable(raw, TTAG_post);
    if (head.empty() || hhea.empty() || hmtx.empty() || cmap.empty() ||
        sfntTable(raw, TTAG_glyf).empty())
        throw Error(ErrorCode::Format, "font.missing-table", file);

    try {
        ByteSpan h(head);
        f->unitsPerEm_ = be16(h, 18);
        // Fewer than 16 units per em is refused; scale() divides by this value.
        if (f->unitsPerEm_ < 16) throw Error(ErrorCode::Format, "font.units-per-em", file);
        for (int i = 0; i < 4; ++i) f->bbox_[i] = bes16(h, 36 + 2 * static_cast<std::size_t>(i));

        ByteSpan hh(hhea);
        std::size_t numMetrics = be16(hh, 34);
        ByteSpan hm(hmtx);
        // The count is clamped to the four-byte entries hmtx actually holds, so a header claiming
        // more cannot read past the table.
        numMetrics = std::min(numMetrics, hm.size() / 4);
        if (numMetrics == 0) throw Error(ErrorCode::Format, "font.no-metrics", file);
        f->advances_.resize(numMetrics);
        for (std::size_t i = 0; i < numMetrics; ++i) f->advances_[i] = be16(hm, 4 * i);

        // Without a full OS/2 table the ascent and descent come from hhea, the descender negated
        // to a positive depth, and embeddable_ keeps its initial value.
        if (os2.size() >= 78) {
            ByteSpan o(os2);
            f->winAscent_ = be16(o, 74);
            f->winDescent_ = be16(o, 76);
            unsigned fsType = be16(o, 8);
            // Embedding is refused when the bits 0x000E hold exactly 0x0002 or bit 0x0200 is set.
            f->embeddable_ = (fsType & 0x000E) != 0x0002 && (fsType & 0x0200) == 0;
        } else {
            f->winAscent_ = bes16(hh, 4);
            f->winDescent_ = -bes16(hh, 6);
        }
        if (post.size() >= 16) {
            ByteSpan p(post);
            // A 16.16 fixed value: 0xFFF40000 gives -12.0.
            f->italicAngle_ = static_cast<std::int32_t>(be32(p, 4)) / 65536.0;
            f->fixedPitch_ = be32(p, 12) != 0;
        }

        ByteSpan c(cmap);
        std::size_t numTables = be16(c, 2);
        std::size_t unicodeAt = 0, symbolAt = 0;
        // Only platform 3 subtables of format 4 that start inside the table count; the first of
        // encoding 1 is preferred, and the first of encoding 0 is used only without one and marks
        // the face as a symbol face.
        for (std::size_t i = 0; i < numTables; ++i) {
            std::size_t rec = 4 + 8 * i;
            unsigned platform = be16(c, rec), encoding = be16(c, rec + 2);
            std::size_t off = be32(c, rec + 4);
            if (platform != 3 || off + 2 > c.size() || be16(c, off) != 4) continue;
            if (encoding == 1 && !unicodeAt) unicodeAt = off;
            if (encoding == 0 && !symbolAt) symbolAt = off;
        }
        if (unicodeAt) {
            f->cmap_ = readCmapFormat4(c.subspan(unicodeAt));
        } else if (symbolAt) {
            f->symbol_ = true;
            f->cmap_ = readCmapFormat4(c.subspan(symbolAt));
        }
    } catch (const Error& e) {
        if (e.key().starts_with("font.")) throw;
        // A table shorter than its own fields say: the bounds check names
        // the offset in the table.
        throw Error(ErrorCode::Format, "font.damaged", file, e.offset()).withValue(e.key());
    }

    if (const char* ps = FT_Get_Postscript_Name(raw)) f->psName_ = ps;
    // Without a PostScript name, the family's printable ASCII characters other than space are
    // used.
    if (f->psName_.empty())
        for (char ch : f->family_)
            if (ch > 32 && ch < 127) f->psName_.push_back(ch);
    return f;
}

// Binary search over cmap_, which readCmapFormat4 left sorted and free of duplicates; a symbol
// face retries a c below 0x100 once at 0xF000 + c, and that retry cannot recurse again.
std::uint16_t FontFace::glyph(char32_t c) const {
    auto it = std::lower_bound(cmap_.begin(), cmap_.end(), c,
                               [](const auto& e, char32_t v) { return e.first < v; });
    if (it != cmap_.end() && it->first == c) return it->second;
    // Symbol faces put their characters at U+F000 + code.
    if (symbol_ && c < 0x100) return glyph(0xF000 + c);
    return 0;
}

int FontFace::advance(std::uint16_t gid) const {
    // A fixed-pitch face gives its first advance to every glyph; glyphs past the metrics take the
    // last advance.
    if (fixedPitch_) return advances_.front();
    return gid < advances_.size() ? advances_[gid] : advances_.back();
}

int FontFace::scale(int fontUnits, int em) const {
    long long num = static_cast<long long>(fontUnits) * em;
    long long d = unitsPerEm_;
    // Rounds half away from zero: 1229 units at em 12 with 2048 units per em is (29496 + 2048) /
    // 4096 = 7, and -1229 gives -7.
    return static_cast<int>(num >= 0 ? (2 * num + d) / (2 * d) : -((-2 * num + d) / (2 * d)));
}

int FontFace::width1000(std::uint16_t gid) const { return scale(advance(gid), 1000); }

int FontFace::advanceAt(std::uint16_t gid, int em) const { return scale(advance(gid), em); }

std::string FontFace::subset(const std::set<char32_t>& unicodes,
                             const std::set<std::uint16_t>& glyphs) const {
    // The preprocessed face is built once per FontFace, also across threads, and reused by every
    // later subset; the blob reads bytes_ without a copy.
    std::call_once(subsetSourceOnce_, [this] {
        std::unique_ptr<hb_blob_t, HbBlobDeleter> blob(
            hb_blob_create(reinterpret_cast<const char*>(bytes_.data()),
                           static_cast<unsigned>(bytes_.size()), HB_MEMORY_MODE_READONLY, nullptr,
                           nullptr));
        std::unique_ptr<hb_face_t, HbFaceDeleter> face(
            hb_face_create(blob.get(), static_cast<unsigned>(index_)));
        // The same subsets, faster from the second one on.
        subsetSource_ = std::shared_ptr<void>(hb_subset_preprocess(face.get()),
                                              [](void* f) { hb_face_destroy(static_cast<hb_face_t*>(f)); });
    });
    auto* face = static_cast<hb_face_t*>(subsetSource_.get());
    std::unique_ptr<hb_subset_input_t, HbInputDeleter> input(hb_subset_input_create_or_fail());
    // Every HarfBuzz failure returns an empty string, so an empty result means no subset was made.
    if (!input) return {};
    hb_set_t* u = hb_subset_input_unicode_set(input.get());
    for (char32_t c : unicodes) hb_set_add(u, c);
    hb_set_t* g = hb_subset_input_glyph_set(input.get());
    for (std::uint16_t gid : glyphs) hb_set_add(g, gid);
    // Layout tables are of no use to a PDF reader.
    hb_set_t* drop = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const char* tag : {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH", "kern", "DSIG"})
        hb_set_add(drop, hb_tag_from_string(tag, 4));
    // Glyph ids keep their numbers in the subset, so ids already chosen for text stay valid.
    hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS);
    std::unique_ptr<hb_face_t, HbFaceDeleter> out(hb_subset_or_fail(face, input.get()));
    if (!out) return {};
    std::unique_ptr<hb_blob_t, HbBlobDeleter> outBlob(hb_face_reference_blob(out.get()));
    unsigned len = 0;
    const char* data = hb_blob_get_data(outBlob.get(), &len);
    if (!data || len == 0) return {};
    return std::string(data, len);
}

// ---- the system's faces ----------------------------------------------------

namespace fonts {

namespace {

// Guards every map and the fallback state below; the public functions take it, and the Locked
// helpers expect it held.
std::mutex gMutex;
std::map<std::string, FacePtr> gByRequest;                 // family|bold|italic
std::map<std::pair<std::string, int>, FacePtr> gByFile;    // file, index
bool gFallbackSearched = false;
std::string gFallbackFamily;

FcConfig* config() {
    static FcConfig* cfg = FcInitLoadConfigAndFonts();
    return cfg;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A file that fails to load is cached as null too, so it is not read again.
FacePtr loadCached(const std::string& file, int index, const std::string& family) {
    auto key = std::make_pair(file, index);
    auto it = gByFile.find(key);
    if (it != gByFile.end()) return it->second;
    FacePtr f;
    try {
        f = FontFace::load(file, index, family);
    } catch (const Error&) {
        f = nullptr;
    }
    gByFile[key] = f;
    return f;
}

// fontconfig's best TrueType match for the family. With `installedOnly`
// the match must be the family itself or a face that fontconfig binds to
// the name as its equal (the metric-compatible faces it offers for
// "Arial"), not one of the general substitutes it would offer for any name.
FacePtr matchLocked(const std::string& family, bool bold, bool italic, bool installedOnly) {
    FcConfig* cfg = config();
    if (!cfg) return nullptr;
    FcPatternHandle pat(FcPatternCreate());
    FcPatternAddString(pat.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pat.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pat.get(), FC_SCALABLE, FcTrue);
    // After substitution, the family names bound other than weakly count as the name's equals; the
    // weakly bound ones are the general substitutes.
    FcConfigSubstitute(cfg, pat.get(), FcMatchPattern);
    FcDefaultSubstitute(pat.get());
    std::vector<std::string> equals;  // lower case
    FcValue v;
    FcValueBinding binding;
    for (int k = 0;
         FcPatternGetWithBinding(pat.get(), FC_FAMILY, k, &v, &binding) == FcResultMatch; ++k)
        if (v.type == FcTypeString && binding != FcValueBindingWeak)
            equals.push_back(lower(reinterpret_cast<const char*>(v.u.s)));
    auto isEqual = [&equals](FcPattern* p) {
        FcChar8* fam = nullptr;
        for (int k = 0; FcPatternGetString(p, FC_FAMILY, k, &fam) == FcResultMatch; ++k)
            if (std::find(equals.begin(), equals.end(), lower(reinterpret_cast<char*>(fam))) !=
                equals.end())
                return true;
        return false;
    };
    FcResult result = FcResultNoMatch;
    // Faces come best match first; the first TrueType face that passes the equal test, has a file
    // and a family, and loads is returned.
    FcFontSetHandle set(FcFontSort(cfg, pat.get(), FcTrue, nullptr, &result));
    if (!set) return nullptr;
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* p = set->fonts[i];
        FcChar8* format = nullptr;
        FcChar8* file = nullptr;
        FcChar8* fam = nullptr;
        int index = 0;
        if (FcPatternGetString(p, FC_FONTFORMAT, 0, &format) != FcResultMatch ||
            std::string(reinterpret_cast<char*>(format)) != "TrueType")
            continue;
        if (installedOnly && !isEqual(p)) continue;
        if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch) continue;
        if (FcPatternGetString(p, FC_FAMILY, 0, &fam) != FcResultMatch) continue;
        FcPatternGetInteger(p, FC_INDEX, 0, &index);
        if (FacePtr f = loadCached(reinterpret_cast<char*>(file), index,
                                   reinterpret_cast<char*>(fam)))
            return f;
    }
    return nullptr;
}

const std::string& fallbackFamilyLocked() {
    // Searched once: the one family name compared literally below wins at once, otherwise the
    // first, ignoring case, of the families whose name contains unicode; empty when there is none.
    if (gFallbackSearched) return gFallbackFamily;
    gFallbackSearched = true;
    FcConfig* cfg = config();
    if (!cfg) return gFallbackFamily;
    FcPatternHandle pat(FcPatternCreate());
    std::unique_ptr<FcObjectSet, FcObjectSetDeleter> os(
        FcObjectSetBuild(FC_FAMILY, FC_FONTFORMAT, nullptr));
    FcFontSetHandle set(FcFontList(cfg, pat.get(), os.get()));
    if (!set) return gFallbackFamily;
    std::vector<std::string> candidates;
    for (int i = 0; i < set->nfont; ++i) {
        FcChar8* format = nullptr;
        FcChar8* fam = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FONTFORMAT, 0, &format) != FcResultMatch ||
            std::string(reinterpret_cast<char*>(format)) != "TrueType")
            continue;
        for (int k = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, k, &fam) == FcResultMatch;
             ++k) {
            std::string name(reinterpret_cast<char*>(fam));
            if (lower(name) == "arial unicode ms") {
                gFallbackFamily = name;
                return gFallbackFamily;
            }
            if (lower(name).find("unicode") != std::string::npos) candidates.push_back(name);
        }
    }
    if (!candidates.empty())
        gFallbackFamily = *std::min_element(
            candidates.begin(), candidates.end(),
            [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
    return gFallbackFamily;
}

// The face that serves the family, looked up once per name and style: an
// installed face of that family (or its equal), or with `anySubstitute`
// whatever face fontconfig offers in its place.
FacePtr exactLocked(const std::string& family, bool bold, bool italic, bool anySubstitute = false) {
    // For family Sans: bold, not italic gives sans|b; not bold, italic gives sans|i, and with
    // anySubstitute sans|i|any.
    std::string key = lower(family) + (bold ? "|b" : "|") + (italic ? "i" : "") +
                      (anySubstitute ? "|any" : "");
    auto it = gByRequest.find(key);
    if (it != gByRequest.end()) return it->second;
    FacePtr f = matchLocked(family, bold, italic, !anySubstitute);
    // Null results are cached as well, so a missing family costs one fontconfig query per name and
    // style.
    gByRequest[key] = f;
    return f;
}

}  // namespace

// The steps are tried in order and the first face found wins; the last step can still give null
// when fontconfig offers no loadable TrueType face.
FacePtr face(const std::string& family, bool bold, bool italic) {
    std::lock_guard lock(gMutex);
    if (FacePtr f = exactLocked(family, bold, italic)) return f;
    const std::string& fb = fallbackFamilyLocked();
    if (!fb.empty())
        if (FacePtr f = exactLocked(fb, bold, italic)) return f;
    if (FacePtr f = exactLocked("Arial", bold, italic)) return f;
    // Without any of these a page would lose its texts: the system's own
    // substitute for the name is better than nothing.
    return exactLocked(family, bold, italic, true);
}

FacePtr fallback(bool bold, bool italic) {
    std::lock_guard lock(gMutex);
    const std::string& fb = fallbackFamilyLocked();
    // Null when no fallback family was found, and also when that family has no loadable face in
    // this style.
    if (fb.empty()) return nullptr;
    return exactLocked(fb, bold, italic);
}

void setFallbackFamily(const std::string& family) {
    std::lock_guard lock(gMutex);
    gFallbackFamily = family;
    // A non-empty family ends the search; an empty one lets the next request search again. Faces
    // already cached per request are kept.
    gFallbackSearched = !family.empty();
}

}  // namespace fonts

}  // namespace th::pdf
