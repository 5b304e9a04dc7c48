/*
 * Turns the service tab's buttons into signals. Reset emits unMarkRequested, and both structure
 * buttons emit fileStructureRequested with the file name last received through setSelectedLogger.
 * Block selection only toggles the reset button and fills the labels.
 */
#include "ui_TfMain.h"

#include "app/ServiceTab.h"

ServiceTab::ServiceTab(Ui::TfMain* ui) : ui_(ui) {
    connect(ui->bUnrecorded, &QPushButton::clicked, this, [this] { bUnrecordedClick(); });
    connect(ui->bBrowseFileStructure, &QPushButton::clicked, this, [this] { bBrowseFileStructureClick(); });
    connect(ui->bShowDBFStructure, &QPushButton::clicked, this, [this] { bBrowseFileStructureClick(); });
}

void ServiceTab::bUnrecordedClick() { emit unMarkRequested(); }

void ServiceTab::bBrowseFileStructureClick() { emit fileStructureRequested(dbFileName_); }

void ServiceTab::showSelectedBlock(bool selected, const QString& block, const QString& begin, const QString& end) {
    ui_->bUnrecorded->setEnabled(selected);
    if (!selected) return;
    ui_->lDataBlock->setText(block);
    ui_->lDataBlockBeg->setText(begin);
    ui_->lDataBlockEnd->setText(end);
}

void ServiceTab::setSelectedLogger(const SelectedLogger& logger) {
    dbFileName_ = logger.selectedDBFileName;
    // An empty name leaves the button's state as it was. Only a named file enables it, and nothing
    // here disables it again.
    if (!dbFileName_.isEmpty()) ui_->bBrowseFileStructure->setEnabled(true);
}
