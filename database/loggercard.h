#pragma once
// The logger list (the database files of the database folder) and the card
// of one logger: its texts, next re-check date, sensors and data range.
#include <cstdint>
#include <string>
#include <vector>

namespace th::db {

// Base names of the regular "*.THD" files of the folder, in the order the
// file system gives them. A missing folder gives an empty list.
std::vector<std::string> buildTHList(const std::string& dataDir);

// The same calendar day two years later; 29 February gives 28 February.
double addReCalibYears(double d);

// Whether a sensor number of header line 6 or 8 names a sensor: neither
// empty nor the number of an absent sensor.
bool sensorPresent(const std::string& sensorNumber);

struct LoggerCard {
    std::string path;
    std::vector<std::string> lines;  // the eleven header lines (UTF-8)
    std::string location, company, person;
    double firstDay = 0;  // first and last day with data (date values)
    double lastDay = 0;
    double reCheckDate = 0;
    std::string reCheckText;  // DD.MM.YYYY
    bool hasInternal = false;  // header lines 6 and 8 name sensors
    bool hasExternal = false;
    std::uint32_t productionMinute = 0;
    std::uint8_t fileVersion = 0;
};

// Reads the card of a database file. The data range comes from the date
// lines; a file without them (line 10 longer than a date) is searched for
// its first record from `firstDayHint` (not before the production minute)
// and its last record at the end of the file. Throws Error: the platform's
// message when the file cannot be opened, Convert for a date line or
// production date that is not a date.
LoggerCard readLoggerCard(const std::string& path, double firstDayHint);

// Replaces header lines 3 to 5 (cut to 64 characters) and rewrites bytes
// 0-479; the other lines are taken from the file as it is now, the binary
// part of the header and the records are not touched.
void storeModifications(const std::string& path, const std::string& location,
                        const std::string& company, const std::string& person);

}  // namespace th::db
