/*
 * Provides the card workflow of the main window's tab "Внешняя память" as a base of TfMain. self()
 * reaches the window's ui and memo2. The results of each step stay in the public members that
 * other windows read, such as fileRange, usedSectors, lastRecordedSector and recordedBlocks.
 * lastMedium_ keeps the card last opened apart from the list rows. The global fFormat window takes
 * the format log, and onCardCleared reports a successful clear. busy_ makes list and button
 * actions return at once while initialisation or clearing runs.
 */
#include "ui_TfFormat.h"
#include "ui_TfMain.h"

#include "app/MainCardPart.h"

#include <QApplication>

#include "app/TfFormat.h"
#include "app/TfMain.h"
#include "app/globals.h"
#include "app/qtconv.h"
#include "app/uiservices.h"
#include "card/cardfile.h"
#include "card/init.h"
#include "card/params.h"
#include "common/error.h"
#include "service/card.h"
#include "service/cardinit.h"
#include "service/messages.h"

using th::card::Medium;
using th::svc::CardInitialiser;

namespace {

// Keeps `flag` set while a card operation runs.
class BusyGuard {
public:
    // Sets the flag on construction and clears it on destruction, so every exit from the scope
    // clears it.
    explicit BusyGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyGuard() { flag_ = false; }

private:
    bool& flag_;
};

}  // namespace

// The cast is valid only when this object is the MainCardPart base of a TfMain.
TfMain& MainCardPart::self() { return static_cast<TfMain&>(*this); }

// The handlers are connected with the window as context, so they are dropped when the window is
// destroyed.
void MainCardPart::setupCardPart() {
    auto* ui = self().ui;
    QObject::connect(ui->bRefreshDiskList, &QPushButton::clicked, &self(), [this] { bRefreshDiskListClick(); });
    QObject::connect(ui->ListBox1, &QListWidget::itemClicked, &self(), [this] { ListBox1Click(); });
    // Moving the selection with the keyboard selects the card as a click does
    // (a mouse press also moves the current row; its click follows on release).
    QObject::connect(ui->ListBox1, &QListWidget::currentRowChanged, &self(), [this](int row) {
        // row >= 0 skips the cleared row. The focus test ignores rows changed by code. The
        // no-button test leaves mouse presses to the following itemClicked.
        if (row >= 0 && self().ui->ListBox1->hasFocus() && QApplication::mouseButtons() == Qt::NoButton)
            ListBox1Click();
    });
    QObject::connect(ui->bIniSD, &QPushButton::clicked, &self(), [this] { bIniSDClick(); });
    QObject::connect(ui->bAbort, &QPushButton::clicked, &self(), [this] { bAbortClick(); });
    QObject::connect(ui->bClearFile, &QPushButton::clicked, &self(), [this] { bClearFileClick(); });
}

// Read from the edit at each call. An empty edit gives the relative directory "Cards".
std::string MainCardPart::cardsDir() {
    std::string dir = ss(self().ui->eCardsDir->text());
    return dir.empty() ? std::string("Cards") : dir;
}

void MainCardPart::setCardButtons(bool iniSD, bool abort, bool clearFile, bool browse) {
    auto* ui = self().ui;
    ui->bIniSD->setEnabled(iniSD);
    ui->bAbort->setEnabled(abort);
    ui->bClearFile->setEnabled(clearFile);
    ui->bBrowse->setEnabled(browse);
}

// Ignored while busy. Row i of the list shows media_[i], and no row is left current or selected.
void MainCardPart::bRefreshDiskListClick() {
    if (busy_) return;
    auto* ui = self().ui;
    ui->bIniSD->setEnabled(false);
    ui->bAbort->setEnabled(false);
    ui->ListBox1->clearSelection();
    ui->ListBox1->setCurrentRow(-1);
    media_ = th::card::listMedia(cardsDir());
    ui->ListBox1->clear();
    for (const auto& m : media_) ui->ListBox1->addItem(qs(th::card::rowText(m)));
    ui->ListBox1->clearSelection();
    ui->ListBox1->setCurrentRow(-1);
}

bool MainCardPart::diskInDrive(char letter) { return th::card::diskInDrive(letter, cardsDir()); }

// const_cast is needed because self() has no const overload. The result is nullopt unless the
// current row lies inside media_ and is selected.
std::optional<Medium> MainCardPart::selectedMedium() const {
    const auto* ui = const_cast<MainCardPart*>(this)->self().ui;
    int row = ui->ListBox1->currentRow();
    if (row < 0 || static_cast<std::size_t>(row) >= media_.size() ||
        !ui->ListBox1->item(row)->isSelected())
        return std::nullopt;
    return media_[static_cast<std::size_t>(row)];
}

// Stays set after list refreshes; it is empty only before the first selection or initialisation.
std::optional<Medium> MainCardPart::cardMedium() const { return lastMedium_; }

// The buttons are disabled first. The file range and usedSectors are replaced only when the card
// provides them.
void MainCardPart::ListBox1Click() {
    if (busy_) return;
    setCardButtons(false, false, false, false);
    auto m = selectedMedium();
    if (!m) return;
    th::LogSink& memo2 = self().memo2();
    memo2.clear();
    driveLetter = m->letter;
    lastMedium_ = *m;
    const th::svc::CardSelection sel = th::svc::selectCard(*m, appDialogs(), memo2);
    if (sel.range.markersPresent) fileRange = sel.range;
    if (sel.initialised) usedSectors = sel.usedSectors;
    const bool canWrite = sel.answered && sel.writable;
    // Writing needs both answered and writable. An initialised card always enables browsing; an
    // uninitialised one can enable only initialisation.
    if (sel.initialised) setCardButtons(canWrite, canWrite, canWrite, true);
    else setCardButtons(canWrite, false, false, false);
}

// hFile is set only for the read and released right after it. The members change only when the
// read succeeds.
bool MainCardPart::readFileParams() {
    auto m = selectedMedium();
    if (!m) return false;
    hFile = th::svc::openSD(*m, appDialogs(), self().memo2());
    if (!hFile) return false;
    const auto p = th::svc::readFileParams(*hFile, appDialogs(), self().memo2());
    hFile.reset();
    if (!p) return false;
    fileRange = p->range;
    lastRecordedSector = p->lastRecordedSector;
    return true;
}

void MainCardPart::displayParams(th::LogSink& memo) {
    th::card::FileParams p;
    p.range = fileRange;
    p.lastRecordedSector = lastRecordedSector;
    th::svc::displayParams(p, memo);
}

// Empty before any card was opened; otherwise the path is built from the medium last opened.
std::string MainCardPart::SDFileName() const {
    if (!lastMedium_) return {};
    return th::card::cardFilePath(*lastMedium_, std::string(th::card::kDataFileName));
}

// A th::Error is shown, not rethrown, so initialisation continues.
void MainCardPart::createTmpFiles() {
    try {
        th::card::createTmpFiles(".");
    } catch (const th::Error& e) {
        appDialogs().error(th::svc::errorText(e));
    }
}

void MainCardPart::deleteTmpFiles() { th::card::deleteTmpFiles("."); }

// fFormat is used without a null test, so the formatting window must exist before this is called.
// Earlier lines are cleared, not kept.
void MainCardPart::decodeAndLoad() {
    fFormat->memo1().clear();
    fFormat->show();
    for (const auto& line : th::card::formatLogLines(std::string(th::card::kLogFileName)))
        fFormat->memo1().add(line);
}

// Works on the medium last opened, with the block count from the last initialisation.
bool MainCardPart::markSectors() {
    if (!lastMedium_) return false;
    CardInitialiser init(appDialogs(), self().memo2(), fFormat->memo1());
    init.recordedBlocks = recordedBlocks;
    return init.markSectors(*lastMedium_);
}

bool MainCardPart::unMarkSectors() {
    if (!lastMedium_) return false;
    CardInitialiser init(appDialogs(), self().memo2(), fFormat->memo1());
    return init.unMarkSectors(*lastMedium_);
}

// Temporary files are created before the selection check. The guard starts after the error return.
void MainCardPart::bIniSDClick() {
    if (busy_) return;
    createTmpFiles();
    auto m = selectedMedium();
    if (!m) {
        appDialogs().error(th::svc::kNoCardSelected);
        return;
    }
    BusyGuard busy(busy_);
    auto* ui = self().ui;
    driveLetter = m->letter;
    lastMedium_ = *m;
    // Each progress call copies abortFlag into the initialiser; that copy is how bAbortClick
    // reaches the running initialisation.
    CardInitialiser init(appDialogs(), self().memo2(), fFormat->memo1(), [this, &init] {
        processMessages();
        init.abortFlag = abortFlag;
    });
    if (cardFormatter) init.formatter = cardFormatter;
    // Captures nothing and uses the global fFormat directly.
    init.showFormatWindow = [] {
        fFormat->show();
        fFormat->raise();
    };
    init.creationStarting = [this, ui] {
        abortFlag = false;
        ui->bAbort->setEnabled(true);
    };
    const auto outcome = init.initialise(*m, ui->seSize->value());
    recordedBlocks = init.recordedBlocks;
    if (!lastMedium_->isImage) lastMedium_->mountPoint = th::card::mountPointOf(lastMedium_->devicePath);
    using Outcome = CardInitialiser::Outcome;
    // These two outcomes leave the list, the buttons and the temporary files unchanged; the guard
    // still clears busy_.
    if (outcome == Outcome::NotConfirmed || outcome == Outcome::FormatFailed) return;
    // A failure leaves the window open with its last lines.
    if (outcome != Outcome::Failed) fFormat->close();
    // Cleared by hand so that the following refresh is not skipped as busy.
    busy_ = false;
    bRefreshDiskListClick();
    ui->bBrowse->setEnabled(false);
    ui->bClearFile->setEnabled(false);
    deleteTmpFiles();
}

void MainCardPart::bAbortClick() { abortFlag = true; }

// Acts on the selected row. Parameters read during the clear are stored even when it fails.
void MainCardPart::bClearFileClick() {
    if (busy_) return;
    auto m = selectedMedium();
    if (!m) return;
    BusyGuard busy(busy_);
    CardInitialiser init(appDialogs(), self().memo2(), fFormat->memo1());
    const bool cleared = init.clear(*m);
    if (init.lastParams) {
        fileRange = init.lastParams->range;
        lastRecordedSector = init.lastParams->lastRecordedSector;
    }
    // The callback is optional and fires only after a successful clear.
    if (cleared && onCardCleared) onCardCleared();
}
