#include "app/TfNewTH.h"

#include "app/U_ini.h"
#include "ui_TfNewTH.h"

TfNewTH::TfNewTH(QWidget* parent) : QDialog(parent), ui(new Ui::TfNewTH) {
    ui->setupUi(this);
    FormCreate();
}

TfNewTH::~TfNewTH() {
    FormDestroy();
    delete ui;
}

void TfNewTH::FormCreate() {
    const QSize designSize = size();
    if (!iniParameters()) loadFormState(this);
    else iniParameters()->manageWithchildren(this, QStringLiteral("General"));
    // Opens at its design size whatever was stored.
    resize(designSize);
}

void TfNewTH::FormDestroy() {
    if (auto* ini = iniParameters()) {
        ini->setSaving(true);
        ini->manageWithchildren(this, QStringLiteral("General"));
    }
}
