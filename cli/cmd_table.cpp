// thtool table / structure: the detailed table of one day and the database
// file structure viewer, line by line as their windows show them.
#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "common/error.h"
#include "common/timebase.h"
#include "database/thdfile.h"
#include "service/daytable.h"
#include "service/filestruct.h"
#include "service/messages.h"

using namespace th;

namespace {

// The database file of NUMBER in the data folder; an unusable number is the
// user's error, shown like the program's other errors.
bool dbPath(cli::Context& ctx, const std::string& number, std::string& path) {
    try {
        path = db::dbFilePath(ctx.dataDir, number);
        return true;
    } catch (const Error& e) {
        ctx.dialogs.error(svc::errorText(e));
        return false;
    }
}

// The table's lines on stdout; with `mark`, lines outside their band or
// limits start with "!".
class StdoutTable final : public svc::DayTableView {
public:
    explicit StdoutTable(bool mark) : mark_(mark) {}
    void begin(double) override {}
    bool add(const reports::DayLine& line) override {
        if (mark_ && line.outOfRange) std::cout << '!';
        std::cout << line.text << '\n';
        return true;
    }

private:
    bool mark_;
};

int cmdTable(cli::Context& ctx, const std::vector<std::string>& words) {
    cli::Args a(words, {"--excel", "--mark"}, {"--date"});
    a.requirePositional(1, 1);
    if (!a.has("--date")) throw cli::UsageError{"не указана дата (--date ДД.ММ.ГГГГ)"};
    const std::string dateText = a.option("--date");
    double day = 0;
    try {
        day = strToDate(dateText);
    } catch (const Error&) {
        throw cli::UsageError{"--date: не дата: " + dateText};
    }
    std::string path;
    if (!dbPath(ctx, a.at(0, "NUMBER"), path)) return 1;
    StdoutTable out(a.flag("--mark"));
    const svc::DayTableResult r = svc::buildTable(path, day, a.flag("--excel"), ctx.dialogs, out);
    std::cout.flush();
    return r == svc::DayTableResult::Failed ? 1 : 0;
}

int cmdStructure(cli::Context& ctx, const std::vector<std::string>& words) {
    cli::Args a(words, {}, {});
    a.requirePositional(1, 1);
    std::string path;
    if (!dbPath(ctx, a.at(0, "NUMBER"), path)) return 1;
    const auto lines = svc::fileStructure(path, ctx.dialogs);
    if (!lines) return 1;
    for (const std::string& l : *lines) std::cout << l << '\n';
    return 0;
}

}  // namespace

TH_COMMAND("table", "table NUMBER --date DD.MM.YYYY [--excel] [--mark]",
           "детальная таблица дня (--mark: \"!\" перед строками вне диапазона)", &cmdTable);
TH_COMMAND("structure", "structure NUMBER", "структура файла базы данных NUMBER.THD", &cmdStructure);
