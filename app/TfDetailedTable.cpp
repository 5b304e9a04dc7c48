#include "app/TfDetailedTable.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QSignalBlocker>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <string>

#include "app/RusClipboard.h"
#include "app/U_ini.h"
#include "app/qtconv.h"
#include "app/uiservices.h"
#include "service/daytable.h"
#include "ui_TfDetailedTable.h"

namespace {

// Lines are shown in batches at most this far apart; messages are processed
// after every data line all the same.
constexpr qint64 kShowEveryMs = 40;
// The length of the selection that marks a line outside its band.
constexpr int kMarkLength = 92;

// A copied text: paragraph and line separators as CR LF.
QString withCrLf(QString s) {
    s.replace(QChar::ParagraphSeparator, QStringLiteral("\n"));
    s.replace(QChar::LineSeparator, QStringLiteral("\n"));
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return s;
}

// Characters of a UTF-8 text as the document counts them (UTF-16 units).
qsizetype utf16Length(const std::string& s) {
    qsizetype n = 0;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;
    }
    return n;
}

}  // namespace

// Puts the lines of a build into re: appended at the end of the document
// in batches (the view stays where it is), the last line outside its band
// selected.
class TfDetailedTable::TextView final : public th::svc::DayTableView {
public:
    explicit TextView(TfDetailedTable& w) : w_(w) {}

    void begin(double day) override {
        w_.ui->re->clear();
        // The emptied text is not painted: the first lines follow soon.
        w_.ui->re->viewport()->setUpdatesEnabled(false);
        {
            const QSignalBlocker block(w_.ui->showDateDT);
            w_.ui->showDateDT->setDate(toQDate(day));
        }
        begun_ = true;
        timer_.start();
    }

    bool add(const th::reports::DayLine& line) override {
        const qsizetype length = utf16Length(line.text);
        if (line.outOfRange) {
            markStart_ = pos_;
            markLength_ = std::min<qsizetype>(kMarkLength, length);
            markLine_ = lines_;
        }
        ++lines_;
        if (pos_ > 0) pending_ += '\n';
        pending_ += line.text;
        pos_ += length + 1;
        if (line.kind != th::reports::DayLineKind::Data) return true;
        if (timer_.elapsed() >= kShowEveryMs) show();
        processMessages();
        return !(w_.abortNow || w_.restart_);
    }

    // The lines not yet shown, and the mark.
    void finish() {
        if (!begun_) return;
        show();
        if (markStart_ < 0) w_.ui->re->moveCursor(QTextCursor::Start);
    }

private:
    void show() {
        // Updates of the text are held back meanwhile: a scroll would
        // otherwise lay out every line it passes to find how far it went.
        QWidget* viewport = w_.ui->re->viewport();
        viewport->setUpdatesEnabled(false);
        if (!pending_.empty()) {
            QTextCursor end(w_.ui->re->document());
            end.movePosition(QTextCursor::End);
            end.insertText(QString::fromUtf8(pending_.data(), static_cast<qsizetype>(pending_.size())));
            pending_.clear();
        }
        if (markStart_ >= 0 && markStart_ != markShown_) {
            // Scrolled there first (a line a scroll step, as no line is
            // wrapped), so that finding the cursor's place lays out only the
            // lines around it.
            QPlainTextEdit* re = w_.ui->re;
            const int visible = std::max(1, re->viewport()->height() / std::max(1, re->fontMetrics().lineSpacing()));
            if (re->verticalScrollBar()->value() + visible <= markLine_ || re->verticalScrollBar()->value() > markLine_)
                re->verticalScrollBar()->setValue(static_cast<int>(std::max<qsizetype>(0, markLine_ - visible + 1)));
            QTextCursor c(re->document());
            c.setPosition(static_cast<int>(markStart_));
            c.setPosition(static_cast<int>(markStart_ + markLength_), QTextCursor::KeepAnchor);
            re->setTextCursor(c);
            markShown_ = markStart_;
        }
        viewport->setUpdatesEnabled(true);
        timer_.restart();
    }

    TfDetailedTable& w_;
    bool begun_ = false;
    std::string pending_;  // UTF-8
    qsizetype pos_ = 0;  // document position where the next line starts
    qsizetype markStart_ = -1;
    qsizetype markLength_ = 0;
    qsizetype markShown_ = -1;
    qsizetype lines_ = 0;  // lines added
    qsizetype markLine_ = 0;
    QElapsedTimer timer_;
};

TfDetailedTable::TfDetailedTable(QWidget* parent) : QWidget(parent), ui(new Ui::TfDetailedTable) {
    ui->setupUi(this);
    day_ = firstDay_ = lastDay_ = QDate::currentDate();
    ui->prevDay->setIcon(style()->standardIcon(QStyle::SP_ArrowLeft));
    ui->nextDay->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
    connect(ui->bClose, &QPushButton::clicked, this, [this] { bCloseClick(); });
    connect(ui->prevDay, &QToolButton::clicked, this, [this] { prevDayClick(); });
    connect(ui->nextDay, &QToolButton::clicked, this, [this] { nextDayClick(); });
    connect(ui->showDateDT, &QDateEdit::dateChanged, this, [this] { showDateDTOnChange(); });
    connect(ui->bCopyToClipBoard, &QPushButton::clicked, this, [this] { bCopyToClipBoardClick(); });
    connect(ui->re, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        QAction* copy = menu.addAction(QStringLiteral("Копировать"), this, [this] { copySelection(); });
        copy->setShortcut(QKeySequence::Copy);
        copy->setEnabled(ui->re->textCursor().hasSelection());
        menu.addAction(QStringLiteral("Выделить все"), ui->re, &QPlainTextEdit::selectAll)
            ->setShortcut(QKeySequence::SelectAll);
        menu.exec(ui->re->viewport()->mapToGlobal(at));
    });
    ui->re->installEventFilter(this);
    FormCreate();
}

TfDetailedTable::~TfDetailedTable() {
    FormDestroy();
    delete ui;
}

void TfDetailedTable::FormCreate() {
    loadFormState(this);
    ui->re->clear();
}

void TfDetailedTable::FormDestroy() {
    saveFormState(this);
}

void TfDetailedTable::showTable(const QString& dbFileName, QDate day, QDate firstDay, QDate lastDay,
                                bool excelFormat) {
    fileName_ = dbFileName;
    day_ = day;
    setDateRange(firstDay, lastDay);
    excelFormat_ = excelFormat;
    show();
    raise();
    activateWindow();
    buildTable();
}

void TfDetailedTable::setDateRange(QDate firstDay, QDate lastDay) {
    firstDay_ = firstDay;
    lastDay_ = lastDay;
}

void TfDetailedTable::buildTable() {
    if (building_) {
        // The running build stops after its current line; the loop below
        // builds again (also when "Закрыть" came first in the same pause).
        restart_ = true;
        abortNow = false;
        return;
    }
    building_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    do {
        restart_ = false;
        abortNow = false;
        runBuild();
    } while (restart_ && !abortNow);
    restart_ = false;
    QApplication::restoreOverrideCursor();
    building_ = false;
}

void TfDetailedTable::runBuild() {
    TextView view(*this);
    th::svc::buildTable(ss(fileName_), fromQDate(day_), excelFormat_, appDialogs(), view);
    view.finish();
}

void TfDetailedTable::setDay(QDate day) {
    if (day == day_) return;
    day_ = day;
    emit detTableDateChanged(day_);
}

void TfDetailedTable::bCloseClick() {
    close();
}

void TfDetailedTable::closeEvent(QCloseEvent* event) {
    abortNow = true;
    restart_ = false;
    event->accept();
}

void TfDetailedTable::nextDayClick() {
    setDay(toQDate(th::svc::nextDay(fromQDate(day_), fromQDate(firstDay_), fromQDate(lastDay_))));
    buildTable();
}

void TfDetailedTable::prevDayClick() {
    setDay(toQDate(th::svc::prevDay(fromQDate(day_), fromQDate(firstDay_), fromQDate(lastDay_))));
    buildTable();
}

void TfDetailedTable::showDateDTOnChange() {
    setDay(ui->showDateDT->date());
    buildTable();
}

void TfDetailedTable::bCopyToClipBoardClick() {
    TRusClipboard().setAsText(withCrLf(ui->re->toPlainText()));
}

void TfDetailedTable::copySelection() {
    const QTextCursor c = ui->re->textCursor();
    if (c.hasSelection()) TRusClipboard().setAsText(withCrLf(c.selectedText()));
}

bool TfDetailedTable::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->re && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        copySelection();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TfDetailedTable::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // "Закрыть" keeps its distance from the right edge.
    ui->bClose->move(width() - (635 - 552), ui->bClose->y());
}
