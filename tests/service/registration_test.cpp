// Registration of a new logger: "Принять" and the creation of its file.
#include "service/registration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/error.h"
#include "common/timebase.h"
#include "database/dbtest_util.h"

using namespace th;
using dbtest::TempDir;

// Only the case with all three texts passes. Any empty text gives one error box and no header,
// while an accepted case shows no box and returns exactly what buildRegistrationHeader builds.
TEST(AcceptRegistration, AllThreeTextsOrTheErrorBox) {
    const db::BlockIdentity block = dbtest::sampleIdentity();
    struct Case {
        db::RegistrationTexts texts;
        bool accepted;
    };
    const Case cases[] = {
        {{"Склад", "", ""}, false},
        {{"", "ООО", "Иванов"}, false},
        {{"Склад", "ООО", ""}, false},
        {{"Склад", "ООО", "Иванов"}, true},
    };
    for (const auto& c : cases) {
        ScriptedDialogs dialogs;
        const auto header = svc::acceptRegistration(block, c.texts, dialogs);
        // Location and company are streamed to tell the failing case.
        EXPECT_EQ(header.has_value(), c.accepted) << c.texts.location << "|" << c.texts.company;
        if (c.accepted) {
            EXPECT_TRUE(dialogs.boxes.empty());
            EXPECT_EQ(*header, db::buildRegistrationHeader(block, c.texts));
        } else {
            EXPECT_EQ(dialogs.errors(), std::vector<std::string>{"Все поля должны быть заполнены"});
        }
    }
}

TEST(AcceptRegistration, ABlockDateThatIsNoDateLineIsRefused) {
    db::BlockIdentity block = dbtest::sampleIdentity();
    block.tEnd = encodeDate(9999, 12, 31) + 400;  // a five-digit year
    ScriptedDialogs dialogs;
    EXPECT_FALSE(svc::acceptRegistration(block, dbtest::sampleTexts(), dialogs));
    // The error shows the same date through shortDateText, so the refusal names the block date
    // that broke the range.
    EXPECT_EQ(dialogs.errors(),
              std::vector<std::string>{"Дата вне допустимого диапазона: " + shortDateText(block.tEnd)});
}

TEST(CreateDBFile, RunsTheDialogAndCreatesTheFileOnlyWhenAccepted) {
    TempDir dir;
    const db::BlockIdentity block = dbtest::sampleIdentity();
    const std::string path = dir.file("TH________001234.THD");
    ScriptedDialogs dialogs;
    std::vector<std::string> asked;
    std::optional<db::RegistrationTexts> answer;
    // The dialog records each logger number it is asked about and returns the current answer;
    // nullopt stands for a cancelled dialog.
    const svc::RegistrationDialog dialog = [&](const db::BlockIdentity& b) {
        asked.push_back(b.thNumberString);
        return answer;
    };

    // Cancelled, or texts missing: nothing is created.
    EXPECT_FALSE(svc::createDBFile(dir.path(), block, dialog, dialogs));
    answer = db::RegistrationTexts{"Склад", "", "Иванов"};
    EXPECT_FALSE(svc::createDBFile(dir.path(), block, dialog, dialogs));
    EXPECT_EQ(dialogs.errors(), std::vector<std::string>{"Все поля должны быть заполнены"});
    EXPECT_FALSE(std::filesystem::exists(path));

    answer = dbtest::sampleTexts();
    EXPECT_TRUE(svc::createDBFile(dir.path(), block, dialog, dialogs));
    // The new file holds only the 512-byte header.
    EXPECT_EQ(dbtest::readAll(path).size(), 512u);
    // Each of the three calls ran the dialog once for the same logger.
    EXPECT_EQ(asked, std::vector<std::string>(3, "TH________001234"));

    // A second registration of the same logger never replaces its file.
    try {
        // The file now exists, so the call throws file.exists instead of returning false.
        svc::createDBFile(dir.path(), block, dialog, dialogs);
        FAIL() << "created again";
    } catch (const Error& e) {
        EXPECT_EQ(e.key(), "file.exists");
    }
}

TEST(RegisterQuestion, Text) {
    // The question embeds the logger number in a fixed sentence.
    EXPECT_EQ(svc::registerQuestion("TH________001234"),
              "Термогигрометр TH________001234 в базе данных отсутствует. Зарегистрировать его?");
}
