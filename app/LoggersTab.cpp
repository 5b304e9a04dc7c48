/*
 * Fills the logger list from the data directory and shows the chosen logger's card in the tab's
 * edits and labels. selected_ collects the logger's number, its database file, the card view and
 * the edited texts. It is sent out through loggerShown when a card is shown, and through
 * selectedLoggerChanged on other changes. cardShown_ decides whether the edits may be saved into
 * the file. updating_ stops each programmatic edit change from being published on its own.
 */
#include "ui_TfMain.h"

#include "app/LoggersTab.h"

#include <QApplication>
#include <QStyle>

#include "app/qtconv.h"
#include "app/uiservices.h"
#include "common/error.h"
#include "common/timebase.h"
#include "database/thdfile.h"
#include "service/logger.h"
#include "service/messages.h"

namespace {

void showError(const th::Error& e) { appDialogs().error(th::svc::errorText(e)); }

}  // namespace

LoggersTab::LoggersTab(Ui::TfMain* ui, const AppSettings& settings) : ui_(ui), settings_(settings) {
    ui->bStoreModifications->setIcon(ui->bStoreModifications->style()->standardIcon(QStyle::SP_DialogApplyButton));
    ui->bStoreModifications->setIconSize(QSize(14, 14));
    connect(ui->bRefreshTHList, &QPushButton::clicked, this, [this] { bRefreshTHListClick(); });
    // A click shows the logger (also the one already shown); a move of the
    // selection with the keys does too.
    connect(ui->ListBox2, &QListWidget::itemClicked, this, [this] { ListBox2Click(); });
    connect(ui->ListBox2, &QListWidget::currentRowChanged, this, [this](int row) {
        // row >= 0 skips the cleared row. The no-button test leaves mouse presses to itemClicked,
        // so the card is not shown twice.
        if (row >= 0 && QApplication::mouseButtons() == Qt::NoButton) ListBox2Click();
    });
    // All three edits share one handler, which copies all three texts at once.
    for (QLineEdit* e : {ui->eTHLocation, ui->eCompany, ui->eRespPerson})
        connect(e, &QLineEdit::textChanged, this, [this] { eTHLocationChange(); });
    connect(ui->bStoreModifications, &QAbstractButton::clicked, this, [this] { bStoreModificationsClick(); });
}

// The blocker keeps the clear and the refill from firing currentRowChanged and showing a logger.
// clearTHData then publishes the empty selection.
void LoggersTab::bRefreshTHListClick() {
    thList.clear();
    for (const auto& name : th::svc::buildTHList(ss(dataDir()))) thList.append(qs(name));
    {
        const QSignalBlocker block(ui_->ListBox2);
        ui_->ListBox2->clear();
        ui_->ListBox2->addItems(thList);
        ui_->ListBox2->setCurrentRow(-1);
    }
    clearTHData();
}

// updating_ keeps the three edit changes from being published one by one; the single emit below
// publishes the result.
void LoggersTab::clearTHData() {
    updating_ = true;
    ui_->eTHLocation->clear();
    ui_->eCompany->clear();
    ui_->eRespPerson->clear();
    updating_ = false;
    ui_->lCheck->clear();
    ui_->lSensorList->clear();
    ui_->dbDataFrom->clear();
    ui_->dbDataTo->clear();
    // No card: the report buttons are disabled.
    selected_.view.reset();
    emit selectedLoggerChanged(selected_);
    // Reset because clearing the edits ran the change handler, which sets dataChanged.
    dataChanged = false;
    cardShown_ = false;
    ui_->bStoreModifications->setEnabled(false);
}

void LoggersTab::ListBox2Click() { displayTHData(); }

// cardShown_ stays false until the read succeeds, so a failed read leaves saving disabled. The
// file name is published before the read, which may throw.
void LoggersTab::displayTHData() {
    QListWidgetItem* item = ui_->ListBox2->currentItem();
    if (!item) return;
    cardShown_ = false;
    ui_->bStoreModifications->setEnabled(false);
    th::svc::LoggerCardView view;
    try {
        selected_.number = item->text();
        selected_.selectedDBFileName = qs(th::db::dbFilePath(ss(dataDir()), ss(item->text())));
        // The file every report reads from now on, whether its card can be
        // read or not.
        emit selectedLoggerChanged(selected_);
        // A file without date lines is searched for its first record from a
        // week ago on.
        view = th::svc::displayTHData(ss(selected_.selectedDBFileName), th::today() - 7);
    } catch (const th::Error& e) {
        showError(e);
        return;
    }
    const th::db::LoggerCard& card = view.card;
    headerLines.clear();
    for (const auto& line : card.lines) headerLines.append(qs(line));

    ui_->dbDataFrom->setText(qs(view.dataFrom));
    ui_->dbDataTo->setText(qs(view.dataTo));
    // While updating_ is set, the handler still copies the texts into selected_ but publishes
    // nothing; loggerShown at the end carries them.
    updating_ = true;
    ui_->eTHLocation->setText(qs(card.location));
    ui_->eCompany->setText(qs(card.company));
    ui_->eRespPerson->setText(qs(card.person));
    updating_ = false;
    selected_.view = view;
    ui_->lCheck->setText(selected_.selectedTHReCheckDate());
    ui_->lSensorList->setText(qs(view.sensors));

    // The setText calls above ran the change handler, so both flags are reset here.
    dataChanged = false;
    ui_->bStoreModifications->setEnabled(false);
    cardShown_ = true;
    emit loggerShown(selected_);
}

// The save button is enabled only once a card is shown. The three texts go into selected_ either
// way.
void LoggersTab::eTHLocationChange() {
    dataChanged = true;
    if (cardShown_) ui_->bStoreModifications->setEnabled(true);
    selected_.location = ui_->eTHLocation->text();
    selected_.company = ui_->eCompany->text();
    selected_.person = ui_->eRespPerson->text();
    if (!updating_) emit selectedLoggerChanged(selected_);
}

// Saves only for a shown card; otherwise the edits do not hold that file's texts.
void LoggersTab::bStoreModificationsClick() {
    if (!cardShown_) return;
    try {
        th::svc::storeModifications(ss(selected_.selectedDBFileName), ss(ui_->eTHLocation->text()),
                                    ss(ui_->eCompany->text()), ss(ui_->eRespPerson->text()), appDialogs());
    } catch (const th::Error& e) {
        showError(e);
    }
}
