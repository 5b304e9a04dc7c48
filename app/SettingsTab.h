#pragma once
// The tab "Настройки": the folders, the viewer program and the exit options.
// The other tabs and the map window follow its values through
// settingsChanged.
#include <QObject>

#include "app/values.h"

namespace Ui {
class TfMain;
}
class QWidget;

class SettingsTab : public QObject {
    Q_OBJECT
public:
    // `window` is the parent of the browsers.
    SettingsTab(Ui::TfMain* ui, QWidget* window);

    // "..." of the database and PDF folders (and of the card images folder).
    void SpeedButton1Click(QObject* Sender);
    // "..." of the viewer program.
    void SpeedButton3Click();

    // On a first start (neither folder exists) looks for a PDF viewer; none
    // found is an error box.
    void findViewerOnFirstStart();
    // The database and PDF folders exist afterwards, or their error box was
    // shown; empty entries take their defaults.
    void setUpFolders();

    AppSettings settings() const;

signals:
    // One of the values changed (also while the stored state is loaded).
    void settingsChanged(const AppSettings& settings);

private:
    Ui::TfMain* ui_;
    QWidget* window_;
};
