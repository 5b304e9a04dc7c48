#pragma once
// The logger list and the logger card of the tab "Журналы и графики". The
// logger shown is published as a SelectedLogger: the reports, the service
// tab and the windows that read a logger's database file follow it.
#include <QObject>
#include <QStringList>

#include "app/values.h"

namespace Ui {
class TfMain;
}

class LoggersTab : public QObject {
    Q_OBJECT
public:
    LoggersTab(Ui::TfMain* ui, const AppSettings& settings);

    void bRefreshTHListClick();
    void clearTHData();
    void ListBox2Click();
    void displayTHData();
    // Change handler of the three edits of the card.
    void eTHLocationChange();
    void bStoreModificationsClick();

    const SelectedLogger& selectedLogger() const { return selected_; }

    // One of the three edits was changed since the card was shown.
    bool dataChanged = false;
    // The logger numbers (one per database file) and the header lines of
    // the selected logger's database file.
    QStringList thList;
    QStringList headerLines;

public slots:
    void setSettings(const AppSettings& settings) { settings_ = settings; }

signals:
    // A logger's card is shown: the report controls take its data range.
    void loggerShown(const SelectedLogger& logger);
    // The selected logger changed otherwise: another file was named (its
    // card could not be read), the card was emptied, or its texts were
    // edited.
    void selectedLoggerChanged(const SelectedLogger& logger);

private:
    QString dataDir() const { return settings_.dataDir; }

    Ui::TfMain* ui_;
    AppSettings settings_;
    SelectedLogger selected_;
    // The edits hold the texts of the file named by selectedDBFileName.
    // Without a card shown (cleared list, failed read) nothing may be saved
    // into that file: its texts would be replaced by what the edits hold.
    bool cardShown_ = false;
    // The card is being filled or emptied: its edits' changes are published
    // once at the end.
    bool updating_ = false;
};
