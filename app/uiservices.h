#pragma once
// The windows' side of the core's dialogs and log interfaces, and the few
// shell services (folder browser) that tests replace with scripted ones.
#include <QObject>
#include <QString>
#include <functional>

#include "service/ui.h"

class QPlainTextEdit;
class QWidget;

// Message boxes: Qt's by default; tests install scripted answers.
th::Dialogs& appDialogs();
void setAppDialogs(th::Dialogs* dialogs);  // nullptr restores Qt's boxes

class QtDialogs final : public th::Dialogs {
public:
    void error(std::string_view text) override;
    void info(std::string_view text) override;
    bool warningOkCancel(std::string_view text) override;
    bool askYesNo(std::string_view text) override;
};

// A multi-line text control as a log sink.
class MemoLog final : public th::LogSink {
public:
    explicit MemoLog(QPlainTextEdit* memo) : memo_(memo) {}
    void add(std::string_view line) override;
    void replaceLast(std::string_view line) override;
    void clear() override;

private:
    QPlainTextEdit* memo_;
};

// A text area of another window as a log sink: every call becomes a
// signal, and relayTo hands the signals to that window's own sink.
class LogRelay final : public QObject, public th::LogSink {
    Q_OBJECT
public:
    void add(std::string_view line) override;
    void replaceLast(std::string_view line) override;
    void clear() override;

signals:
    void added(const QString& line);
    void lastReplaced(const QString& line);
    void cleared();
};

// What goes into `relay` goes into `target`, as long as `context` lives.
void relayTo(LogRelay& relay, th::LogSink& target, QObject* context);

// The folder/file browser: caption, root folder, preselected path; returns
// whether the user confirmed, and the chosen path. Tests replace it.
using FolderBrowser = std::function<bool(QWidget* parent, const QString& caption,
                                         const QString& root, const QString& selected,
                                         QString& chosen)>;
FolderBrowser& folderBrowser();

// Places a window with its middle at the desktop's middle, moved right or
// down where needed so that its top left corner lies on the desktop (the
// first showing of the main window, the map window and the registration
// dialog).
void centreOnDesktop(QWidget* window);

// Processes pending window messages once (the long loops call it per step).
void processMessages();

// Loads Qt's own Russian texts (the standard buttons Да/Нет, ОК/Отмена, the
// file dialog) from the Qt translations folder; false when they are not
// installed, and the standard texts stay English.
bool installQtRussianTranslation();
