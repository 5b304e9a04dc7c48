// The logger list and card as the windows and thtool show them.
#include "service/logger.h"

#include <gtest/gtest.h>

#include "common/timebase.h"
#include "database/dbtest_util.h"
#include "database/thdfile.h"
#include "sdmap/records.h"

using namespace th;
using dbtest::TempDir;

// The expected texts keep the space between the two sensor names even when the internal one is
// absent, so only the external-only case starts with a blank and the no-sensor case is empty.
TEST(LoggerCard, SensorTexts) {
    struct Case {
        bool internal, external;
        const char* text;
    };
    const Case cases[] = {
        {true, true, "Внутренний Внешний"},
        {false, true, " Внешний"},
        {true, false, "Внутренний"},
        {false, false, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(svc::sensorListText(c.internal, c.external), c.text);
}

TEST(LoggerCard, TheCardOfARegisteredLogger) {
    TempDir dir;
    auto block = dbtest::sampleIdentity();
    // With the external sensor number set to the absent marker, the card lists only the internal
    // sensor.
    block.osNumberString = std::string(sdmap::kAbsentNumber);
    block.osProdDate = "00/00/0000";
    db::createDBFile(dir.path(), block, dbtest::sampleTexts());
    const std::string path = db::dbFilePath(dir.path(), "TH________001234");
    const svc::LoggerCardView v = svc::displayTHData(path, today() - 7);
    EXPECT_EQ(v.sensors, "Внутренний");
    EXPECT_EQ(v.dataFrom, "01.09.2019");
    EXPECT_EQ(v.dataTo, "02.09.2019");
    // The view is turned into seven labelled lines in a fixed order, with the logger number passed
    // in separately for the first line.
    EXPECT_EQ(svc::loggerCardLines("TH________001234", v),
              (std::vector<std::string>{
                  "Номер ТермоГигрометра: TH________001234",
                  "Месторасположение ТермоГигрометра: Склад №2",
                  "Название организации: ООО Ромашка",
                  "Ответственное лицо: Иванов И.И.",
                  "Следущая поверка: 23.08.2021",
                  "Датчики: Внутренний",
                  "Данные с: 01.09.2019 по: 02.09.2019",
              }));
    // The list is built from the database folder, so the one file just created is the only logger
    // it names.
    EXPECT_EQ(svc::buildTHList(dir.path()), std::vector<std::string>{"TH________001234"});
}

TEST(LoggerCard, StoreModificationsAsksFirst) {
    TempDir dir;
    db::createDBFile(dir.path(), dbtest::sampleIdentity(), dbtest::sampleTexts());
    const std::string path = db::dbFilePath(dir.path(), "TH________001234");
    const auto before = dbtest::readAll(path);
    ScriptedDialogs dialogs;
    // Answers are used in order: the first call is refused and must leave the file byte for byte
    // as it was, and the second is accepted.
    dialogs.answers = {false, true};
    EXPECT_FALSE(svc::storeModifications(path, "Цех", "ООО", "Петров", dialogs));
    EXPECT_EQ(dbtest::readAll(path), before);
    EXPECT_TRUE(svc::storeModifications(path, "Цех", "ООО", "Петров", dialogs));
    // Each call shows one Yes/No question, so the two calls leave exactly two boxes, both with the
    // same text.
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].kind, ScriptedDialogs::Kind::YesNo);
    EXPECT_EQ(dialogs.boxes[0].text, "Вы действительно хотите изменить данные по этому ТермоГигрометру");
    // Only location and person are checked after the accepted write, read back from the header
    // lines of the file.
    const auto lines = db::decodeHeaderLines(dbtest::readAll(path));
    EXPECT_EQ(lines[db::kLineLocation], "Цех");
    EXPECT_EQ(lines[db::kLinePerson], "Петров");
}
