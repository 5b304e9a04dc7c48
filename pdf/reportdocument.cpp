// The report document of beginPdfDocument .. finishPdfDocument: one
// PdfDocument held here while a report draws on it.
#include <memory>

#include "pdf/pdfdocument.h"

namespace th::pdf {

namespace {

// The report's single document lives in a function-local static, created empty on first use;
// beginPdfDocument fills it and finishPdfDocument empties it.
std::unique_ptr<PdfDocument>& reportDocument() {
    static std::unique_ptr<PdfDocument> doc;
    return doc;
}

}  // namespace

PdfDocument& beginPdfDocument(const std::string& path, bool embedFonts) {
    auto& doc = reportDocument();
    // Replaces any document already begun, destroying the earlier one without saving it.
    doc = std::make_unique<PdfDocument>(path);
    doc->setEmbedFonts(embedFonts);
    doc->canvas().Font.Name = "Arial";
    doc->canvas().Font.Charset = kDefaultCharset;
    return *doc;
}

PdfDocument& pdfDocument() {
    auto& doc = reportDocument();
    // Before beginPdfDocument, or after finishPdfDocument, there is no document, so pdfDocument,
    // pdfPage and pdfCanvas all throw.
    if (!doc) throw Error(ErrorCode::Invalid, "pdf.no-document");
    return *doc;
}

PdfPage& pdfPage() { return pdfDocument().page(); }

PageCanvas& pdfCanvas() { return pdfDocument().canvas(); }

bool finishPdfDocument(std::optional<Error>& failure) {
    failure.reset();
    // Moving the document out leaves the slot empty whether or not the save succeeds, so a second
    // finish reports no-document.
    std::unique_ptr<PdfDocument> doc = std::move(reportDocument());
    if (!doc) {
        failure = Error(ErrorCode::Invalid, "pdf.no-document");
        return false;
    }
    const bool ok = doc->save();
    failure = doc->saveError();
    return ok;
}

bool finishPdfDocument() {
    std::optional<Error> ignored;
    return finishPdfDocument(ignored);
}

}  // namespace th::pdf
