#pragma once
// Database file structure viewer.
#include <QWidget>

namespace Ui {
class TfFileStruct;
}

class TfFileStruct : public QWidget {
    Q_OBJECT
public:
    explicit TfFileStruct(QWidget* parent = nullptr);
    ~TfFileStruct() override;

    void FormCreate();
    void FormDestroy();

    Ui::TfFileStruct* ui;
};
