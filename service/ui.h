#pragma once
// How the core talks to the user without showing anything itself. The
// windows implement these with message boxes and text areas, the command-line
// tool with stdin/stderr and flags, tests with scripted answers.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace th {

// Modal message boxes.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Error box with one OK button.
    virtual void error(std::string_view text) = 0;
    // Information box with one OK button.
    virtual void info(std::string_view text) = 0;
    // Warning box with OK and Cancel; true for OK.
    virtual bool warningOkCancel(std::string_view text) = 0;
    // Confirmation (or warning) box with Yes and No; true for Yes.
    virtual bool askYesNo(std::string_view text) = 0;
};

// A multi-line text area that progress and result lines go to.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void add(std::string_view line) = 0;
    // Replaces the last line (progress lines that count up in place).
    virtual void replaceLast(std::string_view line) = 0;
    virtual void clear() = 0;
};

// Lets a long loop keep the windows alive: called once per step.
using ProcessMessages = std::function<void()>;

// A sink that drops everything.
class NullLog final : public LogSink {
public:
    void add(std::string_view) override {}
    void replaceLast(std::string_view) override {}
    void clear() override {}
};

// A sink that keeps the lines (tests, and the command-line tool's buffers).
class LinesLog final : public LogSink {
public:
    void add(std::string_view line) override { lines.emplace_back(line); }
    void replaceLast(std::string_view line) override {
        if (lines.empty()) lines.emplace_back(line);
        else lines.back() = std::string(line);
    }
    void clear() override { lines.clear(); }
    std::vector<std::string> lines;
};

// Scripted answers for tests: every box is recorded; questions take the
// next answer of the script, or `defaultAnswer` when the script has run out.
class ScriptedDialogs final : public Dialogs {
public:
    enum class Kind { Error, Info, WarningOkCancel, YesNo };
    struct Box {
        Kind kind;
        std::string text;
    };

    void error(std::string_view text) override { boxes.push_back({Kind::Error, std::string(text)}); }
    void info(std::string_view text) override { boxes.push_back({Kind::Info, std::string(text)}); }
    bool warningOkCancel(std::string_view text) override {
        boxes.push_back({Kind::WarningOkCancel, std::string(text)});
        return next();
    }
    bool askYesNo(std::string_view text) override {
        boxes.push_back({Kind::YesNo, std::string(text)});
        return next();
    }

    std::vector<bool> answers;
    bool defaultAnswer = false;
    std::vector<Box> boxes;

    std::vector<std::string> errors() const {
        std::vector<std::string> r;
        for (const auto& b : boxes)
            if (b.kind == Kind::Error) r.push_back(b.text);
        return r;
    }

private:
    bool next() {
        if (answered_ < answers.size()) return answers[answered_++];
        return defaultAnswer;
    }
    std::size_t answered_ = 0;
};

}  // namespace th
