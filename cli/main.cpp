// thtool: the command-line front of the service program's core.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "common/error.h"
#include "common/inifile.h"
#include "service/messages.h"

namespace fs = std::filesystem;
using namespace th;
using namespace th::cli;

namespace th::cli {

namespace {
// A function-local static vector, so TH_COMMAND initialisers in other files can register into it
// whatever order the files are initialised in.
std::vector<Command>& registry() {
    static std::vector<Command> r;
    return r;
}
}  // namespace

// Returns true only so that TH_COMMAND has a value to initialise its static bool with.
bool registerCommand(const Command& c) {
    registry().push_back(c);
    return true;
}

// Sorts the registry in place by name on each call, so help lists commands alphabetically and
// dispatch scans them in the same order.
const std::vector<Command>& commands() {
    auto& r = registry();
    std::sort(r.begin(), r.end(), [](const Command& a, const Command& b) {
        return std::string_view(a.name) < std::string_view(b.name);
    });
    return r;
}

// Counts every reported error in errorCount.
void TerminalDialogs::error(std::string_view text) {
    ++errorCount;
    std::cerr << "Ошибка: " << text << std::endl;
}

void TerminalDialogs::info(std::string_view text) { std::cerr << text << std::endl; }

// --yes answers yes without reading anything. Stdin that is not a terminal refuses. Otherwise one
// line is read, and only the listed Latin or Cyrillic yes words count. An empty line, any other
// text or end of input means no.
bool TerminalDialogs::ask(std::string_view text, std::string_view choices) {
    std::cerr << text;
    if (assumeYes) {
        std::cerr << " — да (--yes)" << std::endl;
        return true;
    }
    if (!isatty(STDIN_FILENO)) {
        std::cerr << " — отказ: нет терминала для ответа (--yes отвечает «да»)" << std::endl;
        return false;
    }
    std::cerr << " " << choices << " ";
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "д" ||
           answer == "Д" || answer == "да" || answer == "Да";
}

// Both kinds of question share one prompt and one default of no.
bool TerminalDialogs::warningOkCancel(std::string_view text) { return ask(text, "[y/N]"); }
bool TerminalDialogs::askYesNo(std::string_view text) { return ask(text, "[y/N]"); }

// Each line is flushed so stdout stays in order with the messages written to stderr.
void StdoutLog::add(std::string_view line) { std::cout << line << '\n' << std::flush; }

// '\r' returns to the start of the line and ESC[K erases what is left of a longer previous line.
// When stderr is not a terminal, progress lines are dropped.
void StdoutLog::replaceLast(std::string_view line) {
    if (isatty(STDERR_FILENO)) std::cerr << '\r' << line << "\x1b[K" << std::flush;
}

Args::Args(std::vector<std::string> words, std::vector<std::string> flags,
           std::vector<std::string> options)
    : words_(std::move(words)) {
    for (size_t i = 0; i < words_.size(); ++i) {
        const std::string& w = words_[i];
        // Only words longer than two characters that start with "--" are parameters. A bare "--"
        // is kept as a positional word.
        if (w.size() > 2 && w.rfind("--", 0) == 0) {
            std::string name = w, value;
            bool inlineValue = false;
            if (auto eq = w.find('='); eq != std::string::npos) {
                name = w.substr(0, eq);
                value = w.substr(eq + 1);
                inlineValue = true;
            }
            // A flag written with "=value" does not count as the flag. It is then accepted only if
            // the same name is also an option, and otherwise it is unknown.
            if (std::find(flags.begin(), flags.end(), name) != flags.end() && !inlineValue) {
                flagsSeen_.push_back(name);
            } else if (std::find(options.begin(), options.end(), name) != options.end()) {
                std::vector<std::string> vals;
                if (inlineValue) {
                    vals.push_back(value);
                } else {
                    // An option takes the words up to the next option.
                    while (i + 1 < words_.size() && words_[i + 1].rfind("--", 0) != 0)
                        vals.push_back(words_[++i]);
                    if (vals.empty()) throw UsageError{"для " + name + " нужно значение"};
                }
                // Every occurrence is recorded, but has, option and optionWords all look at the
                // first match only.
                options_.emplace_back(name, std::move(vals));
            } else {
                throw UsageError{"неизвестный параметр " + w};
            }
        } else {
            positional_.push_back(w);
        }
    }
}

const std::string& Args::at(std::size_t n, std::string_view what) const {
    if (n >= positional_.size()) throw UsageError{"не указан " + std::string(what)};
    return positional_[n];
}

bool Args::flag(std::string_view name) const {
    return std::find(flagsSeen_.begin(), flagsSeen_.end(), name) != flagsSeen_.end();
}

bool Args::has(std::string_view name) const {
    for (auto& o : options_)
        if (o.first == name) return true;
    return false;
}

// The option must have exactly one value. For example, "--date 01.02.2020 x" is a usage error.
// When the option is absent, def is returned.
std::string Args::option(std::string_view name, std::string_view def) const {
    for (auto& o : options_)
        if (o.first == name) {
            if (o.second.size() != 1)
                throw UsageError{"для " + std::string(name) + " нужно одно значение"};
            return o.second.front();
        }
    return std::string(def);
}

// The value count must match exactly. An absent option gives an empty vector.
std::vector<std::string> Args::optionWords(std::string_view name, std::size_t count) const {
    for (auto& o : options_)
        if (o.first == name) {
            if (o.second.size() != count)
                throw UsageError{"для " + std::string(name) + " нужно значений: " + std::to_string(count)};
            return o.second;
        }
    return {};
}

// Parses the single value in base 10. Trailing text, for example "64k", or overflow becomes a
// usage error.
long long Args::integer(std::string_view name, long long def) const {
    if (!has(name)) return def;
    std::string v = option(name);
    try {
        size_t pos = 0;
        long long r = std::stoll(v, &pos);
        if (pos != v.size()) throw std::invalid_argument(v);
        return r;
    } catch (const std::exception&) {
        throw UsageError{std::string(name) + ": не число: " + v};
    }
}

// Too few positionals is a usage error. Too many names the first extra word, positional_[max].
void Args::requirePositional(std::size_t min, std::size_t max) const {
    if (positional_.size() < min) throw UsageError{"не хватает аргументов"};
    if (positional_.size() > max) throw UsageError{"лишний аргумент " + positional_[max]};
}

}  // namespace th::cli

namespace {

// Synopses are padded to 44 columns so the summaries line up. A longer synopsis puts its summary
// on the next line, indented 46 spaces (2 + 44).
void printHelp(std::ostream& out) {
    out << "thtool — служебная программа ТермоГигрометра (командная строка)\n\n"
           "Использование: thtool [--data DIR] [--pdf DIR] [--cards DIR] КОМАНДА [аргументы]\n\n"
           "Общие параметры:\n"
           "  --data DIR    папка базы данных (по умолчанию из INI-файла программы, иначе \"Data\")\n"
           "  --pdf DIR     папка pdf-файлов (по умолчанию из INI-файла, иначе \"TmpPdf\")\n"
           "  --cards DIR   папка образов SD карт (по умолчанию из INI-файла, иначе \"Cards\")\n"
           "  --help        эта справка\n"
           "  --version     версия\n\n"
           "Команды:\n";
    for (const auto& c : commands()) {
        std::string syn = c.synopsis;
        out << "  " << syn;
        if (syn.size() < 44) out << std::string(44 - syn.size(), ' ');
        else out << "\n" << std::string(46, ' ');
        out << c.summary << "\n";
    }
}

// The defaults of the folders come from the INI file of the window program,
// as the user last set them there: beside it (thtool and thservice in one
// folder, or in the build tree's cli/ and app/), else in the user's
// configuration folder.
void loadDefaults(Context& ctx) {
    // These built-in defaults apply when no INI file is found or when it leaves a key empty.
    ctx.dataDir = "Data";
    ctx.pdfDir = "TmpPdf";
    ctx.cardsDir = "Cards";
    const fs::path dir = fs::path(currentProgramPath()).parent_path();
    const fs::path candidates[] = {dir / "thservice.ini", dir.parent_path() / "app" / "thservice.ini",
                                   fs::path(userConfigFolder()) / "thservice.ini"};
    // Only the first INI file that exists is read, even if it sets none of the keys.
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (!fs::exists(candidate, ec)) continue;
        IniFile ini(candidate.string());
        auto pick = [&](const char* key, std::string& target) {
            std::string v = ini.readString("General", key, "");
            if (!v.empty()) target = v;
        };
        pick("eDataDir.text", ctx.dataDir);
        pick("ePdfDir.text", ctx.pdfDir);
        pick("eCardsDir.text", ctx.cardsDir);
        break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    Context ctx;
    loadDefaults(ctx);
    size_t i = 0;
    try {
        // Global options must come before the command word. The first word that does not start
        // with "--" is taken as the command name.
        for (; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (w == "--help" || w == "-h") {
                printHelp(std::cout);
                return 0;
            }
            if (w == "--version") {
                std::cout << "thtool " << TH_VERSION << "\n";
                return 0;
            }
            if (w == "--data" || w == "--pdf" || w == "--cards") {
                // Each folder option takes exactly the next word as its value, even if that word
                // starts with "--".
                if (i + 1 >= words.size()) throw UsageError{"для " + w + " нужно значение"};
                std::string& target = w == "--data" ? ctx.dataDir : w == "--pdf" ? ctx.pdfDir : ctx.cardsDir;
                target = words[++i];
                continue;
            }
            // Any other "--" word before the command is rejected here. --help and --version are
            // handled earlier.
            if (w.rfind("--", 0) == 0) throw UsageError{"неизвестный параметр " + w};
            break;
        }
        if (i >= words.size()) throw UsageError{"не указана команда"};
        const std::string name = words[i];
        std::vector<std::string> rest(words.begin() + static_cast<long>(i) + 1, words.end());
        for (const auto& c : commands()) {
            if (name != c.name) continue;
            // "--help" anywhere among the command's words prints only its synopsis and summary and
            // skips running it.
            if (std::find(rest.begin(), rest.end(), "--help") != rest.end()) {
                std::cout << "Использование: thtool " << c.synopsis << "\n" << c.summary << "\n";
                return 0;
            }
            try {
                // A usage error from a command is caught here so the message comes with that
                // command's synopsis, and the exit code is 2.
                return c.run(ctx, rest);
            } catch (const UsageError& e) {
                std::cerr << "thtool " << name << ": " << e.message << "\n"
                          << "Использование: thtool " << c.synopsis << "\n";
                return 2;
            }
        }
        throw UsageError{"неизвестная команда " + name};
    } catch (const UsageError& e) {
        std::cerr << "thtool: " << e.message << "\n(thtool --help: список команд)\n";
        return 2;
    } catch (const Error& e) {
        std::cerr << "Ошибка: " << th::svc::errorText(e) << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "Ошибка: " << e.what() << "\n";
        return 1;
    }
}
