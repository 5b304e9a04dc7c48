#pragma once
// The font resources of a document being saved: for each key (face name,
// bold, italic, underline, strike-out, character set) a simple TrueType font
// for Windows-1252 text and, once a character outside that set is shown, a
// composite Identity-H font of the same face. Resources are named F0, F1, ...
// in the order they are made and entered in the page's /Font dictionary.
#include <bitset>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "pdf/fontface.h"
#include "pdf/pdfobjects.h"

namespace th::pdf {

struct FontKey {
    std::string face;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    std::uint8_t charset = 1;
    friend auto operator<=>(const FontKey&, const FontKey&) = default;
};

class FontResources {
public:
    // `page` is the number of the page object whose /Resources /Font
    // dictionary receives the resources.
    FontResources(ObjectTable& table, int page, bool embed);

    // The simple resource of the key, made on first use; -1 when the system
    // has no face at all for it.
    int simple(const FontKey& key);
    // The composite resource that belongs to a simple one, made on first use.
    int composite(int simpleRes);

    const FontFace& face(int res) const { return *list_[static_cast<std::size_t>(res)].face; }
    const FontKey& key(int res) const { return list_[static_cast<std::size_t>(res)].key; }
    // "F" and the position in the font list.
    std::string resourceName(int res) const {
        std::string n(1, 'F');
        appendInt(n, res);
        return n;
    }

    // A Windows-1252 byte shown with a simple resource.
    void markCode(int simpleRes, std::uint8_t code) {
        list_[static_cast<std::size_t>(simpleRes)].codes.set(code);
    }
    // A character shown with a composite resource and its glyph index.
    void markUsed(int compositeRes, char32_t c, std::uint16_t gid);

    // Adds the entries known only when everything is shown: the widths of
    // the simple fonts, the CID fonts and ToUnicode maps of the composite
    // fonts, and, when embedding, the face subsets.
    void finalPrepare();

    // The ToUnicode map of a composite resource (exposed for tests).
    std::string toUnicode(int compositeRes) const;

private:
    struct Resource {
        bool isComposite = false;
        FontKey key;
        FacePtr face;
        std::string baseName;
        int object = 0;
        int descriptor = 0;  // of the simple font (shared by the composite one)
        int cidObject = 0;   // of a composite font, once prepared
        int partner = -1;    // simple <-> composite
        std::bitset<256> codes;
        std::map<char32_t, std::uint16_t> used;
    };

    void embedFaces();

    ObjectTable& table_;
    int page_;
    bool embed_;
    std::vector<Resource> list_;
    std::map<FontKey, int> byKey_;
};

}  // namespace th::pdf
