#pragma once
// The report controls of the tab "Журналы и графики": the registration
// logbook, the graphs of one day and of a range, "Взять", "Закрыть графики"
// and the detailed table's button. They act on the selected logger, which
// they follow through setSelectedLogger and showLogger.
#include <QObject>

#include "app/values.h"
#include "service/graph.h"
#include "service/viewer.h"

namespace Ui {
class TfMain;
}
namespace th {
class IniFile;
}

class ReportsTab : public QObject {
    Q_OBJECT
public:
    // The reports add the files they write to `createdFiles`.
    ReportsTab(Ui::TfMain* ui, const AppSettings& settings, th::svc::GeneratedFiles& createdFiles);

    // Enables or disables the four report buttons.
    void enableBrowsingButtons(bool enabled);
    // "Взять": the last seLastDays days up to today.
    void bTakeLastDaysClick();
    // "Журнал регистрации" over dtpFirstDay ... dtpLastDay.
    void bShowLogBookClick();
    // "График" на дату dpGraphDate.
    void bGraphClick();
    // "График" over dtpFirstDay ... dtpLastDay.
    void bGraphForMAnyDaysClick();
    // "Закрыть графики": ends every viewer the program started.
    void bClosePdfBrowsersClick();
    // "Детальная таблица": asks for the table of detTableDate.
    void bTableClick();

    // The dates at start: the stored graph date and last day (today when
    // none is stored), the first day a week ago.
    void loadDates(th::IniFile& ini);
    // The dates at exit, as whole day numbers.
    void saveDates(th::IniFile& ini) const;

    const SelectedLogger& selectedLogger() const { return logger_; }

public slots:
    void setSettings(const AppSettings& settings) { settings_ = settings; }
    // The logger the reports read; its card shown enables the buttons.
    void setSelectedLogger(const SelectedLogger& logger);
    // A logger's card was shown: the pickers take its data range, and a
    // logger without an external sensor selects the internal one.
    void showLogger(const SelectedLogger& logger);
    // The detailed table moved to another day.
    void setTableDate(double day);

signals:
    // "Детальная таблица": the table of `day` of the logger, within the range
    // firstDay ... lastDay.
    void detailedTableRequested(const SelectedLogger& logger, double day, double firstDay, double lastDay);

private:
    // What the graph flows take from the tab and the settings.
    th::svc::GraphSettings graphSettings() const;

    Ui::TfMain* ui_;
    AppSettings settings_;
    th::svc::GeneratedFiles& createdFiles_;
    SelectedLogger logger_;
};
