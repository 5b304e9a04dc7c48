/*
 * Lists the database files of a data folder and reads a logger card from a file's header: the
 * header's text lines give names, sensors and production date, and the first and last days come
 * from date lines or, when those lines are too long for dates, from the records themselves.
 * storeModifications rewrites three text lines of the header in place.
 */
#include "database/loggercard.h"

#include <dirent.h>
#include <sys/stat.h>

#include <array>

#include "common/error.h"
#include "common/timebase.h"
#include "database/dbfile.h"
#include "database/thdfile.h"

namespace th::db {

std::vector<std::string> buildTHList(const std::string& dataDir) {
    std::vector<std::string> list;
    DIR* dir = ::opendir(dataDir.c_str());
    if (!dir) return list;
    const std::string ext(kDbExtension);
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        // Names that are only the extension, or do not end in it, are skipped.
        if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
            continue;
        struct stat st{};
        const std::string full = dataDir + "/" + name;
        // Only regular files, after following links, are listed, without the extension.
        if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        list.push_back(name.substr(0, name.size() - ext.size()));
    }
    ::closedir(dir);
    return list;
}

double addReCalibYears(double d) {
    CivilDate c = decodeDate(d);
    // The day is clamped to the target month: 2020-02-29 gives 2022-02-28.
    int day = std::min(c.day, daysInMonth(c.year + 2, c.month));
    return encodeDate(c.year + 2, c.month, day);
}

bool sensorPresent(const std::string& sensorNumber) {
    return !sensorNumber.empty() && sensorNumber != kNoSensor;
}

std::string sensorListText(const std::string& internalSensor, const std::string& externalSensor) {
    std::string t;
    // With only an external sensor the text starts with a blank.
    if (sensorPresent(internalSensor)) t = "Внутренний";
    if (sensorPresent(externalSensor)) t += " Внешний";
    return t;
}

namespace {

HeaderBytes readHeader(const RandomFile& file) {
    HeaderBytes header{};
    file.readAt(0, header);
    return header;
}

// The first slot with a non-zero minute from `offset` on, read in large
// pieces; 0 when there is none.
std::uint32_t firstRecordMinute(const RandomFile& file, std::uint64_t offset) {
    std::vector<std::uint8_t> buf(32768);
    for (;;) {
        std::size_t n = file.readAt(offset, buf);
        // Only whole records are scanned; a record's first four bytes hold its minute,
        // little-endian.
        for (std::size_t i = 0; i + kRecordSize <= n; i += kRecordSize) {
            std::uint32_t m = le32(buf, i);
            if (m != 0) return m;
        }
        // A short read means the end of the file.
        if (n < buf.size()) return 0;
        offset += n;
    }
}

}  // namespace

LoggerCard readLoggerCard(const std::string& path, double firstDayHint) {
    auto file = openDbFile(path, DbOpenMode::Read);
    const HeaderBytes header = readHeader(*file);

    LoggerCard card;
    card.path = path;
    card.lines = decodeHeaderLines(header);
    card.productionMinute = productionMinute(header);
    card.fileVersion = fileVersion(header);
    // A first-date line no longer than a date text holds the dates; otherwise they come from the
    // records.
    const bool hasDates = card.lines[kLineFirstDate].size() <= kDateLineLength;

    if (hasDates) {
        card.firstDay = str2time(card.lines[kLineFirstDate]);
        card.lastDay = str2time(card.lines[kLineLastDate]);
    } else {
        // The scan starts at the later of the hint's minute and the production minute.
        std::uint32_t s = std::max(date2min(firstDayHint), card.productionMinute);
        card.firstDay = min2date(firstRecordMinute(*file, recordOffset(s, card.fileVersion)));
        std::array<std::uint8_t, kRecordSize> last{};
        const std::uint64_t size = file->size();
        // A file too small for one record leaves `last` zero, so lastDay becomes min2date(0) =
        // 42005.
        if (size >= kHeaderSize + kRecordSize) file->readAt(size - kRecordSize, last);
        card.lastDay = min2date(le32(last, 0));
    }

    card.location = card.lines[kLineLocation];
    card.company = card.lines[kLineCompany];
    card.person = card.lines[kLinePerson];
    card.reCheckDate = addReCalibYears(str2time(card.lines[kLineProductionDate]));
    card.reCheckText = shortDateText(card.reCheckDate);
    card.sensors = sensorListText(card.lines[kLineInternalSensor], card.lines[kLineExternalSensor]);
    card.hasExternal = sensorPresent(card.lines[kLineExternalSensor]);
    return card;
}

void storeModifications(const std::string& path, const std::string& location,
                        const std::string& company, const std::string& person) {
    auto file = openDbFile(path, DbOpenMode::ReadWrite);
    const HeaderBytes header = readHeader(*file);
    // Other header lines are written back unchanged; only these three are replaced before the text
    // area is rewritten and flushed.
    std::vector<std::string> lines = decodeHeaderLines(header);
    lines[kLineLocation] = location;
    lines[kLineCompany] = company;
    lines[kLinePerson] = person;
    const auto area = encodeHeaderText(lines);
    file->writeAt(0, area);
    file->flush();
}

}  // namespace th::db
