/*
 * Builds the font resources of one PDF page: each font key gets a simple TrueType font with
 * WinAnsi encoding and a font descriptor, and on request a Type0 composite partner that shares
 * that descriptor, both entered in the page's Resources/Font dictionary. While drawing, callers
 * record the 8-bit codes a simple resource shows (its codes bits) and the (character, glyph) pairs
 * a composite shows (markUsed). finalPrepare runs once after all drawing: it writes Widths, the
 * CID fonts and the ToUnicode CMaps, then, when embedding, subsets each face once and renames its
 * fonts with a subset tag.
 */
#include "pdf/fontresources.h"

#include <algorithm>
#include <set>

#include "pdf/recording.h"

namespace th::pdf {

namespace {

// The family name without blanks and control or non-ASCII characters, with
// the style appended; a family with non-ASCII characters gives the face's
// PostScript name instead.
std::string baseFontName(const FontFace& f, bool bold, bool italic) {
    // Any byte above 126, such as each byte of a UTF-8 non-ASCII letter, means the family cannot
    // be reduced to ASCII, so the PostScript name is used whole.
    for (char ch : f.family())
        if (static_cast<unsigned char>(ch) > 126) return f.postScriptName();
    std::string n;
    for (char ch : f.family())
        if (ch > 32 && ch < 127) n.push_back(ch);
    if (bold && italic) n += ",BoldItalic";
    else if (bold) n += ",Bold";
    else if (italic) n += ",Italic";
    return n;
}

// Six capital letters that tell one subset of a face from another, the
// same for the same glyphs in every run.
std::string subsetTag(const std::string& psName, const std::set<std::uint16_t>& glyphs) {
    // FNV-1a over the PostScript name and then each glyph, high byte first; the set iterates in
    // ascending order, so the same glyphs always give the same tag.
    std::uint64_t h = 1469598103934665603ULL;
    auto mix = [&h](std::uint8_t b) {
        h ^= b;
        h *= 1099511628211ULL;
    };
    for (char ch : psName) mix(static_cast<std::uint8_t>(ch));
    for (std::uint16_t g : glyphs) {
        mix(static_cast<std::uint8_t>(g >> 8));
        mix(static_cast<std::uint8_t>(g));
    }
    std::string tag;
    // Reads six base-26 digits from the low end of the hash, each turned into a letter 'A' +
    // digit.
    for (int i = 0; i < 6; ++i) {
        tag.push_back(static_cast<char>('A' + h % 26));
        h /= 26;
    }
    return tag;
}

void replaceName(Dict& d, std::string_view key, const std::string& value) {
    // Only an existing key is overwritten; a dictionary without the key is left unchanged.
    if (Value* v = d.find(key)) *v = Value(name(value));
}

}  // namespace

FontResources::FontResources(ObjectTable& table, int page, bool embed)
    : table_(table), page_(page), embed_(embed) {}

int FontResources::simple(const FontKey& key) {
    // Results are cached per key, failures included as -1, so a missing face is looked up only
    // once; the index returned also picks the resource name.
    auto it = byKey_.find(key);
    if (it != byKey_.end()) return it->second;
    FacePtr face = fonts::face(key.face, key.bold, key.italic);
    if (!face) {
        byKey_[key] = -1;
        return -1;
    }
    int idx = static_cast<int>(list_.size());
    Resource r;
    r.key = key;
    r.face = face;
    r.baseName = baseFontName(*face, key.bold, key.italic);

    // The font dictionary, then its descriptor.
    r.object = table_.reserve();
    r.descriptor = table_.reserve();
    Dict d;
    d.set("Type", name("Font"));
    d.set("BaseFont", name(r.baseName));
    d.set("Subtype", name("TrueType"));
    d.set("Encoding", name("WinAnsiEncoding"));
    d.set("FontDescriptor", ref(r.descriptor));
    d.set("Name", name(resourceName(idx)));
    table_.set(r.object, std::move(d));

    Dict fd;
    fd.set("Type", name("FontDescriptor"));
    fd.set("FontName", name(r.baseName));
    // Scales to thousandths of the em, e.g. winAscent 1854 at 2048 units per em gives 905;
    // winDescent is a distance below the baseline, hence the minus sign.
    fd.set("Ascent", face->scale(face->winAscent(), 1000));
    fd.set("Descent", -face->scale(face->winDescent(), 1000));
    fd.set("CapHeight", 666);
    fd.set("ItalicAngle", face->italicAngle());
    fd.set("StemV", 87);
    // 4 is the Symbolic flag and 32 the Nonsymbolic flag of the PDF font descriptor.
    fd.set("Flags", key.charset == kSymbolCharset ? 4 : 32);
    Array box;
    for (int i = 0; i < 4; ++i) box.emplace_back(face->scale(face->bbox()[i], 1000));
    fd.set("FontBBox", std::move(box));
    table_.set(r.descriptor, std::move(fd));

    // The page dictionary must already hold Resources with a Font dictionary, since each lookup is
    // dereferenced directly.
    table_.dict(page_).find("Resources")->dict()->find("Font")->dict()->set(resourceName(idx),
                                                                            ref(r.object));
    list_.push_back(std::move(r));
    byKey_[key] = idx;
    return idx;
}

int FontResources::composite(int simpleRes) {
    // The reference into list_ is used only before the push_back below, and s.partner is set
    // before it, because the push can move the elements.
    Resource& s = list_[static_cast<std::size_t>(simpleRes)];
    if (s.partner >= 0) return s.partner;
    int idx = static_cast<int>(list_.size());
    Resource r;
    r.isComposite = true;
    r.key = s.key;
    r.face = s.face;
    r.baseName = s.baseName;
    // The composite shares the simple font's descriptor, so embedding sets FontFile2 on it once
    // for both.
    r.descriptor = s.descriptor;
    r.partner = simpleRes;
    Dict d;
    d.set("Type", name("Font"));
    d.set("BaseFont", name(r.baseName));
    d.set("Subtype", name("Type0"));
    d.set("Encoding", name("Identity-H"));
    d.set("Name", name(resourceName(idx)));
    r.object = table_.add(std::move(d));
    s.partner = idx;
    table_.dict(page_).find("Resources")->dict()->find("Font")->dict()->set(resourceName(idx),
                                                                            ref(r.object));
    list_.push_back(std::move(r));
    return idx;
}

void FontResources::markUsed(int compositeRes, char32_t c, std::uint16_t gid) {
    // Glyph 0 is never recorded, so it enters neither the W array, the ToUnicode CMap nor the
    // subset.
    if (gid == 0) return;
    list_[static_cast<std::size_t>(compositeRes)].used.emplace(c, gid);
}

std::string FontResources::toUnicode(int compositeRes) const {
    const Resource& r = list_[static_cast<std::size_t>(compositeRes)];
    std::string fn = resourceName(compositeRes);
    // The codespace spans the lowest to highest used glyph, e.g. glyphs 36 and 1203 give <0024>
    // <04B3>; with nothing used it spans 0000 to FFFF.
    unsigned lo = 0xFFFF, hi = 0;
    for (const auto& [c, g] : r.used) {
        lo = std::min<unsigned>(lo, g);
        hi = std::max<unsigned>(hi, g);
    }
    if (r.used.empty()) lo = 0, hi = 0xFFFF;
    std::string s =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo\n<<\n"
        "/Registry (";
    s += fn;
    s += "+0)\n/Ordering (UCS)\n/Supplement 0\n>> def\n/CMapName /";
    s += fn;
    s += "+0 def\n/CMapType 2 def\n1 begincodespacerange\n<";
    appendHex4(s, lo);
    s += "> <";
    appendHex4(s, hi);
    s += ">\nendcodespacerange\n";
    auto it = r.used.begin();
    std::size_t left = r.used.size();
    while (left > 0) {
        // Entries go out in bfchar blocks of at most 99, e.g. 250 pairs as 99, 99 and 52.
        std::size_t n = std::min<std::size_t>(left, 99);
        appendInt(s, static_cast<long long>(n));
        s += " beginbfchar\n";
        for (std::size_t k = 0; k < n; ++k, ++it) {
            s.push_back('<');
            // Under Identity-H the glyph index is the CID, so each entry maps a glyph to its
            // character.
            appendHex4(s, it->second);
            s += "> <";
            appendHex4(s, static_cast<unsigned>(it->first));
            s += ">\n";
        }
        s += "endbfchar\n";
        left -= n;
    }
    s += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";
    return s;
}

void FontResources::finalPrepare() {
    for (std::size_t i = 0; i < list_.size(); ++i) {
        Resource& r = list_[i];
        const FontFace& f = *r.face;
        if (!r.isComposite) {
            int first = -1, last = -1;
            // Codes below 32 are never written; a simple resource with no drawn code gets no
            // FirstChar, LastChar or Widths.
            for (int code = 32; code < 256; ++code) {
                if (!r.codes.test(static_cast<std::size_t>(code))) continue;
                if (first < 0) first = code;
                last = code;
            }
            if (first < 0) continue;
            std::string widths = "[";
            for (int code = first; code <= last; ++code) {
                // Codes between the first and last that were not drawn get width 0, e.g. codes 65
                // and 67 give [w(A) 0 w(C)] with FirstChar 65.
                int w = r.codes.test(static_cast<std::size_t>(code))
                            ? f.width1000(f.glyph(win1252Char(static_cast<std::uint8_t>(code))))
                            : 0;
                appendInt(widths, w);
                widths.push_back(' ');
            }
            widths.push_back(']');
            Dict& d = table_.dict(r.object);
            d.set("FirstChar", first);
            d.set("LastChar", last);
            d.set("Widths", Raw{std::move(widths)});
            continue;
        }
        Dict cid;
        cid.set("Type", name("Font"));
        cid.set("Subtype", name("CIDFontType2"));
        cid.set("BaseFont", name(r.baseName));
        Dict info;
        info.set("Supplement", 0);
        info.set("Ordering", TextString{"Identity"});
        info.set("Registry", TextString{"Adobe"});
        cid.set("CIDSystemInfo", std::move(info));
        // The space's width is the default; fixed-pitch faces get no W array, since advance gives
        // every glyph the first advance there.
        cid.set("DW", f.width1000(f.glyph(U' ')));
        if (!f.fixedPitch()) {
            std::string w = "[";
            // Each used glyph gets its own "gid [width]" entry, in the order of the used pairs.
            for (const auto& [c, g] : r.used) {
                appendInt(w, g);
                w.push_back('[');
                appendInt(w, f.width1000(g));
                w.push_back(']');
            }
            w.push_back(']');
            cid.set("W", Raw{std::move(w)});
        }
        cid.set("FontDescriptor", ref(r.descriptor));
        int cidObj = table_.add(std::move(cid));
        Dict tuDict;
        int tuObj = table_.addStream(std::move(tuDict), toUnicode(static_cast<int>(i)));
        Dict& d = table_.dict(r.object);
        d.set("DescendantFonts", Array{Value(ref(cidObj))});
        d.set("ToUnicode", ref(tuObj));
        // Kept so that embedFaces, which runs after this loop, can rename the CID font too.
        r.cidObject = cidObj;
    }
    if (embed_) embedFaces();
}

void FontResources::embedFaces() {
    // Each face is listed once, in the order of first use, so it is subset only once for all its
    // resources.
    std::vector<const FontFace*> faces;
    for (const Resource& r : list_)
        if (std::find(faces.begin(), faces.end(), r.face.get()) == faces.end())
            faces.push_back(r.face.get());
    for (const FontFace* f : faces) {
        // A face whose licence forbids embedding keeps its plain names and gets no FontFile2.
        if (!f->embeddable()) continue;
        std::set<char32_t> unicodes;
        std::set<std::uint16_t> glyphs;
        for (const Resource& r : list_) {
            if (r.face.get() != f) continue;
            for (int code = 0; code < 256; ++code) {
                if (!r.codes.test(static_cast<std::size_t>(code))) continue;
                char32_t c = win1252Char(static_cast<std::uint8_t>(code));
                // A code with no WinAnsi character (win1252Char gives 0) adds nothing to the
                // subset.
                if (c == 0) continue;
                unicodes.insert(c);
                glyphs.insert(f->glyph(c));
            }
            for (const auto& [c, g] : r.used) {
                unicodes.insert(c);
                glyphs.insert(g);
            }
        }
        std::string data = f->subset(unicodes, glyphs);
        // When subsetting fails, every font of this face stays unembedded under its plain name.
        if (data.empty()) continue;
        Dict sd;
        sd.set("Length1", static_cast<long long>(data.size()));
        int fileObj = table_.addStream(std::move(sd), std::move(data));
        // The tag, a plus sign and the PostScript name, e.g. ABCDEF+LiberationSans-Bold.
        std::string newName = subsetTag(f->postScriptName(), glyphs) + "+" + f->postScriptName();
        for (const Resource& r : list_) {
            if (r.face.get() != f) continue;
            replaceName(table_.dict(r.object), "BaseFont", newName);
            if (r.isComposite) {
                if (r.cidObject) replaceName(table_.dict(r.cidObject), "BaseFont", newName);
            } else {
                Dict& fd = table_.dict(r.descriptor);
                replaceName(fd, "FontName", newName);
                fd.set("FontFile2", ref(fileObj));
            }
        }
    }
}

}  // namespace th::pdf
