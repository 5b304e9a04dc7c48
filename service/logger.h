#pragma once
// The logger list and the logger card of the tab "Журналы и графики" (and
// thtool loggers / logger): the registered loggers, the card of one logger
// with its texts, and the saving of its three free texts.
#include <string>
#include <string_view>
#include <vector>

#include "database/loggercard.h"
#include "service/ui.h"

namespace th::svc {

// The question before "Запомнить изменения" writes.
inline constexpr std::string_view kStoreQuestion =
    "Вы действительно хотите изменить данные по этому ТермоГигрометру";

// buildTHList: the registered loggers (database files of the folder), in the
// order the file system gives them.
std::vector<std::string> buildTHList(const std::string& dataDir);

// "Внутренний", " Внешний", "Внутренний Внешний" or empty.
std::string sensorListText(bool internal, bool external);

// What the card of a logger shows.
struct LoggerCardView {
    db::LoggerCard card;
    std::string sensors;   // lSensorList
    std::string dataFrom;  // dbDataFrom: the date of the first day with data
    std::string dataTo;    // dbDataTo
};

// displayTHData: the card of the logger whose database file is `path`
// (db::dbFilePath); the data range of a file without date lines is searched
// from `firstDayHint`. Throws Error (a file that cannot be read, a date line
// or production date that is not a date).
LoggerCardView displayTHData(const std::string& path, double firstDayHint);

// bStoreModificationsClick: asks, then stores the three texts into header
// lines 3 to 5 of `path`. False when the answer was No.
bool storeModifications(const std::string& path, const std::string& location, const std::string& company,
                        const std::string& person, Dialogs& dialogs);

// The card as thtool prints it, one line per field.
std::vector<std::string> loggerCardLines(const std::string& number, const LoggerCardView& v);

}  // namespace th::svc
