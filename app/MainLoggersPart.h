#pragma once
// The logger list and card of the tab "Журналы и графики", and the block
// transfer ("Перенос данных").
#include <QString>

class TfMain;

class MainLoggersPart {
public:
    void bRefreshTHListClick();
    void clearTHData();
    void ListBox2Click();
    void displayTHData();
    void enableBrowsingButtons(bool enabled);
    void eTHLocationChange();
    void bStoreModificationsClick();
    void SaveAllNewSDData();

    QString selectedDBFileName;
    double selectedTHReCheckDate_T = 0;
    QString selectedTHReCheckDate;
    bool dataChanged = false;

protected:
    void setupLoggersPart();

private:
    TfMain& self();
};
