// The map and the record listing as texts: the tree of the map window and
// thtool map, and the lines of the listing.
#include "service/map.h"

#include <gtest/gtest.h>

#include <fstream>

#include "card/cardfile.h"
#include "common/timebase.h"
#include "sdmap/cardimage.h"
#include "sdmap/datafile.h"
#include "sdmap/memfile.h"
#include "sdmap/simulator.h"
#include "sdmap/valuetext.h"

using namespace th;
using namespace th::sdmap;
using namespace th::sdmap::testing;
using th::svc::listBlock;
using th::svc::listBlockLines;
using th::svc::ListingOptions;
using th::svc::MapInput;
using th::svc::MapView;
using th::svc::mapText;

namespace {

// Builds the map input shared by the map tests: a fixed host path for the title, a file range of
// 4096 sectors after kTestFileStart, a used count of 17 that the title node echoes, and the folder
// searched for database files. With the first sector shown as 64, the last is 64 + 4096 = 4160.
MapInput inputFor(const std::string& dataDir) {
    MapInput in;
    in.filePath = "E:\\TH_Data.bin";
    in.range.fileFirstSector = kTestFileStart;
    in.range.fileLastSector = kTestFileStart + 4096;
    in.usedSectors = 17;
    in.dataDir = dataDir;
    return in;
}

}  // namespace

TEST(Map, UsedCountZeroShowsOnlyTheFileNode) {
    const auto dir = testDir("map_zero");
    const std::string img = makeRawCard(dir, "card.img", 100);
    {
        // Blocks on the card are not shown while the used count is 0.
        auto b = emptyDataFile(100, 0);
        // A header at sector 1 describing a 10-sector block, which must still stay hidden.
        putBlockHeader(b, 1, 10);
        auto dev = card::openBlockDevice(img, true);
        // The buffer is written at the data file's first sector, byte kTestFileStart × 512, so its
        // sector 1 is where the walk would find block 1.
        dev->writeAt(static_cast<std::uint64_t>(kTestFileStart) * 512, b);
    }
    const MapView m = svc::showMap(*openCardDataFile(img, false).file, inputFor(dir.string()));
    // The title lines show the used count of 17 from the input, while the block walk follows the
    // file's count of 0, so no block node follows.
    ASSERT_EQ(m.nodes.size(), 1u);
    EXPECT_EQ(mapText(m), (std::vector<std::string>{
                              "Файл \"E:\\TH_Data.bin\"",
                              "  Начальный сектор файла - 64",
                              "  Последний сектор файла - 4160",
                              "  Занято секторов - 17",
                          }));
    // No block is read, so nothing new is reported.
    EXPECT_FALSE(m.newFound);
}

// Each block has one header sector, so the first takes 1 + 9 = 10 sectors starting at sector 1 and
// the second starts at 11 with 1 + 6 = 7 sectors, which puts the last used sector at 11 + 7 − 1 =
// 17.
TEST(Map, TwoBlocksOf10And7Sectors) {
    const auto dir = testDir("map_two");
    // 9 data sectors hold 765 records: a mark and 764 minutes; then a mark
    // and 450 minutes in 6 data sectors.
    const std::string img = simulatedCard(dir, {plainLogger(764 + 450, 10)});
    const CardDataFile df = openCardDataFile(img, false);
    const MapView m = svc::showMap(*df.file, inputFor(dir.string()));
    EXPECT_EQ(m.lastUsedSector, 17u);
    ASSERT_EQ(m.nodes.size(), 3u);
    EXPECT_EQ(m.nodes[1].text, "1 Данные с ТГ №TH________001234");
    // The data of a block node is its header sector, 1 and 11 here.
    EXPECT_EQ(m.nodes[1].data, 1u);
    EXPECT_EQ(m.nodes[2].text, "2 Данные с ТГ №TH________001234");
    EXPECT_EQ(m.nodes[2].data, 11u);
    EXPECT_EQ(m.blockList.size(), 2u);
    // The second block starts 764 minutes after the first mark, because the first block holds that
    // mark and 764 minutes.
    EXPECT_DOUBLE_EQ(m.blockList[1].tStart, min2date(kSep2019 + 764));
    // The production date is kept in the stored day/month/year form with slashes.
    EXPECT_EQ(m.blockList[0].thProdDate, "23/08/2019");

    // Takes the text after the last space of one child line of the second block node. Group 2 is
    // the logger and group 3 the internal sensor, and child 2 of each is its UID line.
    const auto uid = [&](std::size_t group, std::size_t child) {
        const std::string& t = m.nodes[2].children[group].children[child].text;
        return t.substr(t.rfind(' ') + 1);
    };
    EXPECT_EQ(uid(2, 2).size(), 24u);
    const auto text = mapText(m);
    // Skipping the 4 title lines and the 21 lines of the first block leaves exactly the 21 lines
    // of the second block.
    const std::vector<std::string> second(text.begin() + 4 + 21, text.end());
    // The start 22:44 is 764 minutes after the first mark at 10:00, and the last of its 451 points
    // (a mark and 450 minutes) falls 450 minutes later at 6:13, shown without a leading zero in
    // the hour.
    EXPECT_EQ(second, (std::vector<std::string>{
                          "2 Данные с ТГ №TH________001234 [не зарегистрирован]",
                          "  Время начала блока - 01.09.2019 22:44:00",
                          "  Время конца блока - 02.09.2019 6:13:00",
                          "  Термогигрометр",
                          "    Номер ТГ - TH________001234",
                          "    Следующая поверка - 23/08/2021",
                          "    UID ТГ - " + uid(2, 2),
                          "  Внутренний датчик",
                          "    Номер датчика - IS________001234",
                          "    Следующая поверка - 23/08/2021",
                          "    UID датчика - " + uid(3, 2),
                          "  Внешний датчик",
                          "    Номер датчика - __________000000",
                          "    Следующая поверка - 23/08/2021",
                          "    UID датчика - 000000000000000000000000",
                          "  Блок данных",
                          "    Всего точек данных - 451",
                          "    Длина данных в байтах - 2718",
                          "    Длина блока в секторах - 7",
                          "    Начальный сектор блока - 11",
                          "  Блок данных был записан на диск -      Нет",
                      }));
}

// Registration depends only on a <number>.THD file in the database folder: a block flagged as
// recorded but with no such file is shown as unregistered and counts as new.
TEST(Map, ALoggerIsRegisteredByItsFileInTheDatabaseFolder) {
    const auto dir = testDir("map_states");
    const std::string img = simulatedCard(dir, {plainLogger(100, 10)});
    CardDataFile df = openCardDataFile(img, true);
    setDataBlockRecorded(*df.file, 1, true);
    const std::string data = (dir / "Data").string();
    std::filesystem::create_directories(data);

    // Transferred, but the logger has no database file.
    MapView m = svc::showMap(*df.file, inputFor(data));
    EXPECT_EQ(m.nodes[1].state, BlockState::Unregistered);
    EXPECT_TRUE(m.newFound);

    // The file holds a single byte; its presence alone makes the logger registered.
    std::ofstream(data + "/TH________001234.THD") << "x";
    m = svc::showMap(*df.file, inputFor(data));
    EXPECT_EQ(m.nodes[1].state, BlockState::Transferred);
    EXPECT_FALSE(m.newFound);
    // The last child of a block node reports the card's recorded flag for that block.
    EXPECT_EQ(m.nodes[1].children.back().text, "Блок данных был записан на диск -      Да");
    EXPECT_EQ(mapText(m)[4], "1 Данные с ТГ №TH________001234 [перенесён]");
}

// The map looked for dataDir/<number>.THD without checking the number: a
// number with "../" named a file outside the database folder.
TEST(Map, ALoggerNumberOutsideTheFolderIsNeverRegistered) {
    const auto dir = testDir("map_escape");
    auto b = emptyDataFile(4, 2);
    putBlockHeader(b, 1, 2);
    // The three bytes overwrite the start of the logger number in the header sector, at byte 16 of
    // sector 1.
    b[512 + 16] = '.';
    b[512 + 17] = '.';
    b[512 + 18] = '/';
    MemoryFile f(std::move(b));
    const std::string data = (dir / "Data").string();
    std::filesystem::create_directories(data);
    // Bait file one folder above Data, where a lookup that followed the "../" would find it; the
    // block must stay unregistered.
    std::ofstream((dir / "_______123456.THD").string()) << "x";  // Data/../_______123456.THD
    const MapView m = svc::showMap(f, inputFor(data));
    ASSERT_EQ(m.nodes.size(), 2u);
    EXPECT_EQ(m.nodes[1].text, "1 Данные с ТГ №../_______123456");
    EXPECT_EQ(m.nodes[1].state, BlockState::Unregistered);
}

// The header claims 12 used sectors while the file has 6: the two blocks read before the end are
// kept and the title node gains a note with both counts.
TEST(Map, ShortFileSaysSoAndKeepsTheBlocksRead) {
    const auto f = card::openHostFile(std::string(TH_DATA_DIR) + "/sdmap/short-file.bin", false);
    const MapView m = svc::showMap(*f, inputFor(""));
    EXPECT_EQ(m.blockList.size(), 2u);
    EXPECT_EQ(m.nodes[0].children.back().text,
              "Файл короче занятой области: секторов в файле - 6, занято по заголовку - 12");
    // The listing of the cut block ends at the file end.
    EXPECT_EQ(listBlockLines(*f, 4), (std::vector<std::string>{"Начальный сектор блока - 4, длина 10 секторов", " "}));
}

TEST(Map, AZeroLengthBlockEndsTheMapAndSaysSo) {
    const auto f = card::openHostFile(std::string(TH_DATA_DIR) + "/sdmap/zero-length-block.bin", false);
    // The walk stops at the zero-length block, so only one block node follows the title, and the
    // title node's last child names block 1.
    const MapView m = svc::showMap(*f, inputFor(""));
    ASSERT_EQ(m.nodes.size(), 2u);
    EXPECT_EQ(m.nodes[1].text, "1 Данные с ТГ №TH________123456");
    EXPECT_EQ(m.nodes[0].children.back().text, "Блок 1 имеет нулевую длину");
}

// ---------------------------------------------------------------- listing

TEST(Listing, FirstLinesTabStopsAndExcel) {
    const auto dir = testDir("list_first");
    SimOptions o = plainLogger(5, 10);
    o.externalSensor = true;
    // The control-on event is at index 2, so the third measurement row is the one that ends in
    // "Да".
    o.events = {{SimEvent::Kind::ControlOn, 2, 0, 0, {}}};
    const std::string img = simulatedCard(dir, {o});
    const CardDataFile df = openCardDataFile(img, false);
    const Measurement v0 = simulatedValues(o, kSep2019);

    svc::ListingOptions excel;
    excel.excel = true;
    const auto tabs = listBlockLines(*df.file, 1, excel);
    // Two lines for the block, two for the mark and its ranges, and one row for each of the 5
    // measurements.
    ASSERT_EQ(tabs.size(), 2u + 2u + 5u);
    EXPECT_EQ(tabs[0], "Начальный сектор блока - 1, длина 2 секторов");
    EXPECT_EQ(tabs[1], " ");
    EXPECT_EQ(tabs[2], "Метка времени 01.09.2019 10:00  , код 20");
    EXPECT_EQ(tabs[3], "Диапазоны = 8164, \t\t(60-75)\t( 2-8 )\t(40-60)\t(15-25)");
    const auto t = [](int v) { std::string s; addDataValue(v, s); return s; };
    EXPECT_EQ(tabs[4], "01.09.2019 10:00  \t" + t(v0.rhExt) + " (60-75)" + t(v0.tExt) + " ( 2-8 )" +
                           t(v0.rhInt) + " (40-60)" + t(v0.tInt) + " (15-25)\t     Нет");
    // Row 6 is the third measurement, index 2, where the control event switched on.
    EXPECT_EQ(tabs[6].substr(tabs[6].size() - 10), "\t     Да");

    // Without the Excel option the tabs are expanded to spaces, so the same cells line up as
    // columns.
    const auto plain = listBlockLines(*df.file, 1);
    EXPECT_EQ(plain[3], "Диапазоны = 8164,     (60-75)         ( 2-8 )         (40-60)          (15-25)");
    // Columns start at the tab stops 23, 39, 55, 72 and 87.
    const std::string& row = plain[4];
    EXPECT_EQ(row.find('\t'), std::string::npos);
    EXPECT_EQ(row.substr(0, 22), "01.09.2019 10:00      ");
    std::string expect = "01.09.2019 10:00  \t" + t(v0.rhExt) + " (60-75)" + t(v0.tExt) + " ( 2-8 )" +
                         t(v0.rhInt) + " (40-60)" + t(v0.tInt) + " (15-25)\t     Нет";
    // Expanding the tab form of the row must give exactly the plain row, so both forms hold the
    // same cells.
    reformat(expect);
    EXPECT_EQ(row, expect);
    EXPECT_EQ(row.substr(22, 4), tenthsText(v0.rhExt).substr(0, 4));
    EXPECT_EQ(row.substr(86), "     Нет");
}

TEST(Listing, MarksThatMoveOrSilenceTheRunningMinute) {
    // One block: a mark at 10:00 and 20 measurements. Patches make the
    // cases: index 1 of the data sector is the first measurement.
    struct Case {
        const char* what;
        std::size_t record;
        std::uint64_t value;
        // Compared as prefixes, since the rest of a row holds simulated values.
        std::vector<std::string> expectedStarts;  // starts of lines 2, 3, 4
        // The total includes the two block lines, and two more for a mark with its ranges line.
        std::size_t lines;
    };
    // A mark of day 12801, as the first case text names it; the second mark is at minute 100,
    // which the listing shows as 01.01.2015 01:40.
    const std::uint64_t dayTooLate = encodeMark(RecordKind::TimeMark, 12801u * 1440u, 0x0064, false);
    const std::uint64_t early = encodeMark(RecordKind::TimeMark, 100, 0x0064, false);
    const std::uint64_t cold = encodeMeasurement({500, 0x7CE - 0x800, 0, 0}, false);
    const Case cases[] = {
        {"measurements before the first mark start at minute 42005", 0, 0,
         {"30.01.2015 04:05", "30.01.2015 04:06", "30.01.2015 04:07"}, 2 + 20},
        {"a mark of day 12801 gives no line and keeps the minute", 5, dayTooLate,
         {"Метка времени 01.09.2019 10:00", "Диапазоны = 0064", "01.09.2019 10:00"}, 2 + 2 + 19},
        {"a mark below minute 42005 silences the rest", 5, early,
         {"Метка времени 01.09.2019 10:00", "Диапазоны = 0064", "01.09.2019 10:00"}, 2 + 2 + 4 + 2},
        {"a service record shows its bytes", 3, 0x6A0102030405ull,
         {"Метка времени 01.09.2019 10:00", "Диапазоны = 0064", "01.09.2019 10:00"}, 2 + 2 + 19 + 1},
        {"temperature field 0x7CE is -5.0", 1, cold,
         {"Метка времени 01.09.2019 10:00", "Диапазоны = 0064", "01.09.2019 10:00"}, 2 + 2 + 20},
    };
    for (const auto& c : cases) {
        const MemoryFile f = markAndMeasurements(c.record, c.value);
        const auto lines = listBlockLines(f, 1);
        EXPECT_EQ(lines.size(), c.lines) << c.what;
        // The bound on 2 + i keeps a short listing from being indexed past its end, and rfind(x,
        // 0) == 0 tests for a prefix.
        for (std::size_t i = 0; i < c.expectedStarts.size() && 2 + i < lines.size(); ++i)
            EXPECT_EQ(lines[2 + i].rfind(c.expectedStarts[i], 0), 0u) << c.what << ": " << lines[2 + i];
        if (c.value == 0x6A0102030405ull) {
            EXPECT_EQ(lines[6], "Служебная запись   6A 01 02 03 04 05") << c.what;
        }
        if (c.value == cold) {
            EXPECT_NE(lines[4].find("-5.0 (15-25)"), std::string::npos) << lines[4];
        }
        if (c.value == early) {
            EXPECT_EQ(lines[8].rfind("Метка времени 01.01.2015 01:40", 0), 0u) << lines[8];
        }
        if (c.value == dayTooLate) {
            EXPECT_EQ(lines[7].rfind("01.09.2019 10:03", 0), 0u) << lines[7];
        }
    }
}

TEST(Listing, AClockResetMarkIsLabelled) {
    // Produced 2018-06-15 (the year byte 1A is no packed decimal: the listing
    // reads 2018): a mark at noon of that day is the clock reset, one a
    // minute later is not.
    const std::uint32_t noon = date2min(encodeDate(2018, 6, 15)) + 720;
    // Both minutes give two block lines, the mark and its ranges line; only the mark at exactly
    // noon gets the reset label.
    for (std::uint32_t minute : {noon, noon + 1}) {
        const MemoryFile f = productionAndMark({0x20, 0x1A, 0x06, 0x15}, minute);
        const auto lines = listBlockLines(f, 1);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[2], "Метка времени " + dateTimeCell(min2date(minute)) + ", код 20" +
                                (minute == noon ? " (сброс на дату изготовления)" : ""));
        // No limit record precedes the mark, so every range is zero.
        EXPECT_EQ(lines[3], "Диапазоны = 0000,     ( 0-0 )         ( 0-0 )         ( 0-0 )          ( 0-0 )");
    }
}
