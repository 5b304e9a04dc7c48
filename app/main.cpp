// thservice: the service program of the thermohygrometer.
#include <QApplication>

#include "app/TfMain.h"
#include "app/globals.h"
#include "app/uiservices.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("ТермоГигрометр"));
    // A Russian program: Qt's standard buttons and dialogs speak Russian too.
    installQtRussianTranslation();
    createWindows();
    fMain->show();
    // Closing the main window ends the loop, also while the map window or
    // another window is still open; they are destroyed with the rest.
    QObject::connect(fMain, &TfMain::closed, &app, &QApplication::quit);
    int rc = app.exec();
    destroyWindows();
    return rc;
}
