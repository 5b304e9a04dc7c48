// thtool graph: the graphs of temperature and humidity of a logger as PDF
// files, as the "График" buttons of the window make them.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "cli/command.h"
#include "common/error.h"
#include "common/timebase.h"
#include "database/loggercard.h"
#include "database/thdfile.h"
#include "reports/reportfile.h"
#include "service/graph.h"
#include "service/messages.h"

using namespace th;

namespace {

// The terminal's boxes, except that a question is answered yes only with
// --yes and else no, terminal or not.
class GraphDialogs final : public Dialogs {
public:
    // A terminal error or info box is passed through; yes/no questions never wait for input.
    GraphDialogs(cli::TerminalDialogs& terminal, bool yes) : terminal_(terminal), yes_(yes) {}
    void error(std::string_view text) override { terminal_.error(text); }
    void info(std::string_view text) override { terminal_.info(text); }
    bool warningOkCancel(std::string_view text) override { return answer(text); }
    bool askYesNo(std::string_view text) override { return answer(text); }

private:
    // The question and the automatic answer are echoed to stderr so the choice stays visible.
    bool answer(std::string_view text) {
        std::cerr << text << (yes_ ? " — да (--yes)" : " — нет (--yes отвечает «да»)") << std::endl;
        return yes_;
    }
    cli::TerminalDialogs& terminal_;
    bool yes_;
};

// Any Error from strToDate becomes a usage error that names the option and repeats the text.
double dateArg(const cli::Args& args, std::string_view name) {
    const std::string text = args.option(name);
    try {
        return strToDate(text);
    } catch (const Error&) {
        throw cli::UsageError{std::string(name) + ": не дата ДД.ММ.ГГГГ: " + text};
    }
}

int graphCmd(cli::Context& ctx, const std::vector<std::string>& words) {
    cli::Args args(words, {"--no-humidity", "--yes", "--open"}, {"--from", "--to", "--sensor"});
    args.requirePositional(1, 1);
    const std::string number = args.at(0, "NUMBER");
    if (!args.has("--from")) throw cli::UsageError{"не указан --from ДД.ММ.ГГГГ"};
    const double from = dateArg(args, "--from");
    const bool range = args.has("--to");
    // Without --to the range collapses to the single day --from, and graphForDate is used instead
    // of graphForDays.
    const double to = range ? dateArg(args, "--to") : from;
    const std::string sensor = args.option("--sensor", "internal");
    if (sensor != "internal" && sensor != "external")
        throw cli::UsageError{"--sensor: internal или external, а не " + sensor};

    svc::GraphSettings s;
    s.dbFile = db::dbFilePath(ctx.dataDir, number);
    s.pdfDir = ctx.pdfDir;
    s.page.sensor = sensor == "external" ? reports::Sensor::External : reports::Sensor::Internal;
    s.page.humidityShown = !args.flag("--no-humidity");
    s.embedFonts = ctx.embedFonts;
    s.openViewer = args.flag("--open");
    // The viewer is checked before any work, so a missing viewer fails as a usage error before any
    // PDF is made.
    if (s.openViewer) s.viewerPath = cli::reportViewer(ctx);

    // The card's texts and next verification, as the logger card shows them.
    try {
        // The card is read as of the --from day. A read error prints its text and exits with 1
        // before any PDF is written.
        const db::LoggerCard card = db::readLoggerCard(s.dbFile, from);
        s.page.location = card.location;
        s.page.company = card.company;
        s.page.person = card.person;
        s.page.reCheckDate = card.reCheckDate;
    } catch (const Error& e) {
        std::cerr << "Ошибка: " << svc::errorText(e) << std::endl;
        return 1;
    }
    std::error_code ec;
    // Failure to create the PDF folder is ignored here.
    std::filesystem::create_directories(ctx.pdfDir, ec);

    GraphDialogs dialogs(ctx.dialogs, args.flag("--yes"));
    svc::GeneratedFiles files;
    const svc::GraphRun run = range ? svc::graphForDays(s, from, to, files, dialogs)
                                    : svc::graphForDate(s, from, files, dialogs);
    // Paths of the files made are printed even when the run was stopped or failed.
    for (const std::string& f : run.files) std::cout << f << "\n";
    std::cout << std::flush;
    // Let the viewers start before the program ends; they stay open.
    svc::waitForViewerStarts();
    // Exit code 1 when the run was stopped or a file failed.
    return run.stopped || run.failed ? 1 : 0;
}

}  // namespace

TH_COMMAND("graph",
           "graph NUMBER --from DD.MM.YYYY [--to DD.MM.YYYY] [--sensor internal|external] [--no-humidity] "
           "[--yes] [--open]",
           "графики температуры и влажности: за день, с --to за диапазон (pdf-файлы в папке --pdf)", &graphCmd);
