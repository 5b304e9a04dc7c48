// thtool commands of the reports: the registration logbook.
#include <filesystem>
#include <iostream>

#include <unistd.h>

#include "cli/command.h"
#include "common/error.h"
#include "common/timebase.h"
#include "database/loggercard.h"
#include "database/thdfile.h"
#include "reports/reportfile.h"
#include "service/logbook.h"
#include "service/viewer.h"

using namespace th;

namespace th::cli {

// An empty path, or a file that is not executable for this process, gives a usage error that shows
// the configured path.
std::string reportViewer(const Context& ctx) {
    if (ctx.viewerPath.empty() || ::access(ctx.viewerPath.c_str(), X_OK) != 0)
        throw UsageError{"--open: программа просмотра pdf не найдена (\"Настройки\" программы): " + ctx.viewerPath};
    return ctx.viewerPath;
}

}  // namespace th::cli

namespace {

reports::Sensor sensorOption(const cli::Args& args) {
    const std::string s = args.option("--sensor", "internal");
    if (s == "internal") return reports::Sensor::Internal;
    if (s == "external") return reports::Sensor::External;
    // Any value other than the two names is a usage error.
    throw cli::UsageError{"--sensor: internal или external, а не " + s};
}

double dateOption(const cli::Args& args, std::string_view name) {
    // A missing option and an unparsable date both become usage errors naming the option.
    if (!args.has(name)) throw cli::UsageError{"не указан " + std::string(name)};
    try {
        return strToDate(args.option(name));
    } catch (const Error&) {
        throw cli::UsageError{std::string(name) + ": дата в виде ДД.ММ.ГГГГ, а не " + args.option(name)};
    }
}

int logbookCmd(cli::Context& ctx, const std::vector<std::string>& words) {
    cli::Args args(words, {"--extended", "--no-humidity", "--yes", "--open"},
                   {"--from", "--to", "--sensor", "--start-page"});
    args.requirePositional(1, 1);
    ctx.dialogs.assumeYes = args.flag("--yes");
    svc::LogbookRequest rq;
    rq.firstDay = dateOption(args, "--from");
    rq.lastDay = dateOption(args, "--to");
    rq.options.sensor = sensorOption(args);
    rq.options.extended = args.flag("--extended");
    rq.options.humidityShown = !args.flag("--no-humidity");
    // The start page defaults to 1.
    rq.startPageNumber = static_cast<int>(args.integer("--start-page", 1));
    rq.pdfDir = ctx.pdfDir;
    rq.embedFonts = ctx.embedFonts;
    rq.dbFile = db::dbFilePath(ctx.dataDir, args.at(0, "NUMBER"));
    // The texts of the page as the logger card shows them.
    const db::LoggerCard card = db::readLoggerCard(rq.dbFile, rq.firstDay);
    rq.options.location = card.location;
    rq.options.company = card.company;
    rq.options.person = card.person;
    rq.options.reCheckDate = card.reCheckDate;
    // Without --open the viewer path stays at its default and is not checked.
    if (args.flag("--open")) rq.viewerPath = cli::reportViewer(ctx);

    // The window program makes its PDF folder at start; thtool when it writes.
    std::error_code ec;
    // Failure to create the PDF folder is ignored here.
    std::filesystem::create_directories(ctx.pdfDir, ec);

    svc::GeneratedFiles generated;
    const svc::LogbookResult r = svc::showLogBook(rq, ctx.dialogs, generated);
    for (const auto& f : r.files) std::cout << f << "\n";
    svc::waitForViewerStarts();
    // Exit code 0 only when the logbook ran and no file failed.
    return r.ran && r.failedFiles.empty() ? 0 : 1;
}

}  // namespace

TH_COMMAND("logbook",
           "logbook NUMBER --from ДД.ММ.ГГГГ --to ДД.ММ.ГГГГ [--sensor internal|external] [--extended] "
           "[--no-humidity] [--start-page N] [--yes] [--open]",
           "журнал регистрации: страницы pdf в папку --pdf, по одной строке на файл", &logbookCmd);
