#include "app/MainMapPart.h"

#include "app/TfMain.h"

TfMain& MainMapPart::self() { return static_cast<TfMain&>(*this); }

void MainMapPart::setupMapPart() {}
void MainMapPart::bBrowseClick() {}
