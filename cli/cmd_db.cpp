// thtool commands of the logger database: transfer of a card's blocks, the
// logger list and the logger card.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <array>
#include <iostream>
#include <optional>

#include "card/cardfile.h"
#include "card/medium.h"
#include "card/params.h"
#include "cli/command.h"
#include "common/error.h"
#include "common/timebase.h"
#include "database/thdfile.h"
#include "sdmap/datafile.h"
#include "sdmap/records.h"
#include "service/logger.h"
#include "service/registration.h"
#include "service/transfer.h"

using namespace th;

namespace {

// Only a regular file counts. Its first 512 bytes must be read in full and start with the data
// file signature. Directories and device nodes fail the stat test and go on to card resolution.
bool isDataFileCopy(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    auto f = card::openHostFile(path, false);
    std::array<std::uint8_t, 512> s{};
    return f->readAt(0, s) == s.size() && card::hasFileSignature(s);
}

// The card's data file: a copy of TH_Data.bin given by its path, or the file
// of a card (image, device or drive letter).
std::unique_ptr<th::RandomFile> openDataFile(const cli::Context& ctx, const std::string& cardText) {
    // A path that passes the check is used as the data file itself; any other text is resolved as
    // a card.
    if (isDataFileCopy(cardText)) return card::openHostFile(cardText, true);
    const card::Medium m = card::resolveCard(cardText, ctx.cardsDir);
    return sdmap::openCardDataFile(m, true).file;
}

// The registration dialog on the terminal; nothing without a terminal.
std::optional<db::RegistrationTexts> askTexts(const db::BlockIdentity& block) {
    // Without a terminal on stdin nothing is asked and nullopt is returned, so the logger stays
    // unregistered.
    if (!isatty(STDIN_FILENO)) {
        std::cerr << "Регистрация " << block.thNumberString
                  << " пропущена: нет терминала для ввода (--register МЕСТО ОРГАНИЗАЦИЯ ЛИЦО)\n";
        return std::nullopt;
    }
    std::cerr << "Новая запись в базе данных: Номер Термогигрометра \"" << block.thNumberString << "\"\n";
    // The three questions repeat until dataOK accepts all fields. End of input at any question
    // gives nullopt.
    for (;;) {
        db::RegistrationTexts t;
        for (auto [label, target] : {std::pair{"Месторасположение ТермоГигрометра", &t.location},
                                     std::pair{"Название организации", &t.company},
                                     std::pair{"Ответственное лицо", &t.person}}) {
            std::cerr << label << ": " << std::flush;
            if (!std::getline(std::cin, *target)) return std::nullopt;
        }
        if (db::dataOK(t)) return t;
        std::cerr << svc::kAllFieldsRequired << "\n";
    }
}

int transferCmd(cli::Context& ctx, const std::vector<std::string>& words) {
    cli::Args args(words, {"--all", "--yes"}, {"--block", "--register"});
    args.requirePositional(1, 1);
    ctx.dialogs.assumeYes = args.flag("--yes");
    // --block and --all are exclusive; k defaults to 0 and is used only when --block is given.
    if (args.has("--block") && args.flag("--all")) throw cli::UsageError{"--block и --all вместе не задаются"};
    const long long k = args.integer("--block", 0);
    // The window program makes its database folder at start; thtool when it
    // may register a logger into it.
    std::error_code ec;
    // Failure to create the folder is ignored here.
    std::filesystem::create_directories(ctx.dataDir, ec);
    std::optional<db::RegistrationTexts> given;
    if (args.has("--register")) {
        // --register takes exactly three words: location, company and person.
        auto w = args.optionWords("--register", 3);
        given = db::RegistrationTexts{w[0], w[1], w[2]};
        if (!db::dataOK(*given)) throw cli::UsageError{"--register: все поля должны быть заполнены"};
    }

    auto dataFile = openDataFile(ctx, args.at(0, "CARD"));
    NullLog memo1;
    svc::Transfer transfer(*dataFile, ctx.dataDir, ctx.dialogs, memo1, ctx.log,
                           [&](const db::BlockIdentity& b) { return given ? given : askTexts(b); });
    transfer.askToRegister = !given;

    svc::TransferSummary s;
    if (args.has("--block")) {
        const auto blocks = sdmap::walkBlocks(*dataFile).blocks;
        // Blocks are numbered from 1: with 5 blocks, --block 3 picks blocks[2], while 0 or 6
        // throws.
        if (k < 1 || static_cast<std::size_t>(k) > blocks.size())
            throw Error(ErrorCode::Invalid, "Блока №" + std::to_string(k) + " на карте нет (блоков: " +
                                                std::to_string(blocks.size()) + ")");
        s = transfer.saveSelected(blocks[static_cast<std::size_t>(k - 1)].headerSector);
    } else {
        // --all passes true; without it saveAll gets false, which the usage text describes as new
        // blocks only.
        s = transfer.saveAll(args.flag("--all"));
    }
    // Exit code 1 when the transfer was stopped or at least one block was rejected.
    return s.stopped || s.rejected > 0 ? 1 : 0;
}

int loggersCmd(cli::Context& ctx, const std::vector<std::string>& words) {
    cli::Args args(words, {}, {});
    args.requirePositional(0, 0);
    auto list = svc::buildTHList(ctx.dataDir);
    // The logger numbers are printed in sorted order.
    std::sort(list.begin(), list.end());
    for (const auto& n : list) std::cout << n << "\n";
    return 0;
}

int loggerCmd(cli::Context& ctx, const std::vector<std::string>& words) {
    cli::Args args(words, {}, {"--location", "--company", "--person"});
    args.requirePositional(1, 1);
    const std::string number = args.at(0, "NUMBER");
    const std::string path = db::dbFilePath(ctx.dataDir, number);
    // The logger card view is asked to start its data a week before today.
    const double firstDayHint = today() - 7;
    svc::LoggerCardView view = svc::displayTHData(path, firstDayHint);
    // Any one of the three options stores all three. Options not given keep the card's current
    // values, and the view is read again so the stored texts are printed.
    if (args.has("--location") || args.has("--company") || args.has("--person")) {
        db::storeModifications(path, args.option("--location", view.card.location),
                               args.option("--company", view.card.company), args.option("--person", view.card.person));
        view = svc::displayTHData(path, firstDayHint);
    }
    for (const auto& line : svc::loggerCardLines(number, view)) std::cout << line << "\n";
    return 0;
}

}  // namespace

TH_COMMAND("transfer", "transfer CARD [--block K | --all] [--register LOCATION COMPANY PERSON] [--yes]",
           "перенос блоков карты в базу данных (по умолчанию новые блоки)", &transferCmd);
TH_COMMAND("loggers", "loggers", "список зарегистрированных термогигрометров", &loggersCmd);
TH_COMMAND("logger", "logger NUMBER [--location T] [--company T] [--person T]",
           "карточка термогигрометра; с параметрами — запомнить изменения", &loggerCmd);
