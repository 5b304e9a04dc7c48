#include "app/TfDetailedTable.h"

#include "app/U_ini.h"
#include "ui_TfDetailedTable.h"

TfDetailedTable::TfDetailedTable(QWidget* parent) : QWidget(parent), ui(new Ui::TfDetailedTable) {
    ui->setupUi(this);
    FormCreate();
}

TfDetailedTable::~TfDetailedTable() {
    FormDestroy();
    delete ui;
}

void TfDetailedTable::FormCreate() {
    loadFormState(this);
}

void TfDetailedTable::FormDestroy() {
    saveFormState(this);
}
