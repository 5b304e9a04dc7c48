/*
 * Supplies the Qt side of the core's dialog and log interfaces, plus a few shell helpers.
 * appDialogs hands out one lazily created QtDialogs unless setAppDialogs has stored another
 * object. Every message box takes the active window as parent and the application's display name
 * as title. MemoLog edits a text control directly, while LogRelay only emits signals that relayTo
 * connects to another sink's methods. The folder browser is a static std::function returned by
 * reference, so it can be reassigned.
 */
#include "app/uiservices.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>

namespace {

// This one pointer is shared by appDialogs and setAppDialogs; it is never deleted here, so its
// owner must keep it alive while it is installed.
th::Dialogs*& override() {
    static th::Dialogs* d = nullptr;
    return d;
}

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

QWidget* activeParent() { return QApplication::activeWindow(); }

}  // namespace

th::Dialogs& appDialogs() {
    static QtDialogs qt;
    return override() ? *override() : qt;
}

void setAppDialogs(th::Dialogs* dialogs) { override() = dialogs; }

void QtDialogs::error(std::string_view text) {
    QMessageBox::critical(activeParent(), QApplication::applicationDisplayName(), q(text));
}

void QtDialogs::info(std::string_view text) {
    QMessageBox::information(activeParent(), QApplication::applicationDisplayName(), q(text));
}

bool QtDialogs::warningOkCancel(std::string_view text) {
    // Cancel is the default button; only an explicit Ok gives true.
    return QMessageBox::warning(activeParent(), QApplication::applicationDisplayName(), q(text),
                                QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) ==
           QMessageBox::Ok;
}

bool QtDialogs::askYesNo(std::string_view text) {
    return QMessageBox::question(activeParent(), QApplication::applicationDisplayName(), q(text),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void MemoLog::add(std::string_view line) { memo_->appendPlainText(q(line)); }

void MemoLog::replaceLast(std::string_view line) {
    QTextDocument* doc = memo_->document();
    // An empty document has no block to replace, so the line is simply added.
    if (doc->isEmpty()) {
        memo_->appendPlainText(q(line));
        return;
    }
    QTextCursor c(doc->lastBlock());
    c.select(QTextCursor::BlockUnderCursor);
    // BlockUnderCursor takes the preceding separator too; keep it.
    if (doc->blockCount() > 1) {
        c.removeSelectedText();
        c.insertText(QStringLiteral("\n") + q(line));
    } else {
        // With a single block there is no separator to keep, so only the text is replaced.
        c.select(QTextCursor::LineUnderCursor);
        c.insertText(q(line));
    }
}

void MemoLog::clear() { memo_->clear(); }

void LogRelay::add(std::string_view line) { emit added(q(line)); }
void LogRelay::replaceLast(std::string_view line) { emit lastReplaced(q(line)); }
void LogRelay::clear() { emit cleared(); }

void relayTo(LogRelay& relay, th::LogSink& target, QObject* context) {
    // The lambdas hold target by reference, so target must outlive context; the connections end
    // when context is destroyed.
    QObject::connect(&relay, &LogRelay::added, context, [&target](const QString& s) { target.add(s.toStdString()); });
    QObject::connect(&relay, &LogRelay::lastReplaced, context,
                     [&target](const QString& s) { target.replaceLast(s.toStdString()); });
    QObject::connect(&relay, &LogRelay::cleared, context, [&target] { target.clear(); });
}

FolderBrowser& folderBrowser() {
    static FolderBrowser browser = [](QWidget* parent, const QString& caption, const QString& root,
                                      const QString& selected, QString& chosen) {
        // The dialog opens at the preselected path, or at root when none is given.
        QFileDialog dlg(parent, caption, selected.isEmpty() ? root : selected);
        dlg.setFileMode(QFileDialog::AnyFile);
        dlg.setOption(QFileDialog::DontUseNativeDialog, false);
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        // On cancel or an empty selection, chosen is left untouched.
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
        chosen = dlg.selectedFiles().front();
        return true;
    };
    return browser;
}

void centreOnDesktop(QWidget* window) {
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect desk = s->availableGeometry();
    const QRect frame = window->frameGeometry();
    // With a 1920x1080 desktop at 0,0 and an 800x600 frame, x is 560 and y is 240. A frame larger
    // than the desktop gives a negative offset, which is clamped to the desktop's corner.
    const int x = desk.x() + (desk.width() - frame.width()) / 2;
    const int y = desk.y() + (desk.height() - frame.height()) / 2;
    window->move(std::max(x, desk.x()), std::max(y, desk.y()));
}

void processMessages() { QApplication::processEvents(); }

bool installQtRussianTranslation() {
    static QTranslator* translator = nullptr;
    // Once a translator has loaded, later calls return true without loading again.
    if (translator) return true;
    auto* t = new QTranslator(QCoreApplication::instance());
    if (!t->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(t)) {
        // On failure the pointer stays null, so a later call tries again.
        delete t;
        return false;
    }
    translator = t;
    return true;
}
