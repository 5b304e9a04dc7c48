// The card initialisation and marking on sparse card images, with the real
// format program and the file system checker, and on devices that fail on
// purpose.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "card/exfat.h"
#include "cardflow.h"

using namespace cardflow;

// For percent 0 and 50, a sparse image is formatted and given a data file. The expected size is
// worked out from the free space after formatting. Percent 0 always means one 1 MiB chunk.
// Otherwise chunks = free bytes × percent / (100 MiB), rounded down. For example, 20 MiB free at
// 50% gives 10 chunks, a 10 MiB file, and recordedBlocks of 10.
TEST(CardInit, FormatsCreatesTheDataFileAndWritesSector32) {
    for (int percent : {0, 50}) {
        SCOPED_TRACE(percent);
        Card card;
        ASSERT_EQ(card.initialise(percent), CardInitialiser::Outcome::Done);
        EXPECT_TRUE(card.dialogs.errors().empty());
        std::string report;
        EXPECT_TRUE(cardtest::fsckClean(card.img, &report)) << report;

        auto vol = ExfatVolume::mount(openBlockDevice(card.img, false));
        auto info = vol->find("TH_Data.bin");
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->noFatChain);
        // Adding the file's own length back to the free bytes gives the free space the flow saw
        // before it created the file.
        const std::uint64_t freeAfterFormat = vol->freeBytes() + info->dataLength;
        const std::uint64_t chunks = percent == 0 ? 1 : freeAfterFormat * percent / (100 * kMiB);
        EXPECT_EQ(info->dataLength, chunks * kMiB);
        EXPECT_EQ(card.recordedBlocks, chunks);

        // The file's first sector is the byte offset of its first cluster divided by the sector
        // size.
        const std::uint64_t start = vol->clusterPos(info->firstCluster) / kSectorSize;
        FileRange ps = decodeParamSector(readSector(card.img, kParamSector));
        EXPECT_TRUE(ps.markersPresent);
        EXPECT_EQ(ps.fileFirstSector, start);
        // Each 1 MiB chunk adds 2048 to the last sector, so one chunk starting at sector S gives S
        // + 2048.
        EXPECT_EQ(ps.fileLastSector, start + 2048 * chunks);
        EXPECT_TRUE(hasFileSignature(readSector(card.img, start)));
        // A signed header followed by a zeroed sector is what makes the display report an empty
        // data block further down.
        EXPECT_EQ(readSector(card.img, start + 1), Sector{});

        EXPECT_EQ(card.memo1.lines.back(), "Выполнено 100%, Создание файла завершено");
        EXPECT_TRUE(contains(card.memo1.lines, "Форматирование завершено"));
        EXPECT_TRUE(contains(card.memo1.lines, "Создание файла, " + std::to_string(percent) + "% свободного места"));
        EXPECT_TRUE(contains(card.memo2.lines, std::string(1, card.medium.letter) + ":/TH_Data.bin\" создан"));
        EXPECT_TRUE(contains(card.memo2.lines, "Первый и последний сектора файла \"Data.bin\" - " +
                                                   std::to_string(start) + "..." +
                                                   std::to_string(start + 2048 * chunks)));
        // The OK file in the card's directory must hold exactly the two letters and a CR LF line
        // end.
        EXPECT_TRUE(fs::exists(card.dir.file("OK.txt")));
        EXPECT_EQ(fileBytes(card.dir.file("OK.txt")), "OK\r\n");

        // Selecting the freshly initialised card has to see it both as initialised and as
        // writable.
        CardSelection sel = card.select();
        EXPECT_TRUE(sel.initialised && sel.writable);
        EXPECT_EQ(displayParams(card::readFileParams(*openBlockDevice(card.img, false)))[3], "Блок данных пуст");
    }
}

// The second run at 0% must rewrite sector 32 for its own one-chunk file, a span of 2048 sectors.
// It must not keep the range of the earlier 60% file.
TEST(CardInit, SecondInitialisationDescribesOnlyTheNewFile) {
    Card card;
    ASSERT_EQ(card.initialise(60), CardInitialiser::Outcome::Done);
    ASSERT_EQ(card.initialise(0), CardInitialiser::Outcome::Done);
    FileRange ps = decodeParamSector(readSector(card.img, kParamSector));
    EXPECT_EQ(ps.fileLastSector - ps.fileFirstSector, 2048u);
    EXPECT_TRUE(cardtest::fsckClean(card.img));
}

TEST(CardInit, FormatProgramIsFoundOutsideAUsersPath) {
    // A user's PATH usually lacks /usr/sbin, where mkfs.exfat lives.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The narrowed PATH leaves out the system directories, so initialise has to find the format
    // program by some other means than PATH lookup.
    setenv("PATH", "/usr/bin:/bin", 1);
    Card card;
    auto outcome = card.initialise(0);
    // PATH is restored straight after the call, before any expectation, so later tests run with
    // the original value.
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(outcome, CardInitialiser::Outcome::Done);
    EXPECT_TRUE(card.dialogs.errors().empty());
}

// The progress callback sets abortFlag on its third call. Initialise then stops with Aborted after
// four chunks, and leaves a 4 MiB file on a formatted volume. Sector 32 stays all zero, so
// selection reports the card as not initialised.
TEST(CardInit, StopLeavesThePartialFileAndAnUninitialisedCard) {
    Card card;
    card.dialogs.answers = {true};
    int calls = 0;
    // The callback is built before the initialiser exists, so it reaches the initialiser through
    // this pointer, captured by reference.
    CardInitialiser* running = nullptr;
    auto init = card.initialiser([&] {
        if (++calls == 3) running->abortFlag = true;
    });
    // This must be set before initialise runs, because the callback dereferences it.
    running = &init;
    ASSERT_EQ(init.initialise(card.medium, 80), CardInitialiser::Outcome::Aborted);
    EXPECT_EQ(card.memo1.lines.back(), "Прервано");
    EXPECT_EQ(init.recordedBlocks, 4u);
    EXPECT_EQ(readSector(card.img, kParamSector), Sector{});
    EXPECT_TRUE(cardtest::fsckClean(card.img));
    EXPECT_EQ(openCardFile(card.medium, "TH_Data.bin", false)->size(), 4 * kMiB);

    CardSelection sel = card.select();
    EXPECT_TRUE(sel.answered);
    EXPECT_FALSE(sel.initialised);
    EXPECT_EQ(card.dialogs.errors().back(), "SD карта не инициализирована");
}

// The formatter is replaced by a lambda that records the OK file's contents, writes a scripted log
// and returns exit code 1. Memo1 should then show the log from its third line on, followed by a
// blank line and the error line with the code.
TEST(CardInit, FormatProgramFailureShowsItsLogAndCode) {
    struct Case {
        const char* what;
        std::string log;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"log from its third line", "line 1\nline 2\nКарта защищена от записи\nend\n",
         {"Карта защищена от записи", "end"}},
        // A log of one or two lines shows nothing of it; the result line stays.
        {"two lines", "line 1\nline 2\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Card card(24 * kMiB, true);
        // Sector 32 is seeded with markers first. The all-zero sector expected afterwards shows
        // that the flow clears it even though formatting then fails.
        writeSector(card.img, kParamSector, encodeParamSector(5000, 7048));
        card.dialogs.answers = {true};
        auto init = card.initialiser();
        std::string okSeen;
        // The three arguments are the target, the OK file's path and the log file's path. The
        // returned int is taken as the program's exit code.
        init.formatter = [&](const std::string&, const std::string& ok, const std::string& log) {
            okSeen = fileBytes(ok);
            std::ofstream(log, std::ios::binary) << c.log;
            return 1;
        };
        EXPECT_EQ(init.initialise(card.medium, 50), CardInitialiser::Outcome::FormatFailed);
        // The OK file must already be written when the formatter is called.
        EXPECT_EQ(okSeen, "OK\r\n");
        std::vector<std::string> expected = c.shown;
        expected.push_back(" ");
        expected.push_back("Ошибка форматирование, код ошибки - 1");
        EXPECT_EQ(card.memo1.lines, expected);
        EXPECT_EQ(readSector(card.img, kParamSector), Sector{});
        // With formatting failed, no data file may exist on the pre-formatted volume.
        EXPECT_FALSE(openCardFileSystem(card.medium, false)->exists("TH_Data.bin"));
    }
}

// Each case prepares an image on which marking or unmarking has to refuse. Sector 32 is filled
// with 0x5A beforehand, so any write to it shows up as a changed sentinel. Exactly one error box
// must appear.
TEST(CardInit, RefusesWhatWouldDamageTheCardAndWritesNothing) {
    const Sector sentinel = [] {
        Sector s{};
        s.fill(0x5A);
        return s;
    }();
    struct Case {
        const char* what;
        std::function<void(Card&)> prepare;
        std::function<bool(Card&, CardInitialiser&)> act;
        const char* message;
        const char* key;  // of the error behind the box; none when the flow itself refuses
    };
    // Offset 80 of the exFAT boot sector holds the FAT offset field. Setting it to 24 places the
    // FAT before sector 32, which is the conflict the first two cases expect.
    auto fatAt24 = [](Card& c) {
        Sector boot = readSector(c.img, 0);
        putLE32(boot, 80, 24);
        writeSector(c.img, 0, boot);
    };
    const Case cases[] = {
        {"FAT at sector 24: marking", fatAt24, [](Card& c, CardInitialiser& i) { return i.markSectors(c.medium); },
         "Сектор 32 занят структурами файловой системы (FAT начинается с сектора 24)", "card.param-sector-busy"},
        {"FAT at sector 24: unmarking", fatAt24, [](Card& c, CardInitialiser& i) { return i.unMarkSectors(c.medium); },
         "Сектор 32 занят", "card.param-sector-busy"},
        {"not exFAT", [](Card& c) { writeSector(c.img, 0, Sector{}); },
         [](Card& c, CardInitialiser& i) { return i.unMarkSectors(c.medium); }, "Носитель не отформатирован в exFAT",
         "exfat.not-exfat"},
        {"no signature in sectors 0..20000", [](Card&) {},
         [](Card& c, CardInitialiser& i) { return i.markSectors(c.medium); }, "не найдено", nullptr},
        {"file system's file is not where a signature is",
         [](Card&) {}, [](Card& c, CardInitialiser& i) { return i.markSectors(c.medium, 9000); }, "не найдено",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Card card(24 * kMiB, true);
        writeSector(card.img, kParamSector, sentinel);
        c.prepare(card);
        auto init = card.initialiser();
        // One recorded chunk means a successful marking would span 2048 sectors. None of these
        // cases may get that far.
        init.recordedBlocks = 1;
        EXPECT_FALSE(c.act(card, init));
        ASSERT_EQ(card.dialogs.errors().size(), 1u);
        EXPECT_NE(card.dialogs.errors()[0].find(c.message), std::string::npos) << card.dialogs.errors()[0];
        // Refusals that come from an Error leave it in lastError under its key. Refusals made by
        // the flow itself must leave lastError empty.
        if (c.key) {
            ASSERT_TRUE(init.lastError);
            EXPECT_EQ(init.lastError->key(), c.key);
        } else {
            EXPECT_FALSE(init.lastError);
        }
        EXPECT_EQ(readSector(card.img, kParamSector), sentinel);
    }
}

TEST(CardInit, MarkingTrustsTheFileSystemOverAnOlderHeaderCopy) {
    // A quick format keeps old sectors: an older copy of the data file's
    // header before the new file must not become the file start.
    Card card(24 * kMiB, true);
    // Signed headers at 4100 and 6000 stand for leftovers of a quick format. With 6000 given, the
    // file start must be 6000, not the earlier copy at 4100. Two chunks give a last sector of 6000
    // + 2 × 2048 = 10096.
    Sector stale{};
    std::copy(kFileSignature.begin(), kFileSignature.end(), stale.begin());
    writeSector(card.img, 4100, stale);
    writeSector(card.img, 6000, stale);
    auto init = card.initialiser();
    init.recordedBlocks = 2;
    ASSERT_TRUE(init.markSectors(card.medium, 6000));
    FileRange ps = decodeParamSector(readSector(card.img, kParamSector));
    EXPECT_EQ(ps.fileFirstSector, 6000u);
    EXPECT_EQ(ps.fileLastSector, 6000u + 4096);
}

TEST(CardInit, FailuresBeforeTheFileLeaveTheCardUninitialised) {
    {
        SCOPED_TRACE("image too small for one chunk");
        // A 3 MiB unformatted image is formatted but then cannot hold one 1 MiB chunk. The flow
        // must fail with the no-room key, create no data file, leave sector 32 zero and leave the
        // volume consistent.
        Card card(3 * kMiB);
        EXPECT_EQ(card.initialise(100), CardInitialiser::Outcome::Failed);
        ASSERT_FALSE(card.dialogs.errors().empty());
        EXPECT_NE(card.dialogs.errors().back().find("Недостаточно места"), std::string::npos);
        ASSERT_TRUE(card.lastError);
        EXPECT_EQ(card.lastError->key(), "card.no-room-for-data-file");
        EXPECT_EQ(readSector(card.img, kParamSector), Sector{});
        EXPECT_FALSE(openCardFileSystem(card.medium, false)->exists("TH_Data.bin"));
        EXPECT_TRUE(cardtest::fsckClean(card.img));
    }
    {
        SCOPED_TRACE("format program missing");
        Card card(24 * kMiB, true);
        const std::string before = fileBytes(card.img);
        card.dialogs.answers = {true};
        auto init = card.initialiser();
        // The formatter throws as if the program could not be started (ENOENT). The box must carry
        // the errno text, and the image must stay byte for byte unchanged.
        init.formatter = [](const std::string&, const std::string&, const std::string&) -> int {
            throw Error(ErrorCode::NotFound, "process.not-started", "mkfs.exfat").withErrno(ENOENT);
        };
        EXPECT_EQ(init.initialise(card.medium, 50), CardInitialiser::Outcome::Failed);
        EXPECT_EQ(card.dialogs.errors().back(), "Программа форматирования не запущена: Не удалось запустить "
                                                "mkfs.exfat: Нет такого файла или каталога. Карта не изменена");
        EXPECT_EQ(fileBytes(card.img), before);
    }
    {
        SCOPED_TRACE("mounted volume that cannot be unmounted");
        Card card(24 * kMiB, true);
        // With a mount point set, the flow unmounts first. The unmounter here throws, so the
        // formatter must never be called.
        card.medium.mountPoint = card.dir.file("mnt");
        card.dialogs.answers = {true};
        auto init = card.initialiser();
        bool formatted = false;
        init.formatter = [&](const std::string&, const std::string&, const std::string&) {
            formatted = true;
            return 0;
        };
        init.unmounter = [](const std::string& mp) {
            throw Error(ErrorCode::Io, "card.umount-failed", mp).withValue("umount: target is busy");
        };
        EXPECT_EQ(init.initialise(card.medium, 50), CardInitialiser::Outcome::Failed);
        EXPECT_FALSE(formatted);
        const std::string mp = card.medium.mountPoint;
        EXPECT_EQ(card.dialogs.errors().back(), "Не удалось отключить " + mp + ": umount " + mp +
                                                    ": umount: target is busy. Инициализация остановлена, "
                                                    "карта не изменена");
    }
}

// The faulty device accepts 5 MiB of writes and then fails, so recordedBlocks stops at 5. Unlike
// an abort, this failure must leave no data file, a zero sector 32 and a clean volume.
TEST(CardInit, WriteFailureMidwayIsReportedAndSector32StaysZero) {
    // The card stops answering after 5 MiB of the data file, as a failing
    // card or a card pulled out of its reader does.
    Card card;
    card.dialogs.answers = {true};
    auto init = card.initialiser();
    init.openDevice = cardtest::faultyOpener([](cardtest::FaultyDevice& d) { d.writeBudget = 5 * kMiB; });
    EXPECT_EQ(init.initialise(card.medium, 100), CardInitialiser::Outcome::Failed);
    ASSERT_EQ(card.dialogs.errors().size(), 1u);
    EXPECT_EQ(init.recordedBlocks, 5u) << "the failure should come while writing";
    ASSERT_TRUE(init.lastError);
    EXPECT_EQ(init.lastError->key(), "test.device-gone");
    EXPECT_NE(card.dialogs.errors()[0].find(". Карта не инициализирована"), std::string::npos)
        << card.dialogs.errors()[0];
    EXPECT_EQ(readSector(card.img, kParamSector), Sector{});
    EXPECT_FALSE(openCardFileSystem(card.medium, false)->exists("TH_Data.bin"));
    EXPECT_TRUE(cardtest::fsckClean(card.img));
}

// The faulty device fails any write of sector 32. Both marking and unmarking must then show the
// write-error box, keep EIO as the errno and put one reason line with the image path into Memo2.
TEST(CardInit, FailedWriteOfSector32ShowsTheWriteErrorBox) {
    // A card refusing the write of sector 32: the box said the system's
    // message instead of "Ошибка записи", and Memo2 had no reason.
    Card card(24 * kMiB, true);
    Sector header{};
    std::copy(kFileSignature.begin(), kFileSignature.end(), header.begin());
    writeSector(card.img, 6000, header);
    struct Case {
        const char* what;
        std::function<bool(CardInitialiser&)> act;
    };
    const Case cases[] = {
        {"marking", [&](CardInitialiser& i) { return i.markSectors(card.medium, 6000); }},
        {"unmarking", [&](CardInitialiser& i) { return i.unMarkSectors(card.medium); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The card is shared by both cases, so its dialogs and Memo2 are reset before each one.
        card.dialogs = {};
        card.memo2.clear();
        auto init = card.initialiser();
        init.openDevice = cardtest::faultyOpener([](cardtest::FaultyDevice& d) { d.badSector = kParamSector; });
        init.recordedBlocks = 1;
        EXPECT_FALSE(c.act(init));
        EXPECT_EQ(card.dialogs.errors(), std::vector<std::string>{"Ошибка записи"});
        ASSERT_TRUE(init.lastError);
        EXPECT_EQ(init.lastError->sysErrno(), EIO);
        ASSERT_EQ(card.memo2.lines.size(), 1u);
        EXPECT_EQ(card.memo2.lines[0], "Ошибка ввода/вывода: " + card.img);
        EXPECT_EQ(readSector(card.img, kParamSector), Sector{});
    }
}

