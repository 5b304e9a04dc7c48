// Card commands: the drive list, a card's parameters, initialisation and
// clearing.
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "card/init.h"
#include "card/medium.h"
#include "cli/command.h"
#include "common/error.h"
#include "service/card.h"
#include "service/cardinit.h"

using namespace th;
using namespace th::card;
using namespace th::cli;
using th::svc::CardInitialiser;

namespace {

// Set only by the SIGINT handler. The initialiser's abort callback reads it, and creationStarting
// resets it.
volatile std::sig_atomic_t gInterrupted = 0;

void onInterrupt(int) { gInterrupted = 1; }

// "Выполнено 42%" matches; "Выполнено %" fails because the digits are empty, and "Выполнено 4.2%"
// fails on the dot.
bool isProgressLine(std::string_view line) {
    constexpr std::string_view prefix = "Выполнено ";
    if (line.substr(0, prefix.size()) != prefix || line.empty() || line.back() != '%') return false;
    std::string_view digits = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// The formatting window on a terminal: its lines on stdout, the running
// percentage as a bar on stderr when that is a terminal.
class FormatLog final : public LogSink {
public:
    void add(std::string_view line) override {
        // Any bar on stderr is ended first, so the line starts on a fresh line.
        endBar();
        std::cout << line << '\n' << std::flush;
    }
    void replaceLast(std::string_view line) override {
        // Percentage lines are dropped here because progress() shows the same value as the bar.
        if (isProgressLine(line)) return;  // drawn by progress()
        add(line);
    }
    void clear() override {}

    // filled = percent * 40 / 100, so 50% draws 20 '#' and 20 '.'. With a non-terminal stderr,
    // nothing is drawn and barShown_ stays false.
    void progress(int percent) {
        if (!isatty(STDERR_FILENO)) return;
        constexpr int width = 40;
        const int filled = percent * width / 100;
        std::cerr << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
                  << std::string(static_cast<std::size_t>(width - filled), '.') << "] " << percent << "%"
                  << std::flush;
        barShown_ = true;
    }

private:
    // Ends a bar line on stderr at most once, and only when a bar was actually drawn.
    void endBar() {
        if (barShown_) std::cerr << '\n';
        barShown_ = false;
    }
    bool barShown_ = false;
};

// The first positional is resolved against the cards folder as an image, a device node or a drive
// letter.
Medium cardArg(Context& ctx, const Args& a) { return resolveCard(a.at(0, "CARD"), ctx.cardsDir); }

int drives(Context& ctx, const std::vector<std::string>& args) {
    Args a(args, {}, {});
    a.requirePositional(0, 0);
    for (const auto& m : listMedia(ctx.cardsDir)) std::cout << rowText(m) << '\n';
    return 0;
}

int cardInfo(Context& ctx, const std::vector<std::string>& args) {
    Args a(args, {}, {});
    a.requirePositional(1, 1);
    const Medium m = cardArg(ctx, a);
    const svc::CardSelection sel = svc::selectCard(m, ctx.dialogs, ctx.log);
    if (!sel.initialised) return 1;
    auto dev = openBlockDevice(m.devicePath, false);
    const auto params = svc::readFileParams(*dev, ctx.dialogs, ctx.log);
    if (!params) return 1;
    svc::displayParams(*params, ctx.log);
    return 0;
}

int initCard(Context& ctx, const std::vector<std::string>& args) {
    Args a(args, {"--yes"}, {"--percent"});
    a.requirePositional(1, 1);
    const long long percent = a.integer("--percent", 50);
    if (percent < 0 || percent > 100) throw UsageError{"--percent: от 0 до 100"};
    ctx.dialogs.assumeYes = a.flag("--yes");
    const Medium m = cardArg(ctx, a);

    FormatLog memo1;
    // Ctrl+C stops the data file creation like "Остановить".
    CardInitialiser* running = nullptr;
    // The callback copies the interrupt flag into abortFlag. running is null until the next line,
    // because the initialiser's address is only known after construction.
    CardInitialiser init(ctx.dialogs, ctx.log, memo1, [&running] {
        if (running) running->abortFlag = gInterrupted != 0;
    });
    running = &init;
    init.progress = [&memo1](int p) { memo1.progress(p); };
    // Clears any Ctrl+C that came before the data file creation, so only a press during creation
    // stops it.
    init.creationStarting = [] { gInterrupted = 0; };
    auto previous = std::signal(SIGINT, onInterrupt);
    const auto outcome = init.initialise(m, static_cast<int>(percent));
    // The previous SIGINT handler is restored as soon as initialise returns.
    std::signal(SIGINT, previous);
    // Temporary files in the initialiser's work folder are deleted whatever the outcome.
    deleteTmpFiles(init.workDir);
    using Outcome = CardInitialiser::Outcome;
    // Only Done exits with 0; NotConfirmed also prints the cancel message, and every other outcome
    // exits with 1 silently here.
    switch (outcome) {
    case Outcome::Done: return 0;
    case Outcome::NotConfirmed: std::cerr << "Инициализация отменена\n"; return 1;
    default: return 1;
    }
}

int clearCard(Context& ctx, const std::vector<std::string>& args) {
    Args a(args, {"--yes"}, {});
    a.requirePositional(1, 1);
    ctx.dialogs.assumeYes = a.flag("--yes");
    const Medium m = cardArg(ctx, a);
    NullLog memo1;
    CardInitialiser init(ctx.dialogs, ctx.log, memo1);
    // A false result from clear exits with 1 and skips the success line.
    if (!init.clear(m)) return 1;
    ctx.log.add("Данные карты очищены");
    return 0;
}

}  // namespace

TH_COMMAND("drives", "drives", "список SD карт и образов карт (как в окне программы)", &drives);
TH_COMMAND("card-info", "card-info CARD",
           "параметры карты: выбор карты и заполнение файла данных (CARD: образ, устройство или буква)",
           &cardInfo);
TH_COMMAND("init-card", "init-card CARD [--percent N] [--yes]",
           "форматирование карты и создание файла данных на N% свободного места (50)", &initCard);
TH_COMMAND("clear-card", "clear-card CARD [--yes]", "очистка данных инициализированной карты", &clearCard);
