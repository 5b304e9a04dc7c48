/*
 * Builds the card map and the per-block record listing as plain data. buildMap walks the data
 * file's blocks, turning each one into a MapNode subtree through blockNode and into a TBlocksList
 * entry in the same order, then appends notes about a short file or a zero-length block to the
 * file node. mapText flattens the tree into indented lines. listBlock reads one block's data
 * sectors and emits a line per record, keeping a running minute and a range word that marks reset
 * and measurements advance.
 */
#include "sdmap/blockmap.h"

#include <sys/stat.h>

#include "card/cardfile.h"
#include "common/textformat.h"
#include "common/timebase.h"
#include "sdmap/valuetext.h"

namespace th::sdmap {

const char* stateWord(BlockState s) {
    switch (s) {
        case BlockState::Transferred: return "перенесён";
        case BlockState::New: return "новый";
        case BlockState::Unregistered: return "не зарегистрирован";
    }
    // Reached only for a value outside the three enumerators, which gives an empty word.
    return "";
}

bool dbFileExists(const std::string& dataDir, const std::string& thNumberString) {
    struct stat st {};
    // An empty dataDir means the current directory, and the logger number is used as given in the
    // name <number>.THD.
    const std::string path = (dataDir.empty() ? std::string(".") : dataDir) + "/" + thNumberString + ".THD";
    // Only a regular file counts; a directory of that name or a failed stat leaves the logger
    // unregistered.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

MapNode leaf(std::string text) {
    MapNode n;
    n.text = std::move(text);
    return n;
}

MapNode group(std::string text, std::vector<std::string> children) {
    MapNode n = leaf(std::move(text));
    for (auto& c : children) n.children.push_back(leaf(std::move(c)));
    return n;
}

MapNode blockNode(std::size_t k, const BlockRef& b, const std::string& dataDir, bool& newFound) {
    const TSDBlockHeader& h = b.header;
    MapNode n;
    n.isBlock = true;
    n.data = b.headerSector;
    n.text = std::to_string(k) + " Данные с ТГ №" + h.thNumberString;
    // The checks run in this order so a missing database file wins: a block that is both unmarked
    // and unregistered ends up Unregistered. Either case sets newFound, which then stays set for
    // the whole map.
    n.state = BlockState::Transferred;
    if (!h.markedForMap()) {
        n.state = BlockState::New;
        newFound = true;
    }
    if (!dbFileExists(dataDir, h.thNumberString)) {
        n.state = BlockState::Unregistered;
        newFound = true;
    }
    n.children.push_back(leaf("Время начала блока - " + dateTimeText(h.tStart)));
    n.children.push_back(leaf("Время конца блока - " + dateTimeText(h.tEnd)));
    n.children.push_back(group("Термогигрометр", {"Номер ТГ - " + h.thNumberString,
                                                  "Следующая поверка - " + h.thReCheckDate,
                                                  "UID ТГ - " + h.thUID}));
    n.children.push_back(group("Внутренний датчик", {"Номер датчика - " + h.isNumberString,
                                                     "Следующая поверка - " + h.thReCheckDate,
                                                     "UID датчика - " + h.isUID}));
    n.children.push_back(group("Внешний датчик", {"Номер датчика - " + h.osNumberString,
                                                  "Следующая поверка - " + h.thReCheckDate,
                                                  "UID датчика - " + h.osUID}));
    n.children.push_back(group("Блок данных", {"Всего точек данных - " + std::to_string(h.dataPoints()),
                                               "Длина данных в байтах - " + std::to_string(h.dataLength),
                                               "Длина блока в секторах - " + std::to_string(h.blockLength),
                                               "Начальный сектор блока - " + std::to_string(b.headerSector)}));
    n.children.push_back(leaf(std::string("Блок данных был записан на диск - ") +
                              (h.markedForMap() ? "     Да" : "     Нет")));
    return n;
}

}  // namespace

SDMap buildMap(const th::RandomFile& f, const MapInput& in) {
    SDMap m;
    MapNode file;
    file.text = "Файл \"" + in.filePath + "\"";
    file.children.push_back(leaf("Начальный сектор файла - " + std::to_string(in.fileFirstSector)));
    file.children.push_back(leaf("Последний сектор файла - " + std::to_string(in.fileLastSector)));
    file.children.push_back(leaf("Занято секторов - " + std::to_string(in.usedSectors)));
    m.nodes.push_back(std::move(file));

    std::size_t k = 0;
    const BlockWalk w = walkBlocks(f, [&](const BlockRef& b) {
        // k is incremented before use, so blocks are numbered from 1 and block k sits at
        // m.nodes[k], after the file node.
        ++k;
        m.nodes.push_back(blockNode(k, b, in.dataDir, m.newFound));
        m.blockList.push_back({b.header.thNumberString, b.header.thProdDate, b.header.tStart,
                               b.header.tEnd, b.header.markedForMap()});
        return true;
    });
    m.lastUsedSector = w.lastUsedSector;
    m.end = w.end;
    // The reference is taken only after the walk, because push_back on m.nodes during the walk may
    // reallocate and would leave an earlier reference dangling.
    MapNode& fileNode = m.nodes.front();
    if (w.fileShorterThanUsed())
        fileNode.children.push_back(leaf("Файл короче занятой области: секторов в файле - " +
                                         std::to_string(w.fileSectors) + ", занято по заголовку - " +
                                         std::to_string(w.lastUsedSector)));
    if (w.end == WalkEnd::ZeroLength)
        fileNode.children.push_back(leaf("Блок " + std::to_string(k) + " имеет нулевую длину"));
    return m;
}

std::vector<std::string> mapText(const SDMap& map) {
    std::vector<std::string> out;
    // A std::function lets the lambda call itself for each child, one level deeper each time, so
    // depth 2 gives four leading spaces.
    std::function<void(const MapNode&, int)> add = [&](const MapNode& n, int depth) {
        std::string line(static_cast<std::size_t>(depth) * 2, ' ');
        line += n.text;
        // Only block nodes carry a bracketed state word; the file node and the leaves do not.
        if (n.isBlock) line += std::string(" [") + stateWord(n.state) + "]";
        out.push_back(std::move(line));
        for (const auto& c : n.children) add(c, depth + 1);
    };
    for (const auto& n : map.nodes) add(n, 0);
    return out;
}

// ---------------------------------------------------------------- listing

namespace {

std::string band(std::uint16_t ranges, int kind, int shift) {
    // Takes the four-bit nibble at shift and names it with rangeText; the callers pair kind 1 with
    // humidity values and kind 0 with temperature values.
    return rangeText(kind, (ranges >> shift) & 0x0F);
}

}  // namespace

std::string measurementRow(std::uint32_t runningMinute, std::uint16_t ranges, const Record& r, bool excel) {
    const Measurement m = r.measurement();
    // The columns are tab-separated: time, then external humidity, external temperature, internal
    // humidity and internal temperature, each followed by its band from the nibble at shift 12, 8,
    // 4 or 0. For ranges 0x1234 the masks are 1, 2, 3 and 4.
    std::string s = dateTimeCell(min2date(runningMinute)) + "\t";
    addDataValue(m.rhExt, s);
    s += " (" + band(ranges, 1, 12) + ")";
    addDataValue(m.tExt, s);
    s += " (" + band(ranges, 0, 8) + ")";
    addDataValue(m.rhInt, s);
    s += " (" + band(ranges, 1, 4) + ")";
    addDataValue(m.tInt, s);
    s += " (" + band(ranges, 0, 0) + ")";
    // The last column shows whether the record's control flag is set.
    s += r.control ? "\t     Да" : "\t     Нет";
    // With excel set the tabs are kept for a spreadsheet; otherwise the row goes through reformat.
    if (!excel) reformat(s);
    return s;
}

std::string rangesLine(std::uint16_t ranges, bool excel) {
    // The whole word is shown as four upper-case hex digits, followed by the four bands in the
    // same order that measurementRow uses.
    std::string s = "Диапазоны = " + hexUpper(ranges, 4) + ", \t\t(" + band(ranges, 1, 12) + ")\t(" +
                    band(ranges, 0, 8) + ")\t(" + band(ranges, 1, 4) + ")\t(" + band(ranges, 0, 0) + ")";
    if (!excel) reformat(s);
    return s;
}

ListingResult listBlock(const th::RandomFile& f, std::uint32_t headerSector,
                        const ListingOptions& opt, const std::function<void(std::string&&)>& addLine) {
    const TSDBlockHeader h = readBlockHeader(f, headerSector);
    // The production minute decoded from header bytes 44 to 47, plus 720, is the minute each mark
    // is compared with to flag a reset.
    const std::uint32_t reset = listingProductionMin(ByteSpan(h.raw).subspan(44, 4)) + 720;
    RunningTime run;
    run.minute = kListingFirstMinute;
    addLine("Начальный сектор блока - " + std::to_string(headerSector) + ", длина " +
            std::to_string(h.blockLength) + " секторов");
    addLine(" ");

    ListingResult res;
    // perSector runs once before the first sector and again after every sector that does not stop
    // the listing.
    if (opt.perSector) opt.perSector();
    res.sectorsRead = forEachDataSector(f, headerSector, h.blockLength, [&](std::uint32_t, ByteSpan sector) {
        forEachRecord(sector, [&](const Record& r, ByteSpan raw) {
            // This check comes before the kind switch, so once the running minute leaves the
            // window even marks are skipped. Since only marks can move the minute, nothing further
            // in the block is listed after that.
            if (run.minute < kListingFirstMinute || run.minute > kListingLastMinute) return;
            switch (r.kind) {
                case RecordKind::Empty: return;
                case RecordKind::Measurement:
                    addLine(measurementRow(run.minute, run.ranges, r, opt.excel));
                    // Each measurement takes the next minute; empty records take none.
                    ++run.minute;
                    return;
                case RecordKind::TimeMark:
                case RecordKind::RangeSetting: {
                    const Mark mk = r.mark();
                    // A mark whose day is past kListingLastDay is dropped entirely, so neither the
                    // minute nor the ranges change.
                    if (mk.day > kListingLastDay) return;
                    run.minute = mk.minuteNumber();
                    std::string line = r.kind == RecordKind::RangeSetting ? "Установка диапазонов " : "Метка времени ";
                    // The code is the high nibble of the record's first byte, shown as two hex
                    // digits, so a first byte of 0xA7 shows as A0.
                    line += dateTimeCell(min2date(run.minute)) + ", код " + hexUpper(raw[0] & 0xF0u, 2);
                    if (run.minute == reset) line += " (сброс на дату изготовления)";
                    addLine(std::move(line));
                    // The mark's range word applies to every measurement after it until the next
                    // mark.
                    run.ranges = mk.ranges;
                    addLine(rangesLine(run.ranges, opt.excel));
                    return;
                }
                default: {
                    std::string line = "Служебная запись  ";
                    // Any other record kind is dumped byte by byte in hex.
                    for (std::uint8_t b : raw) line += " " + hexUpper(b, 2);
                    addLine(std::move(line));
                    return;
                }
            }
        });
        // The stop flag is read only after all of a sector's records have been listed; stopped
        // tells the caller the listing ended on the flag.
        if (opt.stop && *opt.stop) {
            res.stopped = true;
            return false;
        }
        if (opt.perSector) opt.perSector();
        return true;
    });
    return res;
}

std::vector<std::string> listBlockLines(const th::RandomFile& f, std::uint32_t headerSector,
                                        const ListingOptions& opt) {
    std::vector<std::string> lines;
    listBlock(f, headerSector, opt, [&](std::string&& l) { lines.push_back(std::move(l)); });
    return lines;
}

}  // namespace th::sdmap
