#include "pdf/pdfdocument.h"

#include <ctime>

#include "common/error.h"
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
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "D:%Y%m%d%H%M%SZ", &tm);
    return buf;
}

}  // namespace

PdfDocument::PdfDocument() : creationTime_(static_cast<long long>(std::time(nullptr))) {}
PdfDocument::~PdfDocument() = default;

bool PdfDocument::save(const std::string& path) noexcept {
    try {
        FileWriter w(path);
        long long modTime = static_cast<long long>(std::time(nullptr));

        ObjectTable t;
        Dict catalog;
        catalog.set("Type", name("Catalog"));
        catalog.set("PageLayout", name("SinglePage"));
        catalog.set("Pages", ref(3));
        int root = t.add(std::move(catalog));

        Dict info;
        info.set("Producer", TextString{kProducer});
        info.set("CreationDate", TextString{pdfDate(creationTime_)});
        info.set("ModDate", TextString{pdfDate(modTime)});
        int infoObj = t.add(std::move(info));

        Dict pages;
        pages.set("Type", name("Pages"));
        pages.set("Kids", Array{Value(ref(4))});
        pages.set("Count", 1);
        t.add(std::move(pages));

        Dict page;
        page.set("MediaBox", Array{0, 0, page_.widthPt(), page_.heightPt()});
        page.set("Type", name("Page"));
        page.set("Parent", ref(3));
        Dict resources;
        resources.set("Font", Dict{});
        resources.set("XObject", Dict{});
        resources.set("ProcSet", Array{name("PDF"), name("Text"), name("ImageC")});
        page.set("Resources", std::move(resources));
        page.set("Contents", ref(5));
        int pageObj = t.add(std::move(page));
        int content = t.addStream(Dict{}, {});

        FontResources fonts(t, pageObj, embedFonts_);
        std::string ops = renderPage(page_.canvas().recording(), page_.heightPt(), fonts);
        t.at(content).data = std::move(ops);
        fonts.finalPrepare();

        FileWriter::writeDocument(w, t, root, infoObj);
        w.close();
        return true;
    } catch (...) {
        return false;
    }
}

// ---- the report document ---------------------------------------------------

namespace {

struct ReportDocument {
    std::string path;
    std::unique_ptr<PdfDocument> doc;
};

ReportDocument& current() {
    static ReportDocument r;
    return r;
}

}  // namespace

void beginPdfDocument(const std::string& path, bool embedFonts) {
    ReportDocument& r = current();
    r.path = path;
    r.doc = std::make_unique<PdfDocument>();
    r.doc->setEmbedFonts(embedFonts);
    r.doc->canvas().Font.Name = "Arial";
    r.doc->canvas().Font.Charset = kDefaultCharset;
}

PdfDocument& pdfDocument() {
    ReportDocument& r = current();
    if (!r.doc) throw Error(ErrorCode::Invalid, "no PDF document has been begun");
    return *r.doc;
}

PdfPage& pdfPage() { return pdfDocument().page(); }

PageCanvas& pdfCanvas() { return pdfDocument().canvas(); }

bool finishPdfDocument() {
    ReportDocument& r = current();
    if (!r.doc) return false;
    bool ok = r.doc->save(r.path);
    r.doc.reset();
    r.path.clear();
    return ok;
}

}  // namespace th::pdf
