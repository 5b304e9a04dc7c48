#pragma once
// "Карта SD": the blocks of the card's data file as a tree, the identity
// fields of each block, the record listing of the selected block, and the
// buttons of the block transfer.
#include <QIcon>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/ui.h"
#include "sdmap/blockmap.h"
#include "service/map.h"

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

    // Sets the state image of a block node (-1 removes it).
    void setStateIndex(QTreeWidgetItem* node, int state);
    static int stateIndex(const QTreeWidgetItem* node);
    // The header sector number a block node carries.
    static std::uint32_t nodeData(const QTreeWidgetItem* node);

private:
    std::unique_ptr<MemoLog> memo1Log_;
    // A record listing is running (it lets the window process messages, so
    // clicks arrive in the middle of it).
    bool listing_ = false;
};
