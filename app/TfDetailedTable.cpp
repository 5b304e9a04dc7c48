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
    if (!iniParameters()) loadFormState(this);
    else iniParameters()->manageWithchildren(this, QStringLiteral("General"));
}

void TfDetailedTable::FormDestroy() {
    if (auto* ini = iniParameters()) {
        ini->setSaving(true);
        ini->manageWithchildren(this, QStringLiteral("General"));
    }
}
