#pragma once
// The detailed table of one day as the window and thtool run it: the
// database file opened for reading, the day's lines handed to a view one by
// one, failures shown as the platform's messages, and the day navigation.
#include <string>

#include "service/ui.h"
#include "reports/daytable.h"

namespace th::svc {

// Where the lines of a build go: the window's text, thtool's output.
class DayTableView {
public:
    virtual ~DayTableView() = default;
    // The file is open and the table of `day` begins: the window empties
    // its text and shows the day.
    virtual void begin(double day) = 0;
    // One line; false stops the build after it.
    virtual bool add(const reports::DayLine& line) = 0;
};

enum class DayTableResult {
    Failed,     // the file could not be opened or read (the error was shown)
    Complete,   // the whole day was walked
    EndOfFile,  // the file ended first
    Stopped,    // the view stopped the build
};

// buildTable: opens the database file `path` for reading only and hands the
// lines of the day `day` to the view (Excel form: the date stays separated
// from the values by a tab). When the file cannot be opened the error's
// text goes to dialogs.error and the view is not touched; a read failure
// later ends the table where it stands and is shown the same way.
DayTableResult buildTable(const std::string& path, double day, bool excelFormat, Dialogs& dialogs,
                          DayTableView& view);

// The day navigation within the range firstDay ... lastDay, in whole days:
// one day on while `day` is before `lastDay`, else `day` itself; one day
// back while `day` is after `firstDay`, else `day` itself.
double nextDay(double day, double firstDay, double lastDay);
double prevDay(double day, double firstDay, double lastDay);

}  // namespace th::svc
