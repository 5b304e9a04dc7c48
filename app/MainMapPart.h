#pragma once
// The main window's entry to the map window ("Просмотр внешней памяти").
class TfMain;

class MainMapPart {
public:
    void bBrowseClick();

protected:
    void setupMapPart();

private:
    TfMain& self();
};
