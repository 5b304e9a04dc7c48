#include "app/TfDebug.h"

#include "app/U_ini.h"
#include "ui_TfDebug.h"

TfDebug::TfDebug(QWidget* parent) : QWidget(parent), ui(new Ui::TfDebug) {
    ui->setupUi(this);
    FormCreate();
}

TfDebug::~TfDebug() {
    FormDestroy();
    delete ui;
}

void TfDebug::FormCreate() {
    if (!iniParameters()) loadFormState(this);
    else iniParameters()->manageWithchildren(this, QStringLiteral("General"));
}

void TfDebug::FormDestroy() {
    if (auto* ini = iniParameters()) {
        ini->setSaving(true);
        ini->manageWithchildren(this, QStringLiteral("General"));
    }
}

void TfDebug::showCaption(const QString& s) {
    ui->Panel1->setText(s);
    show();
}
