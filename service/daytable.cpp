/*
 * Runs the detailed table of one day. It first checks the day and opens the report file, then
 * tells the view that the table begins, then passes each line from reports::buildDayTable to
 * view.add, and finally maps the reports end state onto DayTableResult. An Error before begin goes
 * to dialogs.error and leaves the view untouched. An Error during the build is shown the same way
 * and yields Failed.
 */
#include "service/daytable.h"

#include <cmath>
#include <optional>

#include "common/error.h"
#include "reports/reportfile.h"
#include "service/daytable_texts.h"
#include "service/messages.h"

namespace th::svc {

DayTableResult buildTable(const std::string& path, double day, bool excelFormat, Dialogs& dialogs,
                          DayTableView& view) {
    // The file is opened inside the first try but is used after it, so it lives in an optional
    // that emplace fills in place.
    std::optional<reports::ReportFile> file;
    try {
        reports::checkTableDay(day);
        file.emplace(reports::ReportFile::open(path));
    } catch (const Error& e) {
        dialogs.error(errorText(e));
        return DayTableResult::Failed;
    }
    // Whole days only: a day of 45123.75 begins the view at 45123, while buildDayTable still
    // receives the unrounded value.
    view.begin(std::floor(day));
    try {
        switch (reports::buildDayTable(*file, day, dayTableTexts(), excelFormat,
                                       [&view](const reports::DayLine& l) { return view.add(l); })) {
        case reports::DayTableEnd::Complete: return DayTableResult::Complete;
        case reports::DayTableEnd::EndOfFile: return DayTableResult::EndOfFile;
        case reports::DayTableEnd::Stopped: return DayTableResult::Stopped;
        }
    } catch (const Error& e) {
        dialogs.error(errorText(e));
    }
    // Reached only after a caught build error, or when buildDayTable returns a value outside the
    // three cases above.
    return DayTableResult::Failed;
}

double nextDay(double day, double /*firstDay*/, double lastDay) {
    const double d = std::floor(day);
    // An example with lastDay 102.3: day 100.6 gives 101, and day 102.1 stays at 102. firstDay
    // plays no part here.
    return d < std::floor(lastDay) ? d + 1 : d;
}

double prevDay(double day, double firstDay, double /*lastDay*/) {
    const double d = std::floor(day);
    // The mirror of nextDay, and lastDay is ignored. With firstDay 98.9, day 99.4 steps back to
    // 98, while day 98.2 stays at 98.
    return d > std::floor(firstDay) ? d - 1 : d;
}

}  // namespace th::svc
