#pragma once
// The card functions of the main window's tab "Внешняя память": drive list,
// card selection, initialisation and clearing.
class TfMain;

class MainCardPart {
public:
    void bRefreshDiskListClick();
    void ListBox1Click();
    void bIniSDClick();
    void bAbortClick();
    void bClearFileClick();

protected:
    // Connects the card controls; called once by the main window's creation.
    void setupCardPart();

private:
    TfMain& self();
};
