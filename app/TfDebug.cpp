/*
 * Sets a caption on its panel and shows the window; its stored placement is loaded on construction
 * and saved on destruction.
 */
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
    loadFormState(this);
}

void TfDebug::FormDestroy() {
    saveFormState(this);
}

void TfDebug::showCaption(const QString& s) {
    ui->Panel1->setText(s);
    show();
}
