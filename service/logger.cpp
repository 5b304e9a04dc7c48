/*
 * Service layer over the database's logger functions. It lists the registered loggers, builds a
 * card view with its sensor and date texts, stores the three free texts only after a Yes answer,
 * and formats a card as thtool's text lines.
 */
#include "service/logger.h"

#include "common/timebase.h"

namespace th::svc {

std::vector<std::string> buildTHList(const std::string& dataDir) { return db::buildTHList(dataDir); }

// With only the external sensor, the result keeps its leading space (" Внешний"). With neither
// sensor, the result is empty.
std::string sensorListText(bool internal, bool external) {
    std::string t;
    if (internal) t = "Внутренний";
    if (external) t += " Внешний";
    return t;
}

LoggerCardView displayTHData(const std::string& path, double firstDayHint) {
    LoggerCardView v;
    v.card = db::readLoggerCard(path, firstDayHint);
    v.sensors = sensorListText(v.card.hasInternal, v.card.hasExternal);
    // Keeps the first ten characters of the date-time cell, the date part, and drops the time.
    v.dataFrom = dateTimeCell(v.card.firstDay).substr(0, 10);
    v.dataTo = dateTimeCell(v.card.lastDay).substr(0, 10);
    return v;
}

bool storeModifications(const std::string& path, const std::string& location, const std::string& company,
                        const std::string& person, Dialogs& dialogs) {
    // On No the database file is left unwritten.
    if (!dialogs.askYesNo(kStoreQuestion)) return false;
    db::storeModifications(path, location, company, person);
    return true;
}

std::vector<std::string> loggerCardLines(const std::string& number, const LoggerCardView& v) {
    return {
        "Номер ТермоГигрометра: " + number,
        "Месторасположение ТермоГигрометра: " + v.card.location,
        "Название организации: " + v.card.company,
        "Ответственное лицо: " + v.card.person,
        "Следущая поверка: " + v.card.reCheckText,
        "Датчики: " + v.sensors,
        "Данные с: " + shortDateText(v.card.firstDay) + " по: " + shortDateText(v.card.lastDay),
    };
}

}  // namespace th::svc
