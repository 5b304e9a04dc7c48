/*
 * Turns a date range into graph PDF files, one per page. graphForDays checks and trims the range
 * with the user, then calls buildGraphForLongDates, which like buildGraphForDates goes through
 * makePages. makePages opens the database file once and hands each page's days to writePage.
 * writePage builds, names and saves a page through writeGraphPdf, registers it and may open it.
 * The first failed save or caught Error stops the pages after it and sets GraphRun.failed.
 */
#include "service/graph.h"

#include <cmath>
#include <cstdio>

#include "common/error.h"
#include "pdf/pdfdocument.h"
#include "service/graph_texts.h"
#include "service/messages.h"

namespace th::svc {

namespace {

// One page: a request longer than 14 days keeps its last 14 with the
// warning; the page is built, named, written, registered and opened.
// Returns false when the flow must stop (an error was shown).
bool writePage(const reports::ReportFile& file, const GraphSettings& s, reports::GraphDays days,
               GeneratedFiles& files, Dialogs& dialogs, GraphRun& run) {
    // days is this function's own copy, so the warning and whatever limitGraphPage leaves in it
    // concern only this page.
    if (reports::limitGraphPage(days)) dialogs.info(kGraphPageTooLong);
    const reports::GraphPage page = reports::buildGraphPage(file, days, s.page);
    // The name is formed from the PDF folder, the fixed prefix and the page's serial number.
    const std::string path = makePdfFileName(s.pdfDir + "/" + kGraphFilePrefix, page.serialNumber);
    if (!writeGraphPdf(path, page, s.embedFonts)) {
        // The save is all or nothing: no file of that name was left.
        dialogs.error(errorText(Error(ErrorCode::Io, "report.pdf-save", path)));
        return false;
    }
    // A page is registered in both lists only after its save succeeded, so neither list names a
    // file that was not written.
    files.add(path);
    run.files.push_back(path);
    // The viewer starts once per page as soon as that page is saved, not after all pages.
    if (s.openViewer) TARThread::Create(s.viewerPath, path, s.newWindow);
    return true;
}

// Opens the database file and makes the pages; an error is shown and ends
// the run.
template <class Pages>
GraphRun makePages(const GraphSettings& s, double dateFrom, double dateTo, GeneratedFiles& files, Dialogs& dialogs,
                   Pages pages) {
    GraphRun run;
    try {
        const reports::GraphDays range = reports::graphDays(dateFrom, dateTo);
        run.firstDay = range.dateFrom;
        // range.dateTo is the exclusive end, so the last shown day is one before it. For a single
        // day, [45000, 45001) shows 45000 ... 45000.
        run.lastDay = range.dateTo - 1;
        // Opened after graphDays, so a range that graphDays rejects is reported before the
        // database file is touched.
        const reports::ReportFile file = reports::ReportFile::open(s.dbFile);
        // pages either splits the range (reports::graphPages) or returns it whole as one page,
        // depending on the caller.
        for (const reports::GraphDays& page : pages(range))
            if (!writePage(file, s, page, files, dialogs, run)) {
                run.failed = true;
                break;
            }
    } catch (const Error& e) {
        dialogs.error(errorText(e));
        run.failed = true;
    }
    return run;
}

}  // namespace

bool writeGraphPdf(const std::string& path, const reports::GraphPage& page, bool embedFonts) {
    // beginPdfDocument and finishPdfDocument bracket the shared pdfDocument/pdfCanvas state:
    // landscape is set and the page drawn between them, and the result of finish is the save
    // result.
    pdf::beginPdfDocument(path, embedFonts);
    pdf::pdfDocument().setLandscape(true);
    reports::drawGraphPage(pdf::pdfCanvas(), page, graphTexts());
    return pdf::finishPdfDocument();
}

GraphRun buildGraphForLongDates(const GraphSettings& s, double dateFrom, double dateTo, GeneratedFiles& files,
                                Dialogs& dialogs) {
    return makePages(s, dateFrom, dateTo, files, dialogs, reports::graphPages);
}

GraphRun buildGraphForDates(const GraphSettings& s, double dateFrom, double dateTo, GeneratedFiles& files,
                            Dialogs& dialogs) {
    return makePages(s, dateFrom, dateTo, files, dialogs,
                     [](const reports::GraphDays& d) { return std::vector<reports::GraphDays>{d}; });
}

GraphRun graphForDate(const GraphSettings& s, double day, GeneratedFiles& files, Dialogs& dialogs) {
    // Non-finite values pass through unchanged, so graphDays sees them as they came. 45000.7
    // becomes the range [45000, 45001).
    const double d = std::isfinite(day) ? std::trunc(day) : day;
    return buildGraphForLongDates(s, d, d + 1, files, dialogs);
}

GraphRun graphForDays(const GraphSettings& s, double firstDay, double lastDay, GeneratedFiles& files,
                      Dialogs& dialogs) {
    GraphRun run;
    reports::GraphDays days;
    try {
        days = reports::graphDays(firstDay, lastDay);
    } catch (const Error& e) {
        dialogs.error(errorText(e));
        run.failed = true;
        return run;
    }
    run.firstDay = days.dateFrom;
    run.lastDay = days.dateTo;
    // Here days.dateTo is the inclusive last day, unlike in makePages, where the end is exclusive.
    if (days.dateTo < days.dateFrom) {
        dialogs.info(kGraphRangeReversed);
        run.stopped = true;
        return run;
    }
    // An example with a limit of 70: the days 100 ... 180 differ by 80, and after Yes dateTo
    // becomes 100 + 69 = 169, which is 70 days counted inclusively.
    if (days.dateTo - days.dateFrom > reports::kGraphRangeDays) {
        if (!dialogs.askYesNo(kGraphTooManyPages)) {
            run.stopped = true;
            return run;
        }
        days.dateTo = days.dateFrom + (reports::kGraphRangeDays - 1);
    }
    // The +1 turns the inclusive last day into the exclusive end that buildGraphForLongDates
    // expects.
    GraphRun built = buildGraphForLongDates(s, days.dateFrom, days.dateTo + 1, files, dialogs);
    // The pickers receive the checked, possibly cut range even when makePages failed before it
    // could fill firstDay and lastDay.
    built.firstDay = days.dateFrom;
    built.lastDay = days.dateTo;
    return built;
}

}  // namespace th::svc
