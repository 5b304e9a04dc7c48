/*
 * Links the main window to the map window held in fSDMap. The browse button shows, redraws and
 * raises that window, the reset button forwards to its unmark action, and clearing the card
 * empties its memo and redraws the map. Every entry first checks that fSDMap exists, so with no
 * map window each one does nothing.
 */
#include "ui_TfMain.h"

#include "app/MainMapPart.h"

#include "app/TfMain.h"
#include "app/TfSDMap.h"
#include "app/globals.h"

// The static_cast is correct only while MainMapPart is a base of TfMain.
TfMain& MainMapPart::self() { return static_cast<TfMain&>(*this); }
const TfMain& MainMapPart::self() const { return static_cast<const TfMain&>(*this); }

void MainMapPart::setupMapPart() {
    QObject::connect(self().ui->bBrowse, &QPushButton::clicked, &self(), [this] { bBrowseClick(); });
    QObject::connect(self().ui->bUnrecorded, &QPushButton::clicked, &self(), [this] { bUnrecordedClick(); });
    // After the card's data were cleared the map shows the empty file.
    self().onCardCleared = [] {
        if (!fSDMap) return;
        fSDMap->memo1().clear();
        fSDMap->showMap(true);
    };
}

void MainMapPart::bBrowseClick() {
    // Without a logger selected in ListBox1 the map stays hidden. The file parameters are read
    // only after the window is up.
    if (!self().ui->ListBox1->currentItem() || !fSDMap) return;
    fSDMap->showMap(true);
    fSDMap->show();
    fSDMap->raise();
    self().readFileParams();
}

void MainMapPart::bUnrecordedClick() {
    if (fSDMap && fSDMap->canUnMark()) fSDMap->bUnMarkRecordedClick();
}

void MainMapPart::showSelectedBlock(bool selected, const QString& block, const QString& begin, const QString& end) {
    auto* ui = self().ui;
    ui->bUnrecorded->setEnabled(selected);
    if (!selected) return;
    ui->lDataBlock->setText(block);
    ui->lDataBlockBeg->setText(begin);
    ui->lDataBlockEnd->setText(end);
}

bool MainMapPart::excelFormat() const { return self().ui->cbExcelFormat->isChecked(); }
