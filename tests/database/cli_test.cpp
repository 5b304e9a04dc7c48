// thtool transfer, loggers and logger on a copy of a card's data file.
#include <gtest/gtest.h>

#include <filesystem>

#include "database/thdfile.h"
#include "cardfixture.h"
#include "dbtest_util.h"
#include "sdmap/toolrun.h"

using namespace dbtest;

namespace {

using thtest::ToolRun;

// Puts --data and the folder before the subcommand, so each call works on the same database
// folder.
ToolRun thtool(const std::string& dataDir, std::vector<std::string> args) {
    args.insert(args.begin(), {"--data", dataDir});
    return thtest::runThtool(args);
}

}  // namespace

TEST(Thtool, TransferRegistersThenListsAndEditsTheLoggers) {
    TempDir dir;
    const std::string data = dir.file("Data");
    std::filesystem::create_directories(data);
    BlockSpec a;
    a.records = {mark(kSep1At10), meas(231), meas(232)};
    // The second block differs only in its number, 000009, and in having no external sensor, which
    // the logger listing below shows.
    BlockSpec b = a;
    b.digits = std::string("\0\0\0\0\0\x09", 6);
    b.externalSensor = false;
    writeAll(dir.file("TH_Data.bin"), buildCard({a, b}));

    // Without --register and without a terminal, unknown loggers are skipped.
    ToolRun skipped = thtool(data, {"transfer", dir.file("TH_Data.bin")});
    EXPECT_EQ(skipped.code, 0) << skipped.out;
    // Nothing was registered, so no file was created in Data.
    EXPECT_TRUE(std::filesystem::is_empty(data));

    // --register takes location, company and person, in the order the logger listing prints them.
    ToolRun r = thtool(data, {"transfer", dir.file("TH_Data.bin"), "--register", "Склад", "ООО Ромашка", "Иванов"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("ВСЕ БЛОКИ ЗАПИСАНЫ УСПЕШНО. Всего записано блоков: 2."), std::string::npos) << r.out;

    // A second transfer finds both blocks already recorded and writes nothing.
    ToolRun again = thtool(data, {"transfer", dir.file("TH_Data.bin")});
    EXPECT_EQ(again.code, 0);
    EXPECT_NE(again.out.find("Нет новых блоков для сохранения на ПК"), std::string::npos) << again.out;

    ToolRun list = thtool(data, {"loggers"});
    EXPECT_EQ(list.out, "TH________000009\nTH________001234\n");

    ToolRun card = thtool(data, {"logger", "TH________000009"});
    EXPECT_EQ(card.code, 0);
    EXPECT_EQ(card.out,
              "Номер ТермоГигрометра: TH________000009\n"
              "Месторасположение ТермоГигрометра: Склад\n"
              "Название организации: ООО Ромашка\n"
              "Ответственное лицо: Иванов\n"
              "Следущая поверка: 23.08.2021\n"
              "Датчики: Внутренний\n"
              "Данные с: 01.09.2019 по: 02.09.2019\n");

    // Only location and person change; the company line keeps its registered text.
    ToolRun edit = thtool(data, {"logger", "TH________001234", "--location", "Цех 3", "--person", "Петров"});
    EXPECT_EQ(edit.code, 0) << edit.out;
    const auto lines = th::db::decodeHeaderLines(readAll(data + "/TH________001234.THD"));
    EXPECT_EQ(lines[th::db::kLineLocation], "Цех 3");
    EXPECT_EQ(lines[th::db::kLineCompany], "ООО Ромашка");
    EXPECT_EQ(lines[th::db::kLinePerson], "Петров");

    // A logger name containing a path separator is refused with exit code 1.
    EXPECT_EQ(thtool(data, {"logger", "../x"}).code, 1);
    // A two-block card has no block 3, which gives code 1; --block together with --all gives code
    // 2.
    EXPECT_EQ(thtool(data, {"transfer", dir.file("TH_Data.bin"), "--block", "3"}).code, 1);
    EXPECT_EQ(thtool(data, {"transfer", dir.file("TH_Data.bin"), "--block", "1", "--all"}).code, 2);
}
