/*
 * Connects the report buttons of the tab to the service layer. Each click gathers the date
 * pickers, the check boxes and the sensor choice, together with the stored settings and the
 * selected logger, into one request. It then calls the matching service function and writes the
 * returned dates or page number back into the controls. The logger arrives through
 * setSelectedLogger or showLogger, and only showLogger moves the pickers to its card's range. The
 * table button builds nothing itself: it emits detailedTableRequested with the logger and three
 * dates.
 */
#include "ui_TfMain.h"

#include "app/ReportsTab.h"

#include <cmath>

#include "app/qtconv.h"
#include "app/uiservices.h"
#include "app/widgets.h"
#include "common/inifile.h"
#include "common/settings.h"
#include "common/timebase.h"
#include "service/logbook.h"

namespace {

// "Выбрать датчик": "Внутренний" or "Внешний".
th::reports::Sensor selectedSensor(const TRadioGroup* rgSensor) {
    // Only index 1 means External. Every other index, including none selected, maps to Internal.
    return rgSensor->ItemIndex() == 1 ? th::reports::Sensor::External : th::reports::Sensor::Internal;
}

}  // namespace

ReportsTab::ReportsTab(Ui::TfMain* ui, const AppSettings& settings, th::svc::GeneratedFiles& createdFiles)
    : ui_(ui), settings_(settings), createdFiles_(createdFiles) {
    connect(ui->bTakeLastDays, &QPushButton::clicked, this, [this] { bTakeLastDaysClick(); });
    connect(ui->bShowLogBook, &QPushButton::clicked, this, [this] { bShowLogBookClick(); });
    connect(ui->bGraph, &QPushButton::clicked, this, [this] { bGraphClick(); });
    connect(ui->bGraphForMAnyDays, &QPushButton::clicked, this, [this] { bGraphForMAnyDaysClick(); });
    connect(ui->bClosePdfBrowsers, &QPushButton::clicked, this, [this] { bClosePdfBrowsersClick(); });
    connect(ui->bTable, &QPushButton::clicked, this, [this] { bTableClick(); });
}

void ReportsTab::enableBrowsingButtons(bool enabled) {
    // The casts give the braced list a single element type, so one loop can reach all four
    // buttons.
    for (QWidget* b : {static_cast<QWidget*>(ui_->bShowLogBook), static_cast<QWidget*>(ui_->bGraph),
                       static_cast<QWidget*>(ui_->bTable), static_cast<QWidget*>(ui_->bGraphForMAnyDays)})
        b->setEnabled(enabled);
}

void ReportsTab::setSelectedLogger(const SelectedLogger& logger) {
    // The buttons change only when the logger goes from shown to not shown or back. Repeated calls
    // in the same state leave them as they are.
    const bool wasShown = logger_.view.has_value();
    logger_ = logger;
    // A file whose card could not be read leaves the buttons as they were.
    if (logger_.view.has_value() != wasShown) enableBrowsingButtons(logger_.view.has_value());
}

void ReportsTab::showLogger(const SelectedLogger& logger) {
    logger_ = logger;
    // Without a view the logger is still stored, but the pickers and buttons stay as they were.
    if (!logger_.view) return;
    const th::db::LoggerCard& card = logger_.view->card;
    ui_->dtpFirstDay->setDate(toQDate(card.firstDay));
    ui_->dtpLastDay->setDate(toQDate(card.lastDay));
    ui_->detTableDate->setDate(toQDate(card.lastDay));
    ui_->dpGraphDate->setDate(toQDate(card.lastDay));
    // A logger with no external sensor switches an External choice back to Internal, so the next
    // report does not ask for a sensor the card lacks.
    if (!card.hasExternal && ui_->rgSensor->ItemIndex() == 1) ui_->rgSensor->setItemIndex(0);
    enableBrowsingButtons(true);
}

void ReportsTab::setTableDate(double day) { ui_->detTableDate->setDate(toQDate(day)); }

void ReportsTab::loadDates(th::IniFile& ini) {
    // A stored value of 0 counts as "none stored" and falls back to today. The first day is always
    // today minus 7, for example 45000 gives 44993.
    const double today = th::today();
    const int graphDate = th::settings::readInteger(ini, th::settings::kGraphDate);
    ui_->dpGraphDate->setDate(toQDate(graphDate != 0 ? graphDate : today));
    ui_->dtpFirstDay->setDate(toQDate(today - 7));
    ui_->detTableDate->setDate(toQDate(today));
    const int lastDate = th::settings::readInteger(ini, th::settings::kLastDate);
    ui_->dtpLastDay->setDate(toQDate(lastDate != 0 ? lastDate : today));
}

void ReportsTab::saveDates(th::IniFile& ini) const {
    auto put = [&ini](double day, const th::settings::Setting& s) {
        // The truncation drops any fraction of the day, so 45000.75 is stored as 45000.
        ini.writeFloat(s.section, s.key, std::trunc(day));
    };
    put(fromQDate(ui_->dpGraphDate->date()), th::settings::kGraphDate);
    put(fromQDate(ui_->dtpFirstDay->date()), th::settings::kFirstDate);
    put(fromQDate(ui_->dtpLastDay->date()), th::settings::kLastDate);
}

void ReportsTab::bTakeLastDaysClick() {
    // The service receives the day count and the current time and returns both ends of the range.
    // The pickers take them unchanged.
    const th::svc::DayPair days = th::svc::takeLastDays(ui_->seLastDays->value(), th::now());
    ui_->dtpFirstDay->setDate(toQDate(days.firstDay));
    ui_->dtpLastDay->setDate(toQDate(days.lastDay));
}

void ReportsTab::bShowLogBookClick() {
    th::svc::LogbookRequest rq;
    rq.dbFile = ss(logger_.selectedDBFileName);
    rq.firstDay = fromQDate(ui_->dtpFirstDay->date());
    rq.lastDay = fromQDate(ui_->dtpLastDay->date());
    rq.options.sensor = selectedSensor(ui_->rgSensor);
    rq.options.extended = ui_->cbExtendedTHLog->isChecked();
    rq.options.humidityShown = ui_->cbHumOn->isChecked();
    rq.options.location = ss(logger_.location);
    rq.options.company = ss(logger_.company);
    rq.options.person = ss(logger_.person);
    rq.options.reCheckDate = logger_.selectedTHReCheckDate_T();
    rq.startPageNumber = ui_->seStartPageNum->value();
    rq.pdfDir = ss(settings_.pdfDir);
    rq.embedFonts = settings_.embedFonts;
    rq.viewerPath = ss(settings_.viewerPath);
    rq.newWindow = ui_->cbManyWindows->isChecked();
    // The service returns the last day it covered and the next page number. seStartPageNum takes
    // that number, so a following logbook starts its page numbering from there.
    const th::svc::LogbookResult r = th::svc::showLogBook(rq, appDialogs(), createdFiles_);
    ui_->dtpLastDay->setDate(toQDate(r.lastDay));
    ui_->seStartPageNum->setValue(r.nextPageNumber);
}

th::svc::GraphSettings ReportsTab::graphSettings() const {
    th::svc::GraphSettings s;
    s.dbFile = ss(logger_.selectedDBFileName);
    s.page.sensor = selectedSensor(ui_->rgSensor);
    s.page.humidityShown = ui_->cbHumOn->isChecked();
    s.page.location = ss(logger_.location);
    s.page.company = ss(logger_.company);
    s.page.person = ss(logger_.person);
    s.page.reCheckDate = logger_.selectedTHReCheckDate_T();
    s.pdfDir = ss(settings_.pdfDir);
    s.viewerPath = ss(settings_.viewerPath);
    s.newWindow = ui_->cbManyWindows->isChecked();
    // Without a viewer program no thread is started for nothing.
    s.openViewer = !s.viewerPath.empty();
    s.embedFonts = settings_.embedFonts;
    return s;
}

void ReportsTab::bGraphClick() {
    // The one-day graph returns nothing, so no control changes after it.
    th::svc::graphForDate(graphSettings(), fromQDate(ui_->dpGraphDate->date()), createdFiles_, appDialogs());
}

void ReportsTab::bGraphForMAnyDaysClick() {
    const th::svc::GraphRun r = th::svc::graphForDays(graphSettings(), fromQDate(ui_->dtpFirstDay->date()),
                                                      fromQDate(ui_->dtpLastDay->date()), createdFiles_,
                                                      appDialogs());
    // A range that is no date range at all leaves the pickers alone.
    if (r.firstDay == 0 && r.lastDay == 0) return;
    ui_->dtpFirstDay->setDate(toQDate(r.firstDay));
    ui_->dtpLastDay->setDate(toQDate(r.lastDay));
}

// Stops every viewer the services recorded as started, whatever window or tab opened it.
void ReportsTab::bClosePdfBrowsersClick() { th::svc::stopAllViewers(); }

void ReportsTab::bTableClick() {
    // The table day, the first day and the last day are sent as day numbers, together with a copy
    // of the current logger.
    emit detailedTableRequested(logger_, fromQDate(ui_->detTableDate->date()), fromQDate(ui_->dtpFirstDay->date()),
                                fromQDate(ui_->dtpLastDay->date()));
}
