// The card selection and the fill level of the data file.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "cardflow.h"

using namespace cardflow;

// Each case starts from a fresh formatted 24 MiB image, damages it in its own way, resets the
// dialogs and selects the card with a fresh Memo2. Selection counts as answered only when the
// medium can be read. Only answered selections start Memo2 with the chosen row.
TEST(CardSelection, OutcomesOfTheCardsStates) {
    struct Case {
        const char* what;
        std::function<void(Card&)> prepare;
        bool answered, initialised;
        const char* line;
    };
    auto initialised = [](Card& c) { ASSERT_EQ(c.initialise(0), CardInitialiser::Outcome::Done); };
    const Case cases[] = {
        {"sector 32 zero", [](Card&) {}, true, false, "SD карта не инициализирована"},
        {"initialised", initialised, true, true, "Занято секторов - 0"},
        {"data file deleted",
         [&](Card& c) {
             initialised(c);
             openCardFileSystem(c.medium, true)->remove("TH_Data.bin");
         },
         true, false, "SD карта не инициализирована"},
        {"signature damaged",
         [&](Card& c) {
             initialised(c);
             auto ps = decodeParamSector(readSector(c.img, kParamSector));
             writeSector(c.img, ps.fileFirstSector, Sector{});
         },
         true, false, "SD карта не инициализирована"},
        {"markers on a card that is not exFAT",
         [](Card& c) {
             writeSector(c.img, 0, Sector{});
             writeSector(c.img, kParamSector, encodeParamSector(5000, 7048));
         },
         true, false, "не отформатирован в exFAT"},
        {"medium gone", [](Card& c) { fs::remove(c.img); }, false, false, "> ошибка доступа"},
        {"medium smaller than 33 sectors", [](Card& c) { fs::resize_file(c.img, 32 * 512); }, false, false,
         "слишком мал"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Card card(24 * kMiB, true);
        c.prepare(card);
        card.dialogs = {};
        LinesLog memo2;
        CardSelection sel = selectCard(card.medium, card.dialogs, memo2);
        EXPECT_EQ(sel.answered, c.answered);
        EXPECT_EQ(sel.initialised, c.initialised);
        EXPECT_TRUE(contains(memo2.lines, c.line)) << ::testing::PrintToString(memo2.lines);
        if (c.answered) {
            EXPECT_EQ(memo2.lines.front(), "Выбрано <" + rowText(card.medium) + ">");
        }
    }
}

// The image is made read-only through a read-only bind mount when running as root, or through the
// owner_read permission otherwise. Root bypasses permission bits, so without a bind there is no
// way to do it and the test is skipped. Selection must report read-only, and clearing and
// initialising must change no byte.
TEST(CardSelection, ReadOnlyImageIsShownButNeverWritten) {
    Card card(24 * kMiB, true);
    ASSERT_EQ(card.initialise(0), CardInitialiser::Outcome::Done);
    // Read-only the way that holds for root too: a read-only bind mount.
    const std::string ro = card.dir.file("ro");
    fs::create_directory(ro);
    bool bound = false;
    if (geteuid() == 0 && ::mount(card.dir.path().c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) == 0) {
        // A bind mount only becomes read-only through a second remount with MS_RDONLY. If that
        // fails, the plain bind is detached again.
        bound = ::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        if (!bound) ::umount2(ro.c_str(), MNT_DETACH);
    }
    std::string img = card.img;
    if (bound) img = ro + "/card.img";
    else if (geteuid() != 0) fs::permissions(card.img, fs::perms::owner_read);
    else GTEST_SKIP() << "no way to make the image read-only here";
    // The guard detaches the bind when the test leaves its scope, including through a failed
    // ASSERT.
    struct Unbind {
        std::string p;
        bool on;
        ~Unbind() {
            if (on) ::umount2(p.c_str(), MNT_DETACH);
        }
    } unbind{ro, bound};
    const std::string before = fileBytes(img);
    Medium m = resolveCard(img, "");

    ScriptedDialogs dialogs;
    dialogs.defaultAnswer = true;
    LinesLog memo1, memo2;
    CardSelection sel = selectCard(m, dialogs, memo2);
    EXPECT_TRUE(sel.answered && sel.initialised);
    EXPECT_FALSE(sel.writable);
    EXPECT_TRUE(contains(memo2.lines, "только для чтения"));

    CardInitialiser init(dialogs, memo2, memo1);
    init.workDir = card.dir.path().string();
    EXPECT_FALSE(init.clear(m));
    EXPECT_NE(init.initialise(m, 50), CardInitialiser::Outcome::Done);
    EXPECT_EQ(fileBytes(img), before);
}

TEST(CardSelection, DeviceThatCannotBeOpenedGivesTheBoxAndTheReason) {
    struct Case {
        const char* what;
        int err;
        std::vector<std::string> lines;
    };
    // The opener passed to openSD throws a system error with the case's errno. openSD must return
    // no device, show one access box and write the reason lines to Memo2. Only EACCES adds the
    // access advice.
    const card::Medium m{'E', "/dev/sdz1", {}, 1 << 30, false, 2};
    const Case cases[] = {
        {"permissions", EACCES, {"Отказано в доступе: /dev/sdz1", accessAdvice(m)}},
        {"gone", ENOENT, {"Нет такого файла или каталога: /dev/sdz1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDialogs dialogs;
        LinesLog memo2;
        const int err = c.err;
        auto dev = openSD(m, dialogs, memo2, [err](const std::string& path, bool) -> std::unique_ptr<BlockDevice> {
            throw systemError(err, path);
        });
        EXPECT_FALSE(dev);
        EXPECT_EQ(dialogs.errors(), std::vector<std::string>{"Ошибка доступа к устройству"});
        EXPECT_EQ(memo2.lines, c.lines);
    }
    // The advice differs by kind of medium: a device points to the disk group, and an image points
    // to chmod u+rw.
    EXPECT_NE(accessAdvice(m).find("группе disk"), std::string::npos);
    card::Medium image = m;
    image.isImage = true;
    EXPECT_NE(accessAdvice(image).find("chmod u+rw"), std::string::npos);
}

// For a range starting at sector 4128, the first data sector shown is 4129. A last recorded sector
// of 4129 gives the empty-block line, while 5000 gives the last-recorded-sector line.
TEST(FillLevel, DisplayParamsLines) {
    FileParams p;
    p.range = {true, 4128, 24608};
    p.lastRecordedSector = 4129;
    EXPECT_EQ(displayParams(p), (std::vector<std::string>{"Информация о SD", "Первый сектор данных    - 4129",
                                                           "Последний сектор данных     - 24608",
                                                           "Блок данных пуст", " "}));
    p.lastRecordedSector = 5000;
    EXPECT_EQ(displayParams(p)[3], "Последний записанный сектор - 5000");
}
