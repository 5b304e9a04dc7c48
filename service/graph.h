#pragma once
// The graph flows of the "Журналы и графики" tab: "График" на дату (one
// day) and "График" of the range, each page named, written, registered
// among the generated files and opened in the viewer.
//
// The window handlers are one call each:
//   bGraphClick:             graphForDate(settings, dpGraphDate, createdFiles, dialogs)
//   bGraphForMAnyDaysClick:  r = graphForDays(settings, dtpFirstDay, dtpLastDay, createdFiles, dialogs);
//                            dtpFirstDay = r.firstDay; dtpLastDay = r.lastDay
#include <string>
#include <vector>

#include "reports/graph.h"
#include "service/ui.h"
#include "service/viewer.h"

namespace th::svc {

// What the flows take from the window.
struct GraphSettings {
    std::string dbFile;            // the selected logger's database file
    reports::GraphOptions page;    // sensor, "Отображать влажность", card texts, next verification
    std::string pdfDir;            // "Папка временных файлов .pdf"
    std::string viewerPath;        // the viewer program
    bool newWindow = true;         // "Представлять в разных окнах"
    bool openViewer = true;        // start the viewer for each file (thtool: only with --open)
    bool embedFonts = true;        // "Встраивать шрифты в pdf-файлы"
};

// What a flow did and what the window shows afterwards.
struct GraphRun {
    std::vector<std::string> files;  // the files written, in order
    double firstDay = 0;             // the range's days as the date pickers show them
    double lastDay = 0;              //   afterwards (times of day dropped, a long range cut)
    bool stopped = false;            // the dates were refused or a question answered No
    bool failed = false;             // an error was shown; the pages after it were not made
};

// "График" на дату: the graph of one day.
GraphRun graphForDate(const GraphSettings& s, double day, GeneratedFiles& files, Dialogs& dialogs);

// "График" of the range firstDay ... lastDay (both included): refused with
// "Начальная дата позже конечной даты" when the last day is before the
// first; a last day more than 70 days after the first asks "Слишком много
// страниц графиков, продолжить" and on Yes cuts the range to 70 days.
GraphRun graphForDays(const GraphSettings& s, double firstDay, double lastDay, GeneratedFiles& files,
                      Dialogs& dialogs);

// Pages of at most 14 days over [dateFrom, dateTo), one file each.
GraphRun buildGraphForLongDates(const GraphSettings& s, double dateFrom, double dateTo, GeneratedFiles& files,
                                Dialogs& dialogs);

// One page over [dateFrom, dateTo); a request of more than 14 days keeps
// its last 14 after the warning "Максимальная длина печати - 14 дней".
GraphRun buildGraphForDates(const GraphSettings& s, double dateFrom, double dateTo, GeneratedFiles& files,
                            Dialogs& dialogs);

// The events of the flows, as the user reads them.
inline constexpr const char* kGraphRangeReversed = "Начальная дата позже конечной даты";
inline constexpr const char* kGraphTooManyPages = "Слишком много страниц графиков, продолжить";
inline constexpr const char* kGraphPageTooLong = "Максимальная длина печати - 14 дней";
// The file name prefix of graph pages in the PDF folder.
inline constexpr const char* kGraphFilePrefix = "_СутЗнач_";

// Writes one page as a one-page landscape PDF document; false when the file
// could not be written. The one place where a graph document is begun and
// saved.
bool writeGraphPdf(const std::string& path, const reports::GraphPage& page, bool embedFonts = true);

}  // namespace th::svc
