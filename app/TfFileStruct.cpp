/*
 * Reads a database file's structure through th::svc::fileStructure and puts its lines, joined by
 * line feeds, into a text view scrolled to the start. The window is shown, raised and activated
 * only after that read succeeds; its stored placement is loaded at construction and saved at
 * destruction.
 */
#include "app/TfFileStruct.h"

#include <QTextCursor>

#include "app/U_ini.h"
#include "app/qtconv.h"
#include "app/uiservices.h"
#include "service/filestruct.h"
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
    ui->re->clear();
}

void TfFileStruct::FormDestroy() {
    saveFormState(this);
}

bool TfFileStruct::browseFileStructure(const QString& dbFileName) {
    fileName = dbFileName;
    // A failed read returns before show, so the window is never brought forward with the previous
    // content.
    if (!showFileStruct()) return false;
    show();
    raise();
    activateWindow();
    return true;
}

bool TfFileStruct::showFileStruct() {
    const auto lines = th::svc::fileStructure(ss(fileName), appDialogs());
    if (!lines) return false;
    QString text;
    for (const std::string& l : *lines) {
        if (!text.isEmpty()) text += QLatin1Char('\n');
        text += qs(l);
    }
    ui->re->setPlainText(text);
    ui->re->moveCursor(QTextCursor::Start);
    return true;
}
