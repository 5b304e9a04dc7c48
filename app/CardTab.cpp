/*
 * Runs the card tab. It lists the media found for the cards directory, turns a selected row into a
 * Medium and passes that medium to the th::svc helpers that select, read, initialise and clear
 * cards. The card last opened is kept in card_ (its medium, file range and used-sector count), and
 * publish() sends card_ out through cardChanged each time those values change. The map and the
 * transfer are never run here: they are reached only through the mapRequested, mapRebuildRequested
 * and transferRequested signals. While initialisation or clearing runs, busy_ is held true, so the
 * refresh, the row selection and the card buttons return at once.
 */
#include "ui_TfMain.h"

#include "app/CardTab.h"

#include <QApplication>
#include <QStyle>
#include <cerrno>

#include "app/TfFormat.h"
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
    // Sets the flag on construction and clears it on destruction. Any return or exception that
    // leaves the scope therefore leaves the flag false.
    explicit BusyGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyGuard() { flag_ = false; }

private:
    // Held by reference, so the guard must not outlive the flag it sets.
    bool& flag_;
};

// Gives a do-nothing sink to the initialiser when no formatting window is attached. The
// function-local static lives for the rest of the program, so the returned reference stays valid.
th::LogSink& noLog() {
    static th::NullLog none;
    return none;
}

}  // namespace

// ui is not owned. settings is copied, and setSettings later replaces that copy.
CardTab::CardTab(Ui::TfMain* ui, const AppSettings& settings) : ui_(ui), settings_(settings) {
    QFont memoFont(QStringLiteral("Arial"));
    memoFont.setPointSize(8);
    ui->Memo2->setFont(memoFont);
    // Wraps Memo2 as a th::LogSink for the card services. memo2() dereferences it, so it must
    // exist before any handler connected below runs.
    memo2Log_ = std::make_unique<MemoLog>(ui->Memo2);
    ui->BitBtn1->setIcon(ui->BitBtn1->style()->standardIcon(QStyle::SP_DialogSaveButton));
    ui->BitBtn1->setIconSize(QSize(32, 32));

    connect(ui->bRefreshDiskList, &QPushButton::clicked, this, [this] { bRefreshDiskListClick(); });
    connect(ui->ListBox1, &QListWidget::itemClicked, this, [this] { ListBox1Click(); });
    // Moving the selection with the keyboard selects the card as a click does
    // (a mouse press also moves the current row; its click follows on release).
    connect(ui->ListBox1, &QListWidget::currentRowChanged, this, [this](int row) {
        // row >= 0 skips the -1 that a refresh sets. The focus test ignores rows changed by code
        // while the list is unfocused. The no-button test leaves mouse presses to the itemClicked
        // that follows on release, so the card is not selected twice.
        if (row >= 0 && ui_->ListBox1->hasFocus() && QApplication::mouseButtons() == Qt::NoButton)
            ListBox1Click();
    });
    connect(ui->bIniSD, &QPushButton::clicked, this, [this] { bIniSDClick(); });
    connect(ui->bAbort, &QPushButton::clicked, this, [this] { bAbortClick(); });
    connect(ui->bClearFile, &QPushButton::clicked, this, [this] { bClearFileClick(); });
    connect(ui->bBrowse, &QPushButton::clicked, this, [this] { bBrowseClick(); });
    // The save button starts the transfer of new blocks.
    connect(ui->BitBtn1, &QAbstractButton::clicked, this, [this] { SaveAllNewSDData(); });
}

CardTab::~CardTab() = default;

th::LogSink& CardTab::memo2() { return *memo2Log_; }

// An empty cards-directory setting falls back to the relative directory "Cards".
std::string CardTab::cardsDir() const {
    std::string dir = ss(settings_.cardsDir);
    return dir.empty() ? std::string("Cards") : dir;
}

void CardTab::setCardButtons(bool iniSD, bool abort, bool clearFile, bool browse) {
    ui_->bIniSD->setEnabled(iniSD);
    ui_->bAbort->setEnabled(abort);
    ui_->bClearFile->setEnabled(clearFile);
    ui_->bBrowse->setEnabled(browse);
}

// Ignored while busy. bIniSDClick clears busy_ itself before calling this. card_ is not touched,
// so the card last opened stays known after the list is rebuilt.
void CardTab::bRefreshDiskListClick() {
    if (busy_) return;
    ui_->bIniSD->setEnabled(false);
    ui_->bAbort->setEnabled(false);
    ui_->ListBox1->clearSelection();
    ui_->ListBox1->setCurrentRow(-1);
    // Row i of ListBox1 shows media_[i]; selectedMedium relies on that order.
    media_ = th::card::listMedia(cardsDir());
    ui_->ListBox1->clear();
    for (const auto& m : media_) ui_->ListBox1->addItem(qs(th::card::rowText(m)));
    ui_->ListBox1->clearSelection();
    // No row is current or selected afterwards, so selectedMedium returns nullopt until the user
    // picks a row.
    ui_->ListBox1->setCurrentRow(-1);
}

bool CardTab::diskInDrive(char letter) { return th::card::diskInDrive(letter, cardsDir()); }

// Gives nullopt unless the current row lies inside media_ and is actually selected. For example,
// with 2 media, row 2 gives nullopt, and so does a current row whose selection was cleared.
std::optional<Medium> CardTab::selectedMedium() const {
    int row = ui_->ListBox1->currentRow();
    if (row < 0 || static_cast<std::size_t>(row) >= media_.size() || !ui_->ListBox1->item(row)->isSelected())
        return std::nullopt;
    return media_[static_cast<std::size_t>(row)];
}

// All four buttons are disabled first, so a selection that ends early leaves them off. The medium
// goes into card_ before selectCard runs.
void CardTab::ListBox1Click() {
    if (busy_) return;
    setCardButtons(false, false, false, false);
    auto m = selectedMedium();
    if (!m) return;
    memo2().clear();
    driveLetter = m->letter;
    card_.medium = *m;
    const th::svc::CardSelection sel = th::svc::selectCard(*m, appDialogs(), memo2());
    // The file range and the used sectors are replaced only when the selection found them;
    // otherwise the earlier values stay.
    if (sel.range.markersPresent) card_.fileRange = sel.range;
    if (sel.initialised) card_.usedSectors = sel.usedSectors;
    publish();
    const bool canWrite = sel.answered && sel.writable;
    // Writing needs both answered and writable. An initialised card always enables browsing, and
    // an uninitialised one can enable only initialisation.
    if (sel.initialised) setCardButtons(canWrite, canWrite, canWrite, true);
    else setCardButtons(canWrite, false, false, false);
}

// The device is opened into hFile only for the read and released right after it, so hFile is null
// again on return. card_ changes only when the read succeeds.
bool CardTab::readFileParams() {
    auto m = selectedMedium();
    if (!m) return false;
    hFile = th::svc::openSD(*m, appDialogs(), memo2());
    if (!hFile) return false;
    const auto p = th::svc::readFileParams(*hFile, appDialogs(), memo2());
    hFile.reset();
    if (!p) return false;
    card_.fileRange = p->range;
    lastRecordedSector = p->lastRecordedSector;
    publish();
    return true;
}

// Shows the stored values of the last read or clear; nothing is read from the card here.
void CardTab::displayParams(th::LogSink& memo) {
    th::card::FileParams p;
    p.range = card_.fileRange;
    p.lastRecordedSector = lastRecordedSector;
    th::svc::displayParams(p, memo);
}

// A th::Error is shown in a box and not rethrown, so bIniSDClick carries on after a failure.
void CardTab::createTmpFiles() {
    try {
        th::card::createTmpFiles(".");
    } catch (const th::Error& e) {
        appDialogs().error(th::svc::errorText(e));
    }
}

void CardTab::deleteTmpFiles() { th::card::deleteTmpFiles("."); }

// Does nothing without a formatting window. The text is cleared first, so the log replaces earlier
// lines instead of being appended to them.
void CardTab::decodeAndLoad() {
    if (!format_) return;
    format_->memo1().clear();
    format_->show();
    for (const auto& line : th::card::formatLogLines(std::string(th::card::kLogFileName)))
        format_->memo1().add(line);
}

// Acts on the card last opened, not on the selected row. It reuses recordedBlocks from the last
// initialisation.
bool CardTab::markSectors() {
    if (!card_.medium) return false;
    CardInitialiser init(appDialogs(), memo2(), format_ ? format_->memo1() : noLog());
    init.recordedBlocks = recordedBlocks;
    return init.markSectors(*card_.medium);
}

bool CardTab::unMarkSectors() {
    if (!card_.medium) return false;
    CardInitialiser init(appDialogs(), memo2(), format_ ? format_->memo1() : noLog());
    return init.unMarkSectors(*card_.medium);
}

// The temporary files are created before the selection is checked. The busy guard starts only
// after the error return.
void CardTab::bIniSDClick() {
    if (busy_) return;
    createTmpFiles();
    auto m = selectedMedium();
    if (!m) {
        appDialogs().error(th::svc::kNoCardSelected);
        return;
    }
    BusyGuard busy(busy_);
    driveLetter = m->letter;
    card_.medium = *m;
    // Each progress call copies abortFlag into the initialiser. That copy is the only way
    // bAbortClick, which only sets abortFlag, reaches a running initialisation.
    CardInitialiser init(appDialogs(), memo2(), format_ ? format_->memo1() : noLog(), [this, &init] {
        processMessages();
        init.abortFlag = abortFlag;
    });
    if (cardFormatter) init.formatter = cardFormatter;
    init.showFormatWindow = [this] {
        if (!format_) return;
        format_->show();
        format_->raise();
    };
    // At the start of file creation, a stale abort request is dropped and Abort becomes usable.
    init.creationStarting = [this] {
        abortFlag = false;
        ui_->bAbort->setEnabled(true);
    };
    const auto outcome = init.initialise(*m, ui_->seSize->value());
    recordedBlocks = init.recordedBlocks;
    // For a device (not an image) the mount point is looked up again from its device path after
    // initialisation.
    if (!card_.medium->isImage) card_.medium->mountPoint = th::card::mountPointOf(card_.medium->devicePath);
    publish();
    using Outcome = CardInitialiser::Outcome;
    // These two outcomes return with the list, the buttons and the temporary files left as they
    // are; the guard still clears busy_.
    if (outcome == Outcome::NotConfirmed || outcome == Outcome::FormatFailed) return;
    // A failure leaves the window open with its last lines.
    if (outcome != Outcome::Failed && format_) format_->close();
    // Cleared by hand because bRefreshDiskListClick returns at once while busy_ is set; the guard
    // clears it again on exit.
    busy_ = false;
    bRefreshDiskListClick();
    // After the refresh no row is selected, so browsing and clearing stay off until a card is
    // picked again.
    ui_->bBrowse->setEnabled(false);
    ui_->bClearFile->setEnabled(false);
    deleteTmpFiles();
}

void CardTab::bAbortClick() { abortFlag = true; }

// Clears the selected row's card. Parameters read during the clear are published even when the
// clear itself fails, and cardCleared follows only a successful clear.
void CardTab::bClearFileClick() {
    if (busy_) return;
    auto m = selectedMedium();
    if (!m) return;
    BusyGuard busy(busy_);
    CardInitialiser init(appDialogs(), memo2(), format_ ? format_->memo1() : noLog());
    const bool cleared = init.clear(*m);
    if (init.lastParams) {
        card_.fileRange = init.lastParams->range;
        lastRecordedSector = init.lastParams->lastRecordedSector;
        publish();
    }
    if (cleared) emit cardCleared();
}

// Needs a current item only. readFileParams then needs that row to be selected and returns false
// without effect otherwise. The map is requested before the parameters are read again.
void CardTab::bBrowseClick() {
    if (!ui_->ListBox1->currentItem()) return;
    emit mapRequested();
    readFileParams();
}

// The data-file error is built from ENOENT and the data file's name.
void CardTab::SaveAllNewSDData() {
    if (!card_.medium) {
        // No card was opened through the drive list: there is no data file.
        appDialogs().error(th::svc::errorText(th::systemError(ENOENT, std::string(th::card::kDataFileName))));
        return;
    }
    emit mapRebuildRequested();
    // With a row selected, its parameters are read again and a failed read stops the transfer.
    // With no row selected, the transfer runs on the stored card_ values.
    if (selectedMedium() && !readFileParams()) return;
    emit transferRequested();
}
