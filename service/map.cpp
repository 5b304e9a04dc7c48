/*
 * Presents an SD card data file for the map and listing views. showMap walks the file's blocks
 * through sdmap::buildMap and turns the result into a MapNode tree: a file node followed by one
 * node per block. mapText flattens that tree into indented lines. listBlock sends the records of
 * one block as text lines to a caller's sink, and listBlockLines collects them into a vector.
 * openDataFile turns an absent medium into an ENOENT system error.
 */
#include "service/map.h"

#include <cerrno>
#include <unordered_map>

#include "common/error.h"
#include "common/textformat.h"
#include "common/timebase.h"
#include "database/dbfile.h"
#include "database/thdfile.h"
#include "sdmap/valuetext.h"

namespace th::svc {

sdmap::CardDataFile openDataFile(const std::optional<card::Medium>& medium, const std::string& shownPath,
                                 bool writable) {
    // The error names the shown path, or card::kDataFileName when no path is shown.
    if (!medium) throw systemError(ENOENT, shownPath.empty() ? std::string(card::kDataFileName) : shownPath);
    return sdmap::openCardDataFile(*medium, writable);
}

// ---------------------------------------------------------------- tree

namespace {

// A node with only its text: no children, and the flags and data keep their defaults.
MapNode leaf(std::string text) {
    MapNode n;
    n.text = std::move(text);
    return n;
}

// One level deep: each child text becomes a leaf under the group node.
MapNode group(std::string text, std::vector<std::string> children) {
    MapNode n = leaf(std::move(text));
    for (auto& c : children) n.children.push_back(leaf(std::move(c)));
    return n;
}

MapNode fileNode(const MapInput& in) {
    MapNode n = leaf("Файл \"" + in.filePath + "\"");
    n.children.push_back(leaf("Начальный сектор файла - " + std::to_string(in.range.fileFirstSector)));
    n.children.push_back(leaf("Последний сектор файла - " + std::to_string(in.range.fileLastSector)));
    n.children.push_back(leaf("Занято секторов - " + std::to_string(in.usedSectors)));
    return n;
}

// k is the one-based number shown to the user. n.data keeps the block's header sector, the value
// that listBlock and unMarkRecorded take.
MapNode blockNode(std::size_t k, const sdmap::BlockRef& b, sdmap::BlockState state) {
    const sdmap::TSDBlockHeader& h = b.header;
    MapNode n;
    n.isBlock = true;
    n.data = b.headerSector;
    n.text = std::to_string(k) + " Данные с ТГ №" + h.thNumberString;
    n.state = state;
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
    // The header's markedForMap flag prints as Да or Нет.
    n.children.push_back(leaf(std::string("Блок данных был записан на диск - ") +
                              (h.markedForMap() ? "     Да" : "     Нет")));
    return n;
}

}  // namespace

MapView showMap(const th::RandomFile& f, const MapInput& in) {
    // A card holds many blocks of few loggers: each logger's file is looked
    // for once.
    std::unordered_map<std::string, bool> registered;
    sdmap::SDMap m = sdmap::buildMap(f, [&](const std::string& number) {
        // try_emplace inserts false only for a new number, and fresh is true only then, so each
        // logger's file is looked up once, however many blocks carry its number.
        auto [it, fresh] = registered.try_emplace(number, false);
        if (fresh) {
            const auto path = db::tryDbFilePath(in.dataDir, number);
            // A number for which tryDbFilePath forms no path counts as unregistered, as does a
            // path with no file behind it.
            it->second = path && db::fileExists(*path);
        }
        return it->second;
    });
    MapView v;
    v.nodes.push_back(fileNode(in));
    // Blocks and their states are parallel by index, and node numbers start at 1.
    for (std::size_t i = 0; i < m.walk.blocks.size(); ++i)
        v.nodes.push_back(blockNode(i + 1, m.walk.blocks[i], m.states[i]));
    v.blockList = std::move(m.blockList);
    v.lastUsedSector = m.walk.lastUsedSector;
    v.newFound = m.newFound;

    // The file node was pushed first, so the notes below go under it, after its three sector
    // lines.
    MapNode& file = v.nodes.front();
    if (m.walk.fileShorterThanUsed())
        file.children.push_back(leaf("Файл короче занятой области: секторов в файле - " +
                                     std::to_string(m.walk.fileSectors) + ", занято по заголовку - " +
                                     std::to_string(m.walk.lastUsedSector)));
    if (m.walk.end == sdmap::WalkEnd::ZeroLength)
        file.children.push_back(leaf("Блок " + std::to_string(m.blockCount()) + " имеет нулевую длину"));
    return v;
}

std::string_view stateWord(sdmap::BlockState s) {
    switch (s) {
        case sdmap::BlockState::Transferred: return "перенесён";
        case sdmap::BlockState::New: return "новый";
        case sdmap::BlockState::Unregistered: return "не зарегистрирован";
    }
    // Reached only for a value outside the three listed states.
    return "";
}

std::vector<std::string> mapText(const MapView& map) {
    std::vector<std::string> out;
    // A std::function lets the lambda call itself, which an auto lambda cannot do by name.
    std::function<void(const MapNode&, int)> add = [&](const MapNode& n, int depth) {
        // Two spaces per level: the file and block nodes at 0, their lines at 2, and the group
        // members at 4.
        std::string line(static_cast<std::size_t>(depth) * 2, ' ');
        line += n.text;
        // Block lines end with their state, for example "1 Данные с ТГ №... [новый]".
        if (n.isBlock) line += " [" + std::string(stateWord(n.state)) + "]";
        out.push_back(std::move(line));
        for (const auto& c : n.children) add(c, depth + 1);
    };
    for (const auto& n : map.nodes) add(n, 0);
    return out;
}

// ---------------------------------------------------------------- listing

namespace {

// Takes one 4-bit field of ranges. With 0x1234, shift 12 gives 1, shift 8 gives 2, shift 4 gives 3
// and shift 0 gives 4. Kind 1 goes with the Rh values and kind 0 with the t values.
std::string band(std::uint16_t ranges, int kind, int shift) {
    return sdmap::rangeText(kind, (ranges >> shift) & 0x0Fu);
}

}  // namespace

std::string measurementRow(std::uint32_t runningMinute, std::uint16_t ranges, const sdmap::Record& r, bool excel) {
    const sdmap::Measurement m = r.measurement();
    // The row is the date cell and a tab, then the four values each followed by its range in
    // parentheses, then the control flag.
    std::string s = dateTimeCell(min2date(runningMinute)) + "\t";
    addDataValue(m.rhExt, s);
    s += " (" + band(ranges, 1, 12) + ")";
    addDataValue(m.tExt, s);
    s += " (" + band(ranges, 0, 8) + ")";
    addDataValue(m.rhInt, s);
    s += " (" + band(ranges, 1, 4) + ")";
    addDataValue(m.tInt, s);
    s += " (" + band(ranges, 0, 0) + ")";
    s += r.control ? "\t     Да" : "\t     Нет";
    // Only the non-Excel form goes through reformat; the Excel form keeps its tabs exactly as
    // built.
    if (!excel) reformat(s);
    return s;
}

std::string rangesLine(std::uint16_t ranges, bool excel) {
    std::string s = "Диапазоны = " + hexUpper(ranges, 4) + ", \t\t(" + band(ranges, 1, 12) + ")\t(" +
                    band(ranges, 0, 8) + ")\t(" + band(ranges, 1, 4) + ")\t(" + band(ranges, 0, 0) + ")";
    if (!excel) reformat(s);
    return s;
}

sdmap::ListingResult listBlock(const th::RandomFile& f, std::uint32_t headerSector, const ListingOptions& opt,
                               const std::function<void(std::string&&)>& addLine) {
    // The header at headerSector gives the block length printed on the first line.
    const sdmap::BlockListing listing(f, headerSector);
    addLine("Начальный сектор блока - " + std::to_string(headerSector) + ", длина " +
            std::to_string(listing.header().blockLength) + " секторов");
    // A line holding one space separates the header line from the records.
    addLine(" ");
    // Only perSector and stop reach sdmap. The excel choice is applied here, when the rows are
    // formatted.
    sdmap::ListingOptions o;
    o.perSector = opt.perSector;
    o.stop = opt.stop;
    return listing.run(o, [&](const sdmap::ListingItem& item) {
        using Kind = sdmap::ListingItem::Kind;
        switch (item.kind) {
            case Kind::Measurement:
                addLine(measurementRow(item.minute, item.ranges, item.record, opt.excel));
                return;
            case Kind::Mark: {
                std::string line = item.record.kind == sdmap::RecordKind::RangeSetting ? "Установка диапазонов "
                                                                                        : "Метка времени ";
                // The code is the high nibble of the record's first byte: a first byte of 0x5A
                // prints as code 50.
                line += dateTimeCell(min2date(item.minute)) + ", код " + hexUpper(item.raw[0] & 0xF0u, 2);
                if (item.clockReset) line += " (сброс на дату изготовления)";
                addLine(std::move(line));
                // Each mark is followed by the ranges in force at its minute.
                addLine(rangesLine(item.ranges, opt.excel));
                return;
            }
            case Kind::Other: {
                std::string line = "Служебная запись  ";
                // Any other record is shown as its raw bytes in hexadecimal, each preceded by a
                // space.
                for (std::uint8_t b : item.raw) line += " " + hexUpper(b, 2);
                addLine(std::move(line));
                return;
            }
        }
    });
}

std::vector<std::string> listBlockLines(const th::RandomFile& f, std::uint32_t headerSector,
                                        const ListingOptions& opt) {
    std::vector<std::string> lines;
    // The lines are collected in the order listBlock produces them.
    listBlock(f, headerSector, opt, [&](std::string&& l) { lines.push_back(std::move(l)); });
    return lines;
}

void unMarkRecorded(th::RandomFile& dataFile, std::uint32_t headerSector) {
    // Writes false into the recorded flag of the block whose header is at headerSector, so
    // dataFile must be open for writing.
    sdmap::setDataBlockRecorded(dataFile, headerSector, false);
}

}  // namespace th::svc
