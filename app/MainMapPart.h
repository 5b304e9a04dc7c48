#pragma once
// The main window's entry to the map window ("Просмотр внешней памяти") and
// the service tab's reset of a block's transferred flag.
class TfMain;

class MainMapPart {
public:
    void bBrowseClick();
    // "Сбросить флаг считанных данных": the map window's "UnReс" while that
    // button is enabled.
    void bUnrecordedClick();

protected:
    void setupMapPart();

private:
    TfMain& self();
};
