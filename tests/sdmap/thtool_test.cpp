// thtool simulate / map / list-block on a raw card image.
#include <gtest/gtest.h>

#include <filesystem>

#include "cardimage.h"
#include "toolrun.h"

using namespace th::sdmap::testing;

namespace {

using thtest::ToolRun;

// Runs thtool with args as one shell line; the collected output mixes stdout and stderr.
ToolRun thtool(const std::string& args) { return thtest::runThtoolLine(args); }

}  // namespace

TEST(Thtool, SimulateThenMapAndListBlock) {
    // The test needs the built binary and is skipped without it.
    if (!std::filesystem::exists(std::string(TH_BINARY_DIR) + "/cli/thtool")) GTEST_SKIP() << "thtool not built";
    const auto dir = testDir("thtool");
    const std::string img = makeRawCard(dir, "card.img", 2048);
    // Paths are wrapped in single quotes so the shell keeps each one whole.
    const std::string g = "--cards '" + dir.string() + "' --data '" + dir.string() + "' ";
    const std::string card = "'" + img + "'";

    // 200 minutes in 2-sector blocks with a 20-minute gap at minute 100, an external sensor and
    // temperature limits where x leaves one threshold unset.
    ToolRun r = thtool(g + "simulate " + card +
                   " --number TH000042 --start '01.09.2019 10:00' --minutes 200 --block-sectors 2"
                   " --mark-every 0 --external --tlimits 0:15,25,x,8 --gap 100:20");
    ASSERT_EQ(r.code, 0) << r.out;

    r = thtool(g + "map " + card);
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\n1 Данные с ТГ №TH________000042 [не зарегистрирован]\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n    Номер датчика - OS________000042\n"), std::string::npos);
    EXPECT_NE(r.out.find("\n3 Данные с ТГ №"), std::string::npos);  // 85-record blocks and the gap

    r = thtool(g + "list-block " + card + " 1 --excel");
    ASSERT_EQ(r.code, 0) << r.out;
    // rfind from position 0 checks that the output begins with this text: the block header, the
    // opening mark with its ranges, and the --tlimits values 15, 25, x and 8 as the bytes 0F 19 92
    // 08.
    EXPECT_EQ(r.out.rfind("Начальный сектор блока - 1, длина 2 секторов\n \nМетка времени 01.09.2019 10:00  , код 20\n"
                          "Диапазоны = 8164, \t\t(60-75)\t( 2-8 )\t(40-60)\t(15-25)\n"
                          "Служебная запись   40 00 0F 19 92 08\n01.09.2019 10:00  \t\t",
                          0),
              0u)
        << r.out;

    // A damaged copy of a data file: the map says where the walk ended.
    r = thtool(g + "map '" + std::string(TH_DATA_DIR) + "/sdmap/zero-length-block.bin'");
    ASSERT_EQ(r.code, 0) << r.out;
    // A zero-length block still lets map finish with exit code 0, naming the block where the walk
    // ended.
    EXPECT_NE(r.out.find("\n  Блок 1 имеет нулевую длину\n"), std::string::npos) << r.out;
    r = thtool(g + "map '" + std::string(TH_DATA_DIR) + "/sdmap/half-sector.bin'");
    EXPECT_EQ(r.code, 1);
    // A file of half a sector is too short for the data-file header, so map fails with exit code
    // 1.
    EXPECT_EQ(r.out, "Ошибка: SD карта не инициализирована\n");

    struct Bad { std::string args; int code; };
    // Sector 0 and malformed options give exit code 2; sector 99 and a missing image give 1.
    const Bad bad[] = {
        {g + "list-block " + card + " 0", 2},
        {g + "list-block " + card + " 99", 1},
        {g + "simulate " + card + " --tlimits 5", 2},
        {g + "simulate " + card + " --number 12", 2},
        {g + "map '" + (dir / "missing.img").string() + "'", 1},
    };
    for (const auto& b : bad) EXPECT_EQ(thtool(b.args).code, b.code) << b.args;
}
