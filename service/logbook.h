#pragma once
// The registration logbook as the user asks for it: the range checks and
// questions, one PDF file per page named, saved, remembered and opened.
#include <string>
#include <vector>

#include "reports/logbook.h"
#include "service/ui.h"
#include "service/viewer.h"

namespace th::svc {

struct LogbookRequest {
    std::string dbFile;  // the selected logger's database file
    double firstDay = 0;  // date values; the time of day is ignored
    double lastDay = 0;
    reports::LogbookOptions options;
    int startPageNumber = 1;  // "Начиная со страницы"; 0 prints no number
    std::string pdfDir;       // "Папка временных файлов .pdf"
    bool embedFonts = true;
    // The viewer to open each page with; nothing is opened when empty.
    std::string viewerPath;
    bool newWindow = true;
};

struct LogbookResult {
    bool ran = false;         // false: stopped by a message or a question
    double lastDay = 0;       // the last day, moved back by the 70-day question
    int nextPageNumber = 1;   // the value "Начиная со страницы" takes
    std::vector<std::string> files;  // the pages written, in order
    // The page that could not be saved (its error was shown, the pages
    // after it were not made).
    std::vector<std::string> failedFiles;
};

// "Журнал регистрации": the last day before the first day stops with a
// message; more than 70 days asks whether to go on with the first 70; then
// every page of at most 15 days is built, saved under a free name, added to
// `generated` and opened. A database file that cannot be read shows its
// error; no page is produced.
LogbookResult showLogBook(const LogbookRequest& request, Dialogs& dialogs, GeneratedFiles& generated);

// "Взять": the range of the last `days` days including today, as date values
// (the first day at 00:00, the last at the moment `now`).
struct DayPair {
    double firstDay;
    double lastDay;
};
DayPair takeLastDays(int days, double now);

// The base of a logbook file name: the PDF folder + "/" + "_Средние_".
std::string logbookFileBase(const std::string& pdfDir);

}  // namespace th::svc
