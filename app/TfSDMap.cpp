#include "app/TfSDMap.h"

#include "app/U_ini.h"
#include "ui_TfSDMap.h"

TfSDMap::TfSDMap(QWidget* parent) : QWidget(parent), ui(new Ui::TfSDMap) {
    ui->setupUi(this);
    FormCreate();
}

TfSDMap::~TfSDMap() {
    FormDestroy();
    delete ui;
}

void TfSDMap::FormCreate() {
    if (!iniParameters()) loadFormState(this);
    else loadFormState(this);
}

void TfSDMap::FormDestroy() {
    if (auto* ini = iniParameters()) {
        ini->setSaving(true);
        ini->manageWithchildren(this, QStringLiteral("General"));
    }
}
