#pragma once
// "Карта SD": the blocks of the card's data file as a tree, the identity
// fields of each block, the record listing of the selected block, and the
// block transfer with its buttons. It acts on the card the main window's
// card tab opened (setCard) and reports back through its signals.
#include <QIcon>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/uiservices.h"
#include "app/values.h"
#include "sdmap/blockmap.h"
#include "service/map.h"
#include "service/registration.h"
#include "service/ui.h"

namespace Ui {
class TfSDMap;
}
class QTreeWidgetItem;
class MemoLog;

class TfSDMap : public QWidget {
    Q_OBJECT
public:
    explicit TfSDMap(QWidget* parent = nullptr);
    ~TfSDMap() override;

    void FormCreate();
    void FormDestroy();

    // Rebuilds the tree from the card's data file; shows the window when
    // showFlag is set (and always for a card without blocks).
    void showMap(bool showFlag);
    // The top-level node above the selected node; null for none or the
    // file node.
    QTreeWidgetItem* getDataBlockRootNode() const;
    // Whether the database file of a logger exists in the database folder.
    bool dbFileExists(const std::string& thNumberString) const;

    void TreeView1Click();
    void bShowDataClick();
    void bStopShowDataClick();
    void bCopyToClipBoardClick();
    void bRefreshMapClick();
    void bUnMarkRecordedClick();
    // "Выбранный блок": transfers the selected block, then rebuilds the map.
    void bSaveDataToHDClick();
    // "Все новые блоки" and "Перенос данных" (false), "Все блоки" (true).
    void bSaveAllNewDataToHDClick(bool allBlocks);

    // Appends a tab and the tenths value to s.
    static void addDataValue(int value, std::string& s);

    enum class TransferScope {
        NewBlocks,      // every block not yet transferred
        AllBlocks,      // every block, transferred or not
        SelectedBlock,  // the block whose header lies at the given sector
    };
    // Transfers blocks of the card last opened into the database files; the
    // state images follow what was written. Used by "Перенос данных" of both
    // windows, "Все новые блоки", "Все блоки" and "Выбранный блок" (no
    // sector: none selected).
    void transferBlocks(TransferScope scope, std::optional<std::uint32_t> selectedHeaderSector = std::nullopt);
    // Set by every run over all blocks ("Все блоки": true, the others:
    // false) and kept until the next one: "Выбранный блок" does not ask
    // before writing an already transferred block again while it holds.
    bool forcedReading = false;
    // The registration dialog the transfer runs for a logger without a
    // database file.
    th::svc::RegistrationDialog registrationDialog;
    // The main window's log: every line of the transfer goes there as well.
    LogRelay& mainLog() { return mainLog_; }

    // The window's text area as a log sink (listing and transfer log).
    th::LogSink& memo1();
    // The blocks at these header sectors were transferred: their nodes lose
    // the state image.
    void markTransferred(const std::vector<std::uint32_t>& headerSectors);
    // Whether "UnReс" may act now (a block is selected, no listing runs).
    bool canUnMark() const;

    Ui::TfSDMap* ui;
    // Used-sector count read by the last showMap.
    std::uint32_t lastUsedSector = 0;
    // Stop request of the listing.
    bool abortBrowsig = false;
    // Byte position of the block header that setDataBlockRecorded acts on.
    std::uint64_t headerSector = 0;
    // blockList[k - 1] belongs to the block node at position k.
    std::vector<th::sdmap::TBlocksList> blockList;
    // The state images: index 2 new block, 3 logger not registered.
    std::vector<QIcon> ImageList1;

public slots:
    // The card last opened through the main window's drive list.
    void setCard(const SelectedCard& card) { card_ = card; }
    void setSettings(const AppSettings& settings) { settings_ = settings; }
    // "Просмотр внешней памяти": the map built and shown in front.
    void showFromMain();
    // The card's data were cleared: the text is emptied and the (now empty)
    // map shown.
    void showClearedCard();
    // "Сбросить флаг считанных данных": "UnReс" while it is enabled.
    void unMarkIfEnabled();

signals:
    // The block selected in the tree (none: selected is false), with the
    // texts of its node and of its first two children.
    void blockSelected(bool selected, const QString& block, const QString& begin, const QString& end);
    // The transfer registered a logger: the logger list is out of date.
    void loggerRegistered();
    // "Копировать": the listing for the clipboard.
    void copyToClipboard(const QString& text);

public:
    // Sets the state image of a block node (-1 removes it).
    void setStateIndex(QTreeWidgetItem* node, int state);
    static int stateIndex(const QTreeWidgetItem* node);
    // The header sector number a block node carries.
    static std::uint32_t nodeData(const QTreeWidgetItem* node);

protected:
    // The first showing in a run is centred on the desktop, whatever
    // position was stored; the stored size stays.
    void showEvent(QShowEvent* event) override;

private:
    bool shownOnce_ = false;
    std::unique_ptr<MemoLog> memo1Log_;
    LogRelay mainLog_;
    SelectedCard card_;
    AppSettings settings_;
    // A record listing is running (it lets the window process messages, so
    // clicks arrive in the middle of it).
    bool listing_ = false;
};
