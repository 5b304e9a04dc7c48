// The detailed table window: its controls, the table it shows and marks,
// the day navigation, builds stopped by "Закрыть" and by a navigation, the
// copy through the Russian clipboard, and thtool's table beside it.
#include "ui_TfDetailedTable.h"

#include <QClipboard>
#include <QDateEdit>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <functional>

#include "app/TfDetailedTable.h"
#include "app/qtconv.h"
#include "apptest.h"
#include "common/codepage.h"
#include "common/inifile.h"
#include "reports/reportfixture.h"
#include "service/daytable_texts.h"

using namespace rtest;

namespace {

const QDate kSep1Date(2019, 9, 1);

// Each test starts the program, then writes a fresh database file whose path is kept in `db` for
// the window and for the reference lines.
class DetailedTableTest : public WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        start();
        idle();
        dialogs.boxes.clear();  // the first start's question about a PDF viewer
        QDir().mkpath(path("Data"));
        // Three days of minutes of the internal sensor, 31.08 to 02.09; on
        // 01.09 two readings outside the band, at 10:00 and 15:00.
        DbBuilder b;
        // The loop covers 3 * kDay minutes with no gap, so each of the three days has a full table
        // of kDay lines.
        for (std::uint32_t m = kSep1 - kDay; m < kSep1 + 2 * kDay; ++m) {
            const bool out = m == kSep1 + 600 || m == kSep1 + 900;
            b.put(internal(m, out ? 300 : 200, 500));
        }
        // `db` holds the written file's path; every showDay and coreLines call reads this file.
        db = b.write(path("Data/TH________001234.THD").toStdString());
    }

    static constexpr std::uint32_t kDay = th::kMinutesPerDay;

    // A measurement of the internal sensor alone (bands 40-60 %, 15-25 °C).
    static th::db::THDFileRecord internal(std::uint32_t minute, int t, int rh) {
        th::db::THDFileRecord r = measurement(minute, t, rh);
        // Zeroing the first two data values leaves the record with readings of the internal sensor
        // only.
        r.data[0] = r.data[1] = 0;
        r.range = kRanges;
        return r;
    }

    // The window's lines as the core builds them.
    static QStringList coreLines(const std::string& file, QDate day, bool excel = false) {
        // The reference lines come straight from the core's dayTableLines with the program's own
        // texts, so a test compares the window against them without building the table by hand.
        QStringList out;
        for (const auto& l : th::reports::dayTableLines(th::reports::ReportFile::open(file), fromQDate(day),
                                                        th::svc::dayTableTexts(), excel))
            out << qs(l.text);
        return out;
    }
    // Splits on '\n' only; an empty editor gives a list with one empty string, not an empty list.
    static QStringList reLines() { return fDetailedTable->ui->re->toPlainText().split(QLatin1Char('\n')); }

    // The defaults give the navigation range 31.08 to 02.09, the three days the fixture wrote, in
    // the table's plain form rather than the form for Excel.
    void showDay(QDate day, QDate first = QDate(2019, 8, 31), QDate last = QDate(2019, 9, 2)) {
        fDetailedTable->showTable(qs(db), day, first, last, false);
    }

    // Runs `during` at the build's first pause for messages.
    static void atFirstPause(std::function<void()> during) { QTimer::singleShot(0, fDetailedTable, during); }

    std::string db;
};

}  // namespace

TEST_F(DetailedTableTest, ControlsStandWhereTheyBelong) {
    auto* ui = fDetailedTable->ui;
    EXPECT_EQ(fDetailedTable->objectName(), "fDetailedTable");
    EXPECT_EQ(fDetailedTable->windowTitle(), "Детальная таблица");
    EXPECT_EQ(fDetailedTable->size(), QSize(635, 672));
    struct Control {
        QWidget* w;
        QRect rect;  // width and height 0: sized by their text
        const char* text;
    };
    const Control controls[] = {
        {ui->Panel1, {0, 0, 635, 57}, ""},
        {ui->bCopyToClipBoard, {16, 7, 75, 25}, "Копировать"},
        {ui->prevDay, {114, 5, 34, 34}, ""},
        {ui->showDateDT, {162, 11, 108, 21}, ""},
        {ui->nextDay, {282, 5, 34, 34}, ""},
        {ui->bClose, {552, 7, 75, 25}, "Закрыть"},
        {ui->dtLabel, {16, 38, 0, 0}, "Дата/Время"},
        {ui->hdOfdata2, {127, 38, 0, 0}, "Rh внеш,%"},
        {ui->hdOfdata3, {210, 38, 0, 0}, "T внеш, \u0421"},  // Cyrillic Es
        {ui->hdOfdata4, {287, 38, 0, 0}, "Rh внутр,%"},
        {ui->hdOfdata5, {373, 38, 0, 0}, "T внутр, C"},  // Latin C
        {ui->hdOfdata6, {450, 38, 0, 0}, "Контроль"},
    };
    showDay(kSep1Date);
    for (const Control& c : controls) {
        SCOPED_TRACE(c.w->objectName().toStdString());
        EXPECT_EQ(c.w->pos(), c.rect.topLeft());
        if (c.rect.width() > 0) {
            EXPECT_EQ(c.w->size(), c.rect.size());
        }
        if (auto* b = qobject_cast<QAbstractButton*>(c.w)) {
            EXPECT_EQ(b->text(), c.text);
        }
        if (auto* l = qobject_cast<QLabel*>(c.w)) {
            EXPECT_EQ(l->text(), c.text);
            EXPECT_EQ(l->font().family(), "Arial");
            EXPECT_EQ(l->font().pointSize(), 10);
            EXPECT_GE(l->width(), l->sizeHint().width());  // the whole caption shows
        }
    }
    // The copy button exists with its caption but stays hidden; CopiedTextIsRussianTextWithCrLf
    // calls its handler directly.
    EXPECT_FALSE(ui->bCopyToClipBoard->isVisible());
    EXPECT_FALSE(ui->prevDay->icon().isNull());
    EXPECT_FALSE(ui->nextDay->icon().isNull());
    EXPECT_EQ(ui->re->font().family(), "Arial");
    EXPECT_EQ(ui->re->lineWrapMode(), QPlainTextEdit::NoWrap);
    // The text fills the window below the 57-pixel panel.
    EXPECT_EQ(ui->re->geometry(), QRect(0, 57, 635, 672 - 57));
    // "Закрыть" follows the right edge.
    fDetailedTable->resize(800, 500);
    // At 635 wide the button stands at 552, which is 83 pixels from the right edge; at 800 wide it
    // keeps that gap, so x = 717.
    EXPECT_EQ(ui->bClose->pos(), QPoint(800 - 83, 7));
    EXPECT_EQ(ui->re->geometry(), QRect(0, 57, 800, 500 - 57));
}

TEST_F(DetailedTableTest, ShowsTheDayAndSelectsItsLastLineOutsideTheBand) {
    QSignalSpy changed(fDetailedTable, &TfDetailedTable::detTableDateChanged);
    showDay(kSep1Date);
    EXPECT_TRUE(fDetailedTable->isVisible());
    EXPECT_EQ(fDetailedTable->ui->showDateDT->date(), kSep1Date);
    const QStringList lines = coreLines(db, kSep1Date);
    ASSERT_EQ(lines.size(), 1440);
    EXPECT_EQ(reLines(), lines);
    EXPECT_EQ(fDetailedTable->ui->re->textCursor().selectedText(), lines[900]);  // 15:00
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(dialogs.boxes.empty());

    // The form for Excel keeps the tab.
    fDetailedTable->showTable(qs(db), kSep1Date, kSep1Date, kSep1Date, true);
    EXPECT_EQ(reLines(), coreLines(db, kSep1Date, true));
    EXPECT_TRUE(reLines()[0].contains(QLatin1Char('\t')));
}

TEST_F(DetailedTableTest, NavigationStaysWithinTheRangeAndAlwaysBuilds) {
    QSignalSpy changed(fDetailedTable, &TfDetailedTable::detTableDateChanged);
    struct Step {
        const char* name;
        std::function<void()> act;
        QDate expected;
    };
    auto* ui = fDetailedTable->ui;
    const Step steps[] = {
        {"on the last day: next rebuilds it", [] { fDetailedTable->nextDayClick(); }, QDate(2019, 9, 2)},
        {"back", [] { fDetailedTable->prevDayClick(); }, kSep1Date},
        {"back to the first day", [] { fDetailedTable->prevDayClick(); }, QDate(2019, 8, 31)},
        {"on the first day: previous rebuilds it", [] { fDetailedTable->prevDayClick(); }, QDate(2019, 8, 31)},
        {"forward", [ui] { ui->nextDay->click(); }, kSep1Date},
        {"a date outside the range is built", [ui] { ui->showDateDT->setDate(QDate(2019, 9, 5)); }, QDate(2019, 9, 5)},
    };
    showDay(QDate(2019, 9, 2));
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        fDetailedTable->ui->re->setPlainText(QStringLiteral("old"));
        s.act();
        EXPECT_EQ(fDetailedTable->detTableDate(), s.expected);
        EXPECT_EQ(ui->showDateDT->date(), s.expected);
        EXPECT_EQ(fDetailedTable->ui->re->toPlainText(), coreLines(db, s.expected).join(QLatin1Char('\n')));
    }
    QList<QDate> days;
    for (const auto& args : changed) days << args.at(0).toDate();
    EXPECT_EQ(days, (QList<QDate>{kSep1Date, QDate(2019, 8, 31), kSep1Date, QDate(2019, 9, 5)}));
}

// The single-shot timer fires at the first point where the build processes events, so the close
// lands in the middle of a build.
TEST_F(DetailedTableTest, CloseDuringABuildStopsItAfterTheCurrentLine) {
    bool buildingWhenClosed = false;
    atFirstPause([&] {
        buildingWhenClosed = fDetailedTable->building();
        fDetailedTable->ui->bClose->click();
    });
    showDay(kSep1Date);
    EXPECT_TRUE(buildingWhenClosed);
    EXPECT_FALSE(fDetailedTable->building());
    EXPECT_FALSE(fDetailedTable->isVisible());
    EXPECT_TRUE(fDetailedTable->abortNow);
    // The first data line was the last one built.
    EXPECT_EQ(reLines(), coreLines(db, kSep1Date).mid(0, 1));
}

// In every case the action runs inside the first pause of the build for 01.09. The stopped build
// must give way to exactly one new build of the expected day, so the editor ends with that day's
// lines only.
TEST_F(DetailedTableTest, ANavigationDuringABuildStopsItThenBuildsTheNewDay) {
    struct Case {
        const char* name;
        std::function<void()> act;
        QDate expected;
    };
    const Case cases[] = {
        {"next day", [] { fDetailedTable->nextDayClick(); }, QDate(2019, 9, 2)},
        {"previous day", [] { fDetailedTable->prevDayClick(); }, QDate(2019, 8, 31)},
        {"picked date", [] { fDetailedTable->ui->showDateDT->setDate(QDate(2019, 8, 31)); }, QDate(2019, 8, 31)},
        {"a new press of \"Детальная таблица\"",
         [this] { showDay(QDate(2019, 9, 2)); }, QDate(2019, 9, 2)},
        {"\"Закрыть\", then a new press in the same pause",
         [this] {
             fDetailedTable->bCloseClick();
             showDay(QDate(2019, 9, 2));
         },
         QDate(2019, 9, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int pauses = 0;
        bool returnedAtOnce = false;
        atFirstPause([&] {
            c.act();
            // The handler only asked for the new day: no build ran inside it.
            returnedAtOnce = fDetailedTable->building() && fDetailedTable->detTableDate() == c.expected;
            ++pauses;
        });
        showDay(kSep1Date);
        // A second pause of the new build would run the single-shot again; one pause shows the
        // timer fired only once.
        EXPECT_EQ(pauses, 1);
        EXPECT_TRUE(returnedAtOnce);
        EXPECT_FALSE(fDetailedTable->building());
        EXPECT_TRUE(fDetailedTable->isVisible());
        EXPECT_EQ(fDetailedTable->ui->showDateDT->date(), c.expected);
        EXPECT_EQ(reLines(), coreLines(db, c.expected));
    }
}

// The missing file has a valid logger name, so only its absence triggers the error.
TEST_F(DetailedTableTest, AMissingFileShowsItsErrorAndKeepsTheTable) {
    showDay(kSep1Date);
    const QString before = fDetailedTable->ui->re->toPlainText();
    const QString missing = path("Data/TH________009999.THD");
    fDetailedTable->showTable(missing, QDate(2019, 9, 2), kSep1Date, kSep1Date, false);
    ASSERT_EQ(dialogs.errors().size(), 1u);
    EXPECT_EQ(qs(dialogs.errors()[0]), "Нет такого файла или каталога: " + missing);
    // A failed open must leave the last shown table and its date untouched.
    EXPECT_EQ(fDetailedTable->ui->re->toPlainText(), before);
    EXPECT_EQ(fDetailedTable->ui->showDateDT->date(), kSep1Date);
}

TEST_F(DetailedTableTest, CopiedTextIsRussianTextWithCrLf) {
    showDay(kSep1Date);
    auto* re = fDetailedTable->ui->re;
    const QStringList lines = coreLines(db, kSep1Date);
    QClipboard* cb = QGuiApplication::clipboard();
    cb->clear();
    // Ctrl+C copies the selection (the marked line), Ctrl+A and Ctrl+C all.
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(re, &copy);
    EXPECT_EQ(cb->text(), lines[900]);
    re->selectAll();
    QApplication::sendEvent(re, &copy);
    EXPECT_EQ(cb->text(), lines.join(QStringLiteral("\r\n")));
    // Besides the Unicode text, the clipboard carries a windows-1251 copy whose bytes must equal
    // the core's conversion of the same CRLF text.
    const QByteArray cp = cb->mimeData()->data(QStringLiteral("text/plain;charset=windows-1251"));
    EXPECT_EQ(cp.toStdString(), th::utf8ToCp1251(lines.join(QStringLiteral("\r\n")).toStdString()));
    // The hidden "Копировать" copies the whole table.
    re->moveCursor(QTextCursor::Start);
    cb->clear();
    fDetailedTable->bCopyToClipBoardClick();
    EXPECT_EQ(cb->text(), lines.join(QStringLiteral("\r\n")));
}

TEST_F(DetailedTableTest, ThtoolPrintsTheLinesTheWindowShows) {
    showDay(kSep1Date);
    // The command goes through a shell, so the data folder is single-quoted; the logger name and
    // date match the file and day shown.
    const std::string thtool = std::string(TH_BINARY_DIR) + "/cli/thtool --data '" + path("Data").toStdString() +
                               "' table TH________001234 --date 01.09.2019";
    int rc = -1;
    const QString out = qs(run(thtool, &rc));
    EXPECT_EQ(rc, 0);
    // thtool ends its output with a newline that the editor text does not have.
    EXPECT_EQ(out, fDetailedTable->ui->re->toPlainText() + "\n");
    // --mark: the two lines outside the band start with "!".
    const QStringList marked = qs(run(thtool + " --mark", &rc)).split(QLatin1Char('\n')).filter(QRegularExpression("^!"));
    const QStringList lines = reLines();
    EXPECT_EQ(marked, (QStringList{"!" + lines[600], "!" + lines[900]}));
    EXPECT_EQ(qs(run(thtool + " --excel", &rc)), coreLines(db, kSep1Date, true).join(QLatin1Char('\n')) + "\n");
}

TEST_F(DetailedTableTest, SizeAndPlaceAreKeptInTheIniFile) {
    fDetailedTable->resize(700, 400);
    fDetailedTable->move(30, 40);
    // stop() writes the window's size and place into the ini file; start() reads them back.
    stop();
    th::IniFile ini(iniPath);
    EXPECT_EQ(ini.readInteger("General", "fDetailedTable.Width", 0), 700);
    EXPECT_EQ(ini.readInteger("General", "fDetailedTable.Height", 0), 400);
    start();
    EXPECT_EQ(fDetailedTable->size(), QSize(700, 400));
    EXPECT_EQ(fDetailedTable->pos(), QPoint(30, 40));
}
