#pragma once
// The detailed table of one day: every stored minute of the selected
// logger's day as one line, with gap and limits lines; the user steps from
// day to day within the main window's range.
//
// The main window calls showTable for "Детальная таблица" and keeps its
// date picker in step through detTableDateChanged. A build keeps the window
// alive after every data line; "Закрыть" or closing the program stops it,
// and a navigation (or a new showTable) during a build stops it after its
// current line and then builds the new day, never one build inside another.
#include <QDate>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace Ui {
class TfDetailedTable;
}

class TfDetailedTable : public QWidget {
    Q_OBJECT
public:
    explicit TfDetailedTable(QWidget* parent = nullptr);
    ~TfDetailedTable() override;

    // "Детальная таблица" (bTableClick of the main window): shows the window
    // without making it modal and builds the table of `day` from the
    // database file `dbFileName`. The navigation stays within firstDay …
    // lastDay (the main window's dtpFirstDay, dtpLastDay); `excelFormat` is
    // the main window's cbExcelFormat.
    void showTable(const QString& dbFileName, QDate day, QDate firstDay, QDate lastDay, bool excelFormat);
    // The main window's range changed while the window is open.
    void setDateRange(QDate firstDay, QDate lastDay);
    // The day the table is built for (the main window's detTableDate).
    QDate detTableDate() const { return day_; }
    bool building() const { return building_; }

    void FormCreate();
    void FormDestroy();
    // Fills re with the lines of detTableDate; during a build, asks the
    // running build to stop after its current line and build again.
    void buildTable();
    // Stops a running build and closes (hides) the window.
    void bCloseClick();
    void nextDayClick();
    void prevDayClick();
    void showDateDTOnChange();
    // Copies the whole table (lines joined by CR LF) to the clipboard.
    void bCopyToClipBoardClick();
    // Copies the selected text of re (Ctrl+C, Ctrl+Insert, context menu).
    void copySelection();

    // Set by the main window when it closes, and by "Закрыть": the build
    // stops after its current line.
    bool abortNow = false;

    Ui::TfDetailedTable* ui;

signals:
    // The window's own navigation changed the day.
    void detTableDateChanged(QDate day);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class TextView;
    friend class TextView;

    void runBuild();
    void setDay(QDate day);

    QString fileName_;
    QDate day_;
    QDate firstDay_;
    QDate lastDay_;
    bool excelFormat_ = false;
    bool building_ = false;
    bool restart_ = false;
};
