/*
 * Builds the one-page PDF file from a document and writes it. write numbers the catalog, info,
 * pages, page and content objects first, fills in their dictionaries, then renders the canvas
 * recording into the content stream while FontResources adds font objects and /Font entries to the
 * page. Only after rendering does finalPrepare complete the fonts, since it needs the characters
 * marked during rendering. The whole object table then goes to a temporary file that replaces the
 * target. save wraps write and keeps any failure in saveError_.
 */
#include "pdf/pdfdocument.h"

#include <ctime>

#include "common/atomicfile.h"
#include "pdf/filewriter.h"
#include "pdf/fontresources.h"
#include "pdf/render.h"

namespace th::pdf {

namespace {

constexpr const char* kProducer = "TH PDF writer 1.0";

// "D:YYYYMMDDHHmmSSZ" in universal time, so that the "Z" holds.
std::string pdfDate(long long t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    // gmtime_r gives universal time, so the fixed "Z" suffix is true; a four-digit year gives 17
    // characters, well inside the 32-byte buffer.
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "D:%Y%m%d%H%M%SZ", &tm);
    return buf;
}

}  // namespace

PdfDocument::PdfDocument() : creationTime_(static_cast<long long>(std::time(nullptr))) {}
PdfDocument::PdfDocument(std::string path) : PdfDocument() { path_ = std::move(path); }
PdfDocument::~PdfDocument() = default;

void PdfDocument::write(const std::string& path) const {
    if (path.empty()) throw Error(ErrorCode::Invalid, "pdf.no-path");
    // Read on every write, while creationTime_ is fixed when the document is made, so saving the
    // same document twice keeps CreationDate and moves ModDate.
    const long long modTime = static_cast<long long>(std::time(nullptr));

    // The numbers of the fixed objects first, in the order of the file;
    // the font resources get theirs as the page is rendered.
    ObjectTable t;
    // The table starts empty, so these are objects 1 to 5 (root 1, info 2, pages 3, page 4,
    // content 5).
    const int root = t.reserve();
    const int infoObj = t.reserve();
    const int pagesObj = t.reserve();
    const int pageObj = t.reserve();
    const int content = t.reserve();

    Dict catalog;
    catalog.set("Type", name("Catalog"));
    catalog.set("PageLayout", name("SinglePage"));
    catalog.set("Pages", ref(pagesObj));
    t.set(root, std::move(catalog));

    Dict info;
    info.set("Producer", TextString{kProducer});
    info.set("CreationDate", TextString{pdfDate(creationTime_)});
    info.set("ModDate", TextString{pdfDate(modTime)});
    t.set(infoObj, std::move(info));

    Dict pages;
    pages.set("Type", name("Pages"));
    pages.set("Kids", Array{Value(ref(pageObj))});
    pages.set("Count", 1);
    t.set(pagesObj, std::move(pages));

    Dict page;
    page.set("MediaBox", Array{0, 0, page_.widthPt(), page_.heightPt()});
    page.set("Type", name("Page"));
    page.set("Parent", ref(pagesObj));
    Dict resources;
    // Left empty here; FontResources enters each resource it makes into this dictionary of object
    // pageObj.
    resources.set("Font", Dict{});
    resources.set("XObject", Dict{});
    resources.set("ProcSet", Array{name("PDF"), name("Text"), name("ImageC")});
    page.set("Resources", std::move(resources));
    page.set("Contents", ref(content));
    t.set(pageObj, std::move(page));

    FontResources fonts(t, pageObj, embedFonts_);
    // Rendering must come before finalPrepare, which adds widths, CID fonts, ToUnicode maps and
    // subsets for what the rendering marked.
    t.setStream(content, Dict{}, renderPage(page_.canvas().recording(), page_.heightPt(), fonts));
    fonts.finalPrepare();

    saveAtomically(path, [&](RandomFile& file) {
        FileWriter w(file);
        FileWriter::writeDocument(w, t, root, infoObj);
        w.close();
    }, Durability::Generated);
}

bool PdfDocument::save(const std::string& path) noexcept {
    try {
        // Cleared first, so that saveError() is empty after a successful save.
        saveError_.reset();
        write(path);
        return true;
    } catch (const Error& e) {
        saveError_ = e;
    } catch (const std::exception& e) {
        // Any other exception becomes an Io error for the path, carrying its what() text.
        saveError_ = Error(ErrorCode::Io, "pdf.save", path).withValue(e.what());
    } catch (...) {
        saveError_ = Error(ErrorCode::Io, "pdf.save", path);
    }
    return false;
}

}  // namespace th::pdf
