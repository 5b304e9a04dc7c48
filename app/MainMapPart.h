#pragma once
// The main window's entry to the map window ("Просмотр внешней памяти"), the
// service tab's view of the block selected in the map window and its reset
// of a block's transferred flag.
#include <QString>

class TfMain;

class MainMapPart {
public:
    void bBrowseClick();
    // "Сбросить флаг считанных данных": the map window's "UnReс" while that
    // button is enabled.
    void bUnrecordedClick();

    // The map window's selection: enables "Сбросить флаг считанных данных"
    // exactly when a block is selected and then shows the block's caption,
    // start and end on the service tab.
    void showSelectedBlock(bool selected, const QString& block, const QString& begin, const QString& end);
    // "Текстовые данные представлять в формате для экспорта в Excel".
    bool excelFormat() const;

protected:
    void setupMapPart();

private:
    TfMain& self();
    const TfMain& self() const;
};
