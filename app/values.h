#pragma once
// The values the tabs of the main window and the map window hand each other
// through their signals: the card selected on "Внешняя память", the logger
// selected on "Журналы и графики", and the settings of "Настройки".
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "card/layout.h"
#include "card/medium.h"
#include "service/logger.h"

// The card last opened through the drive list.
struct SelectedCard {
    // The medium last opened; it stays known after the drive list is
    // refreshed. None before the first card was opened.
    std::optional<th::card::Medium> medium;
    // Sector 32: set by the last selection whose sector 32 had both
    // markers, and by every re-read of the card's parameters.
    th::card::FileRange fileRange;
    // Used-sector count of the header sector at the last selection of an
    // initialised card.
    std::uint32_t usedSectors = 0;

    // The data file's path in the file system of the card; empty without a
    // card.
    std::string SDFileName() const;
};

// The logger selected in the logger list.
struct SelectedLogger {
    // The list item: the logger number.
    QString number;
    // The database file every report reads. It keeps naming the last
    // selected file after the list was refreshed.
    QString selectedDBFileName;
    // The card as it was read when the logger was shown; none while the card
    // is empty.
    std::optional<th::svc::LoggerCardView> view;
    // The card's three texts as their edits hold them now (the reports print
    // these, edited or not).
    QString location;
    QString company;
    QString person;

    // The next verification of the logger shown (0 without a card) and its
    // text.
    double selectedTHReCheckDate_T() const { return view ? view->card.reCheckDate : 0; }
    QString selectedTHReCheckDate() const;
};

// The settings of "Настройки" that the other tabs and windows follow.
struct AppSettings {
    QString dataDir;     // "Папка базы данных"
    QString pdfDir;      // "Папка временных файлов .pdf"
    QString viewerPath;  // "Путь к Adobe Acrobat reader"
    QString cardsDir;    // "Папка образов SD карт"; empty: "Cards"
    bool closeGraphs = true;   // close the viewers at exit
    bool deleteFiles = true;   // delete the generated files at exit
    bool excelFormat = false;  // listings keep their tabs for a spreadsheet
    bool embedFonts = true;    // PDF files carry their fonts
};
