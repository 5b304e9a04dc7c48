#pragma once
// The windows of the program, each created once at start and reached through
// its global variable.
class TfMain;
class TfFormat;
class TfDebug;
class TfNewTH;
class TfDetailedTable;
class TfFileStruct;
class TfSDMap;

extern TfMain* fMain;
extern TfFormat* fFormat;
extern TfDebug* fDebug;
extern TfNewTH* fNewTH;
extern TfDetailedTable* fDetailedTable;
extern TfFileStruct* fFileStruct;
extern TfSDMap* fSDMap;

// Whether the map window shows its "UnReс" button; set false by the main
// window before the map window is created.
extern bool gShowUnMarkRecorded;

// Creates the seven windows in their order (the main window first) and
// connects them; shows none of them.
void createWindows();
// Destroys them in the reverse order, each saving its state; the main window
// goes last.
void destroyWindows();
