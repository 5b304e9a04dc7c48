#include "app/TfFormat.h"

#include "app/U_ini.h"
#include "ui_TfFormat.h"

TfFormat::TfFormat(QWidget* parent) : QWidget(parent), ui(new Ui::TfFormat) {
    ui->setupUi(this);
    FormCreate();
}

TfFormat::~TfFormat() {
    FormDestroy();
    delete ui;
}

void TfFormat::FormCreate() {
    const QSize designSize = size();
    if (!iniParameters()) loadFormState(this);
    else iniParameters()->manageWithchildren(this, QStringLiteral("General"));
    // Opens at its design size whatever was stored.
    resize(designSize);
}

void TfFormat::FormDestroy() {
    if (auto* ini = iniParameters()) {
        ini->setSaving(true);
        ini->manageWithchildren(this, QStringLiteral("General"));
    }
}
