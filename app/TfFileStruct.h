#pragma once
// The database file structure viewer: the header of a logger's database
// file in readable form and the runs of filled record slots with their
// positions. A maintenance window.
//
// The main window's two structure buttons (bBrowseFileStructureClick) call
// browseFileStructure with the selected logger's database file.
#include <QString>
#include <QWidget>

namespace Ui {
class TfFileStruct;
}

class TfFileStruct : public QWidget {
    Q_OBJECT
public:
    explicit TfFileStruct(QWidget* parent = nullptr);
    ~TfFileStruct() override;

    // bBrowseFileStructureClick: fileName := dbFileName (the main window's
    // selectedDBFileName), showFileStruct, show the window. When the file
    // cannot be read its error is shown, and the window is neither shown
    // nor changed; returns false then.
    bool browseFileStructure(const QString& dbFileName);
    // Fills re from the file named by fileName; false (error shown, re
    // unchanged) when it cannot be read.
    bool showFileStruct();

    void FormCreate();
    void FormDestroy();

    // The database file shown.
    QString fileName;

    Ui::TfFileStruct* ui;
};
