/*
 * Produces the registration logbook as PDF files. showLogBook checks the day range, asking the
 * user when it is long, then opens the database file and lets reports::buildLongMeansTable call
 * back once for each page. The callback names, saves, registers and optionally opens each page,
 * and advances the next page number. A failed save is thrown as an Error from inside the callback,
 * so it unwinds the build and reaches the same error dialog as a read failure.
 */
#include "service/logbook.h"

#include <cmath>

#include "common/error.h"
#include "pdf/pdfdocument.h"
#include "reports/reportfile.h"
#include "service/messages.h"
#include "service/report_texts.h"

namespace th::svc {

namespace {

constexpr int kMaxDays = 70;

// Draws one page into a new document and saves it; false when the file
// could not be written (the viewer then reports the missing file).
bool writeLogbookPage(const std::string& path, const reports::LogbookPage& page, bool embedFonts) {
    pdf::beginPdfDocument(path, embedFonts);
    reports::drawLogbookPage(pdf::pdfCanvas(), page, logbookTexts());
    return pdf::finishPdfDocument();
}

}  // namespace

std::string logbookFileBase(const std::string& pdfDir) {
    // An empty folder means the current directory, giving "./_Средние_".
    return (pdfDir.empty() ? std::string(".") : pdfDir) + "/_Средние_";
}

DayPair takeLastDays(int days, double now) {
    // With days 7 and now 45100.6, firstDay is 45094 and lastDay is 45100.6, seven days counted
    // inclusively.
    return {std::floor(now) - days + 1, now};
}

LogbookResult showLogBook(const LogbookRequest& rq, Dialogs& dialogs, GeneratedFiles& generated) {
    LogbookResult result;
    // Every early return hands back these inputs unchanged, so the window keeps its last day and
    // page number.
    result.lastDay = rq.lastDay;
    result.nextPageNumber = rq.startPageNumber;
    reports::DayRange range;
    try {
        range = reports::dayRange(rq.firstDay, rq.lastDay);
    } catch (const Error& e) {
        dialogs.error(errorText(e));
        return result;
    }
    if (range.lastDay < range.firstDay) {
        dialogs.info("Начальная дата позже конечной даты");
        return result;
    }
    // An example: days 1 ... 80 differ by 79, more than 70, and after Yes lastDay becomes 1 + 69 =
    // 70.
    if (range.lastDay - range.firstDay > kMaxDays) {
        if (!dialogs.askYesNo("Слишком много страниц журнала, продолжить")) return result;
        range.lastDay = range.firstDay + kMaxDays - 1;
        result.lastDay = range.lastDay;
    }
    try {
        const reports::ReportFile file = reports::ReportFile::open(rq.dbFile);
        result.nextPageNumber = reports::buildLongMeansTable(
            file, range, rq.options, rq.startPageNumber, [&](const reports::LogbookPage& page) {
                const std::string name = makePdfFileName(logbookFileBase(rq.pdfDir), page.serialNumber);
                if (!writeLogbookPage(name, page, rq.embedFonts)) {
                    // The save is all or nothing: no file of that name is left.
                    result.failedFiles.push_back(name);
                    // Throwing ends buildLongMeansTable at this page. The name was recorded just
                    // before, and the catch below shows the error.
                    throw Error(ErrorCode::Io, "report.pdf-save", name);
                }
                generated.add(name);
                result.files.push_back(name);
                // A page number of 0 means an unnumbered page, which leaves nextPageNumber as it
                // stands.
                if (page.pageNumber != 0) result.nextPageNumber = page.pageNumber + 1;
                if (!rq.viewerPath.empty()) TARThread::Create(rq.viewerPath, name, rq.newWindow);
            });
    } catch (const Error& e) {
        dialogs.error(errorText(e));
        return result;
    }
    // Set only when every page was written without an Error.
    result.ran = true;
    return result;
}

}  // namespace th::svc
