#include "app/MainCardPart.h"

#include "app/TfMain.h"

TfMain& MainCardPart::self() { return static_cast<TfMain&>(*this); }

void MainCardPart::setupCardPart() {}
void MainCardPart::bRefreshDiskListClick() {}
void MainCardPart::ListBox1Click() {}
void MainCardPart::bIniSDClick() {}
void MainCardPart::bAbortClick() {}
void MainCardPart::bClearFileClick() {}
