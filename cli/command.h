#pragma once
// The command registry of thtool. Each cmd_*.cpp file registers its commands
// with TH_COMMAND; main() parses the global options and dispatches.
#include <string>
#include <string_view>
#include <vector>

#include "service/ui.h"

namespace th::cli {

// Bad command-line words: exit code 2 with the usage line.
struct UsageError {
    std::string message;
};

// The message boxes on a terminal: errors and information go to stderr;
// a question is answered yes by --yes, asked on the terminal when stdin is
// one, and refused otherwise.
class TerminalDialogs final : public Dialogs {
public:
    void error(std::string_view text) override;
    void info(std::string_view text) override;
    bool warningOkCancel(std::string_view text) override;
    bool askYesNo(std::string_view text) override;
    bool assumeYes = false;
    int errorCount = 0;

private:
    bool ask(std::string_view text, std::string_view choices);
};

// Log lines go to stdout, one per line; progress lines (replaceLast) are
// redrawn in place on stderr when it is a terminal.
class StdoutLog final : public LogSink {
public:
    void add(std::string_view line) override;
    void replaceLast(std::string_view line) override;
    void clear() override {}
};

struct Context {
    std::string dataDir;   // database folder (--data)
    std::string pdfDir;    // generated PDF files (--pdf)
    std::string cardsDir;  // card images (--cards)
    std::string viewerPath;  // the PDF viewer of the window program's settings
    bool embedFonts = true;  // "Встраивать шрифты в pdf-файлы"
    TerminalDialogs dialogs;
    StdoutLog log;
};

// Arguments of one command: positionals, flags (--yes) and options with a
// value (--percent 50). Unknown words are usage errors.
class Args {
public:
    Args(std::vector<std::string> words, std::vector<std::string> flags,
         std::vector<std::string> options);
    const std::vector<std::string>& positional() const { return positional_; }
    // The n-th positional word; usage error when missing.
    const std::string& at(std::size_t n, std::string_view what) const;
    bool flag(std::string_view name) const;
    bool has(std::string_view name) const;
    std::string option(std::string_view name, std::string_view def = {}) const;
    // All values given for an option that takes several words in a row
    // (e.g. --register LOCATION COMPANY PERSON).
    std::vector<std::string> optionWords(std::string_view name, std::size_t count) const;
    long long integer(std::string_view name, long long def) const;
    void requirePositional(std::size_t min, std::size_t max) const;

private:
    std::vector<std::string> words_;
    std::vector<std::string> positional_;
    std::vector<std::string> flagsSeen_;
    std::vector<std::pair<std::string, std::vector<std::string>>> options_;
};

using CommandFn = int (*)(Context&, const std::vector<std::string>& args);

struct Command {
    const char* name;
    const char* synopsis;  // "init-card CARD [--percent N] [--yes]"
    const char* summary;   // one line for --help
    CommandFn run;
};

bool registerCommand(const Command& c);

// The PDF viewer of the settings for --open; a usage error when there is
// none that can be started.
std::string reportViewer(const Context& ctx);
const std::vector<Command>& commands();

}  // namespace th::cli

#define TH_CLI_CONCAT2(a, b) a##b
#define TH_CLI_CONCAT(a, b) TH_CLI_CONCAT2(a, b)
#define TH_COMMAND(...) \
    static const bool TH_CLI_CONCAT(th_command_registered_, __LINE__) = \
        ::th::cli::registerCommand(::th::cli::Command{__VA_ARGS__})
