#include "app/globals.h"

#include <QFont>

#include "app/TfDebug.h"
#include "app/TfDetailedTable.h"
#include "app/TfFileStruct.h"
#include "app/TfFormat.h"
#include "app/TfMain.h"
#include "app/TfNewTH.h"
#include "app/TfSDMap.h"

TfMain* fMain = nullptr;
TfFormat* fFormat = nullptr;
TfDebug* fDebug = nullptr;
TfNewTH* fNewTH = nullptr;
TfDetailedTable* fDetailedTable = nullptr;
TfFileStruct* fFileStruct = nullptr;
TfSDMap* fSDMap = nullptr;

void createWindows() {
    // The windows are designed in Tahoma 8 pt; where it is missing, the
    // Arial-metric face is the closest in width.
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    fMain = new TfMain;
    fFormat = new TfFormat;
    fDebug = new TfDebug;
    fNewTH = new TfNewTH;
    fDetailedTable = new TfDetailedTable;
    fFileStruct = new TfFileStruct;
    fSDMap = new TfSDMap;
}

template <class T>
static void destroy(T*& w) {
    delete w;
    w = nullptr;
}

void destroyWindows() {
    destroy(fSDMap);
    destroy(fFileStruct);
    destroy(fDetailedTable);
    destroy(fNewTH);
    destroy(fDebug);
    destroy(fFormat);
    destroy(fMain);
}
