// thservice: the service program of the thermohygrometer.
#include <QApplication>

#include "app/TfMain.h"
#include "app/globals.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("ТермоГигрометр"));
    createWindows();
    fMain->show();
    // Closing the main window ends the loop; the other windows are hidden.
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
    int rc = app.exec();
    destroyWindows();
    return rc;
}
