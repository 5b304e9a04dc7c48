/*
 * Shows the blocks of a card's data file as a tree and lets the user list a block, save blocks to
 * disk or unmark one. showMap rebuilds the tree, whose first top-level item is never treated as a
 * block; each block node keeps its header sector in kDataRole and a state index that picks an icon
 * from ImageList1. A listing fills memo1 between sectors while events run, so the stop button can
 * set abortBrowsig, and listing_ prevents a second listing from starting inside the first.
 * Transfers go through th::svc::Transfer, then clear the icon of each block it wrote.
 */
#include "ui_TfSDMap.h"

#include "app/TfSDMap.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>

#include "app/U_ini.h"
#include "app/globals.h"
#include "app/qtconv.h"
#include "app/uiservices.h"
#include "common/error.h"
#include "database/dbfile.h"
#include "database/thdfile.h"
#include "sdmap/valuetext.h"
#include "service/messages.h"
#include "service/transfer.h"

namespace {

// Header sector number of a block node, read back by nodeData; a node without it reads as 0.
constexpr int kDataRole = Qt::UserRole;
// Index into ImageList1; stateIndex returns -1 when it was never set, as on child nodes.
constexpr int kStateRole = Qt::UserRole + 1;

// A 12-pixel transparent square with a filled circle inset by one pixel, outlined in a darker
// shade.
QIcon stateIcon(const QColor& color) {
    QPixmap p(12, 12);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(color);
    g.setPen(color.darker());
    g.drawEllipse(1, 1, 10, 10);
    return QIcon(p);
}

// Copies the whole subtree of n below parent, depth first, with text only and no data or state
// roles.
void addChildren(QTreeWidgetItem* parent, const th::svc::MapNode& n) {
    for (const auto& c : n.children) {
        auto* item = new QTreeWidgetItem(parent, QStringList{qs(c.text)});
        addChildren(item, c);
    }
}

// The error box of the exception being handled.
void showCurrentError() {
    // Rethrows the exception in flight, so this works only inside a catch handler; th::Error is
    // matched first to show its formatted text, and any other std::exception shows what().
    try {
        throw;
    } catch (const th::Error& e) {
        appDialogs().error(th::svc::errorText(e));
    } catch (const std::exception& e) {
        appDialogs().error(e.what());
    }
}

// Restores the pointer on every way out of a listing.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

TfSDMap::TfSDMap(QWidget* parent) : QWidget(parent), ui(new Ui::TfSDMap) {
    ui->setupUi(this);
    memo1Log_ = std::make_unique<MemoLog>(ui->memo1);
    QFont f = ui->memo1->font();
    f.setPixelSize(13);
    ui->memo1->setFont(f);
    // Indexes 0 and 1 hold empty icons, so states 0 and 1 show nothing, 2 shows a green dot and 3
    // a red one; any other state shows no icon.
    ImageList1 = {QIcon(), QIcon(), stateIcon(QColor(40, 160, 60)), stateIcon(QColor(220, 60, 40))};
    // Both signals reach the same handler: currentItemChanged covers keyboard moves, and
    // itemClicked covers a click on the item that is already current.
    connect(ui->TreeView1, &QTreeWidget::itemClicked, this, [this] { TreeView1Click(); });
    connect(ui->TreeView1, &QTreeWidget::currentItemChanged, this, [this] { TreeView1Click(); });
    connect(ui->bShowData, &QPushButton::clicked, this, [this] { bShowDataClick(); });
    connect(ui->bStopShowData, &QPushButton::clicked, this, [this] { bStopShowDataClick(); });
    connect(ui->bCopyToClipBoard, &QPushButton::clicked, this, [this] { bCopyToClipBoardClick(); });
    connect(ui->bRefreshMap, &QPushButton::clicked, this, [this] { bRefreshMapClick(); });
    connect(ui->bUnMarkRecorded, &QPushButton::clicked, this, [this] { bUnMarkRecordedClick(); });
    connect(ui->bSaveDataToHD, &QPushButton::clicked, this, [this] { bSaveDataToHDClick(); });
    connect(ui->bSaveAllNewDataToHD, &QPushButton::clicked, this, [this] { bSaveAllNewDataToHDClick(false); });
    // BitBtn1 does the same as bSaveAllNewDataToHD; bReadForcedAll takes every block instead of
    // only the new ones.
    connect(ui->BitBtn1, &QPushButton::clicked, this, [this] { bSaveAllNewDataToHDClick(false); });
    connect(ui->bReadForcedAll, &QPushButton::clicked, this, [this] { bSaveAllNewDataToHDClick(true); });
    FormCreate();
}

TfSDMap::~TfSDMap() {
    FormDestroy();
    delete ui;
}

void TfSDMap::FormCreate() {
    loadFormState(this);
    ui->bUnMarkRecorded->setVisible(gShowUnMarkRecorded);
}

void TfSDMap::FormDestroy() { saveFormState(this); }

void TfSDMap::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    centreOnDesktop(this);
}

th::LogSink& TfSDMap::memo1() { return *memo1Log_; }

void TfSDMap::addDataValue(int value, std::string& s) { th::addDataValue(value, s); }

// A state outside ImageList1's range, such as -1, is still stored in the role but removes the
// icon.
void TfSDMap::setStateIndex(QTreeWidgetItem* node, int state) {
    node->setData(0, kStateRole, state);
    node->setIcon(0, state >= 0 && state < static_cast<int>(ImageList1.size()) ? ImageList1[static_cast<std::size_t>(state)]
                                                                              : QIcon());
}

int TfSDMap::stateIndex(const QTreeWidgetItem* node) {
    const QVariant v = node->data(0, kStateRole);
    return v.isValid() ? v.toInt() : -1;
}

std::uint32_t TfSDMap::nodeData(const QTreeWidgetItem* node) { return node->data(0, kDataRole).toUInt(); }

bool TfSDMap::dbFileExists(const std::string& thNumberString) const {
    const auto path = th::db::tryDbFilePath(ss(settings_.dataDir), thNumberString);
    return path && th::db::fileExists(*path);
}

void TfSDMap::showMap(bool showFlag) {
    // All three depend on a selected block, and the tree is about to be cleared, so they stay off
    // until TreeView1Click sees a selection again.
    ui->bSaveDataToHD->setEnabled(false);
    ui->bShowData->setEnabled(false);
    ui->bUnMarkRecorded->setEnabled(false);

    th::svc::MapView map;
    try {
        const th::sdmap::CardDataFile df = th::svc::openDataFile(card_.medium, card_.SDFileName(), false);
        th::svc::MapInput in;
        in.filePath = card_.SDFileName();
        if (in.filePath.empty()) in.filePath = df.path;
        in.range = card_.fileRange;
        in.usedSectors = card_.usedSectors;
        in.dataDir = ss(settings_.dataDir);
        map = th::svc::showMap(*df.file, in);
    } catch (const std::exception&) {
        // On failure, the previous tree, lastUsedSector and blockList remain, and the three block
        // buttons stay off.
        showCurrentError();
        return;
    }
    lastUsedSector = map.lastUsedSector;
    blockList = map.blockList;

    auto* tree = ui->TreeView1;
    tree->setUpdatesEnabled(false);
    tree->clear();
    for (const auto& n : map.nodes) {
        auto* item = new QTreeWidgetItem(tree, QStringList{qs(n.text)});
        if (n.isBlock) {
            item->setData(0, kDataRole, n.data);
            setStateIndex(item, static_cast<int>(n.state));
        }
        addChildren(item, n);
    }
    tree->setUpdatesEnabled(true);

    // With no used sector, the window is shown whatever showFlag says, and saving all new data
    // stays off.
    if (lastUsedSector == 0) {
        ui->bSaveAllNewDataToHD->setEnabled(false);
        show();
        return;
    }
    if (showFlag) show();
    ui->bSaveAllNewDataToHD->setEnabled(map.newFound);
}

void TfSDMap::markTransferred(const std::vector<std::uint32_t>& headerSectors) {
    QTreeWidget* tree = ui->TreeView1;
    // Starts at 1 because the first top-level item is never a block, as in getDataBlockRootNode.
    // Each item is searched for in the whole list, so the cost is items times sectors.
    for (int i = 1; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = tree->topLevelItem(i);
        if (std::find(headerSectors.begin(), headerSectors.end(), nodeData(node)) != headerSectors.end())
            setStateIndex(node, -1);
    }
}

bool TfSDMap::canUnMark() const { return ui->bUnMarkRecorded->isEnabled(); }

QTreeWidgetItem* TfSDMap::getDataBlockRootNode() const {
    QTreeWidgetItem* n = ui->TreeView1->currentItem();
    if (!n) return nullptr;
    while (n->parent()) n = n->parent();
    // The selection may be any child line, and its top-level ancestor is the block; the first item
    // (index 0) and a missing index (-1) both yield null.
    if (ui->TreeView1->indexOfTopLevelItem(n) <= 0) return nullptr;
    return n;
}

void TfSDMap::TreeView1Click() {
    QTreeWidgetItem* b = getDataBlockRootNode();
    const bool any = b != nullptr;
    // While a listing runs only "Остановить" of the listing buttons is
    // usable: a block clicked meanwhile must not start a second listing
    // inside the first, whose end would take the stop button away.
    ui->bShowData->setEnabled(any && !listing_);
    ui->bSaveDataToHD->setEnabled(any);
    ui->bUnMarkRecorded->setEnabled(any && !listing_);
    // The main window's service tab shows the selected block.
    if (b)
        emit blockSelected(true, b->text(0), b->childCount() > 0 ? b->child(0)->text(0) : QString(),
                           b->childCount() > 1 ? b->child(1)->text(0) : QString());
    else
        emit blockSelected(false, {}, {}, {});
}

void TfSDMap::bShowDataClick() {
    if (listing_) return;
    ui->memo1->clear();
    // Declared before the early return, so the pointer is restored on every exit, including the
    // no-block error.
    WaitCursor wait;
    QTreeWidgetItem* b = getDataBlockRootNode();
    if (!b) {
        appDialogs().error(th::svc::kNoBlockSelected);
        return;
    }
    b->setExpanded(true);
    ui->bShowData->setEnabled(false);
    ui->bCopyToClipBoard->setEnabled(false);
    ui->bUnMarkRecorded->setEnabled(false);
    ui->bStopShowData->setEnabled(true);
    listing_ = true;
    // Runs after both a normal end and a caught error, and re-enables the buttons whatever block
    // is selected by then.
    const auto done = [this] {
        listing_ = false;
        ui->bShowData->setEnabled(true);
        ui->bCopyToClipBoard->setEnabled(true);
        ui->bUnMarkRecorded->setEnabled(true);
        ui->bStopShowData->setEnabled(false);
    };
    try {
        const th::sdmap::CardDataFile df = th::svc::openDataFile(card_.medium, card_.SDFileName(), false);
        th::svc::ListingOptions opt;
        opt.excel = settings_.excelFormat;
        // Reset before each listing; bStopShowDataClick sets it, and listBlock receives its
        // address.
        abortBrowsig = false;
        opt.stop = &abortBrowsig;
        // Lines are handed to the text area in batches between sectors.
        QStringList pending;
        // Called between sectors: appends all lines gathered so far in one call, so three pending
        // lines cost one appendPlainText, and then lets events run, which is when a stop click is
        // handled.
        opt.perSector = [&] {
            if (!pending.isEmpty()) {
                ui->memo1->appendPlainText(pending.join(QLatin1Char('\n')));
                pending.clear();
            }
            processMessages();
        };
        th::svc::listBlock(*df.file, nodeData(b), opt, [&](std::string&& line) { pending.append(qs(line)); });
        if (!pending.isEmpty()) ui->memo1->appendPlainText(pending.join(QLatin1Char('\n')));
    } catch (const std::exception&) {
        showCurrentError();
    }
    done();
}

void TfSDMap::bStopShowDataClick() { abortBrowsig = true; }

void TfSDMap::bCopyToClipBoardClick() {
    QString text = ui->memo1->toPlainText();
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    emit copyToClipboard(text);
}

void TfSDMap::bRefreshMapClick() { showMap(true); }

void TfSDMap::bSaveDataToHDClick() {
    QTreeWidgetItem* b = getDataBlockRootNode();
    // With no block selected, the call below reports the error; the map is rebuilt afterwards in
    // both cases.
    if (b) transferBlocks(TransferScope::SelectedBlock, nodeData(b));
    else transferBlocks(TransferScope::SelectedBlock);
    showMap(true);
}

void TfSDMap::bSaveAllNewDataToHDClick(bool allBlocks) {
    transferBlocks(allBlocks ? TransferScope::AllBlocks : TransferScope::NewBlocks);
}

void TfSDMap::transferBlocks(TransferScope scope, std::optional<std::uint32_t> selectedHeaderSector) {
    // Only the save-all scopes set forcedReading, and a SelectedBlock transfer reuses the last
    // value, so a single-block save after bReadForcedAll is also forced.
    if (scope != TransferScope::SelectedBlock) forcedReading = scope == TransferScope::AllBlocks;
    if (scope == TransferScope::SelectedBlock && !selectedHeaderSector) {
        // No block is selected: said before any card is looked for.
        memo1().clear();
        appDialogs().error(th::svc::kNoBlockSelected);
        return;
    }
    th::svc::TransferSummary summary;
    try {
        th::sdmap::CardDataFile dataFile = th::svc::openDataFile(card_.medium, {}, true);
        th::svc::Transfer transfer(
            *dataFile.file, ss(settings_.dataDir), appDialogs(), memo1(), mainLog_,
            [this](const th::db::BlockIdentity& block) -> std::optional<th::db::RegistrationTexts> {
                // Without a registrationDialog, an unknown logger gets no texts. The wait cursor
                // is popped while the dialog runs and pushed again afterwards, so the user types
                // under a normal pointer.
                if (!registrationDialog) return std::nullopt;
                QApplication::restoreOverrideCursor();
                auto texts = registrationDialog(block);
                QApplication::setOverrideCursor(Qt::WaitCursor);
                return texts;
            },
            [this] { emit loggerRegistered(); });
        QApplication::setOverrideCursor(Qt::WaitCursor);
        transfer.forcedReading = forcedReading;
        summary = scope == TransferScope::SelectedBlock ? transfer.saveSelected(selectedHeaderSector)
                                                        : transfer.saveAll(scope == TransferScope::AllBlocks);
        QApplication::restoreOverrideCursor();
    } catch (const th::Error& e) {
        QApplication::restoreOverrideCursor();
        appDialogs().error(th::svc::errorText(e));
        return;
    }
    // A written block is no longer new in the map.
    std::vector<std::uint32_t> written;
    // Only Written outcomes clear their node's icon; the map is not re-read here, unlike after a
    // single-block save.
    for (const auto& r : summary.blocks)
        if (r.outcome == th::svc::BlockOutcome::Written) written.push_back(r.headerSector);
    markTransferred(written);
}

void TfSDMap::showFromMain() {
    showMap(true);
    show();
    raise();
}

void TfSDMap::showClearedCard() {
    memo1().clear();
    showMap(true);
}

void TfSDMap::unMarkIfEnabled() {
    if (canUnMark()) bUnMarkRecordedClick();
}

void TfSDMap::bUnMarkRecordedClick() {
    QTreeWidgetItem* b = getDataBlockRootNode();
    if (!b) {
        appDialogs().error(th::svc::kNoBlockSelected);
        return;
    }
    // Widened to 64 bits before the multiply, so a large sector number times kSectorSize does not
    // wrap at 32 bits.
    headerSector = static_cast<std::uint64_t>(nodeData(b)) * th::card::kSectorSize;
    try {
        th::sdmap::CardDataFile df = th::svc::openDataFile(card_.medium, card_.SDFileName(), true);
        th::svc::unMarkRecorded(*df.file, nodeData(b));
    } catch (const std::exception&) {
        showCurrentError();
        return;
    }
    // Re-read so the tree shows the block's new state; a failure has already returned and left the
    // map as it was.
    showMap(true);
}
