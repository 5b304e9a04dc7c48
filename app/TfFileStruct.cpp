#include "app/TfFileStruct.h"

#include "app/U_ini.h"
#include "ui_TfFileStruct.h"

TfFileStruct::TfFileStruct(QWidget* parent) : QWidget(parent), ui(new Ui::TfFileStruct) {
    ui->setupUi(this);
    FormCreate();
}

TfFileStruct::~TfFileStruct() {
    FormDestroy();
    delete ui;
}

void TfFileStruct::FormCreate() {
    loadFormState(this);
}

void TfFileStruct::FormDestroy() {
    saveFormState(this);
}
