#include "app/MainLoggersPart.h"

#include "app/TfMain.h"

TfMain& MainLoggersPart::self() { return static_cast<TfMain&>(*this); }

void MainLoggersPart::setupLoggersPart() {}
void MainLoggersPart::bRefreshTHListClick() {}
void MainLoggersPart::clearTHData() {}
void MainLoggersPart::ListBox2Click() {}
void MainLoggersPart::displayTHData() {}
void MainLoggersPart::enableBrowsingButtons(bool) {}
void MainLoggersPart::eTHLocationChange() {}
void MainLoggersPart::bStoreModificationsClick() {}
void MainLoggersPart::SaveAllNewSDData() {}
