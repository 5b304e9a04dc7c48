// Card initialisation, selection and clearing on sparse card images, with
// the real format program and the file system checker.
#include "card/init.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

#include "card/cardfile.h"
#include "card/exfat.h"
#include "cardtest.h"
#include "common/error.h"

using namespace th;
using namespace th::card;
using cardtest::TempDir;
namespace fs = std::filesystem;

namespace {

// One chunk of the data file. At 512-byte sectors it spans 2048 sectors.
constexpr std::uint64_t kMiB = 1048576;

// Each helper opens its own device, so a sector written by one call is read back through a
// separate open.
Sector readSector(const std::string& img, std::uint64_t s) {
    Sector b{};
    openBlockDevice(img, false)->readSector(s, b);
    return b;
}

void writeSector(const std::string& img, std::uint64_t s, const Sector& b) {
    openBlockDevice(img, true)->writeSector(s, b);
}

// Opens at the end to learn the size from tellg. A missing file gives tellg -1, which max turns
// into an empty string.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(0, in.tellg())), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

bool contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// Test fixture for one card. By default the image is sparse and unformatted, so initialise must
// run the real format program. With format set, mkfs.exfat has already run. The medium is resolved
// with a Cards folder inside the temporary directory.
struct Card {
    TempDir dir;
    std::string img;
    Medium medium;
    ScriptedDialogs dialogs;
    LinesLog memo1, memo2;

    explicit Card(std::uint64_t bytes = 24 * kMiB, bool format = false) {
        img = format ? cardtest::makeExfatImage(dir, "card.img", bytes)
                     : cardtest::makeSparseImage(dir, "card.img", bytes);
        medium = resolveCard(img, dir.file("Cards"));
    }
    // workDir points at the temporary directory, so OK.txt and the format log land there and not
    // in the current directory.
    CardInitialiser initialiser(ProcessMessages pm = {}) {
        // The constructor takes memo2 before memo1.
        CardInitialiser init(dialogs, memo2, memo1, std::move(pm));
        init.workDir = dir.path().string();
        return init;
    }
    // Resets the dialogs and scripts one yes for the confirmation. recordedBlocks is copied out
    // because the initialiser object dies on return.
    CardInitialiser::Outcome initialise(int percent) {
        dialogs = {};
        dialogs.answers = {true};
        auto init = initialiser();
        auto r = init.initialise(medium, percent);
        recordedBlocks = init.recordedBlocks;
        return r;
    }
    CardSelection select() {
        LinesLog lines;
        return selectCard(medium, dialogs, lines);
    }
    // Chunk count from the last initialise call. It stays 0 until initialise runs.
    std::uint32_t recordedBlocks = 0;
};

}  // namespace

TEST(CardInit, FormatsCreatesTheDataFileAndWritesSector32) {
    // At 0 percent one chunk must still be made. At 50 percent the size follows the free space.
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
        // Adds the file's length back to the free space, giving the free space just after
        // formatting.
        const std::uint64_t freeAfterFormat = vol->freeBytes() + info->dataLength;
        // Whole MiB of the requested share, rounded down. For example, 23 MiB free at 50 percent
        // gives 23 × 50 / 100 = 11 chunks.
        const std::uint64_t chunks = percent == 0 ? 1 : freeAfterFormat * percent / (100 * kMiB);
        EXPECT_EQ(info->dataLength, chunks * kMiB);
        EXPECT_EQ(card.recordedBlocks, chunks);

        // Turns the first cluster's byte offset into a sector number.
        const std::uint64_t start = vol->clusterPos(info->firstCluster) / kSectorSize;
        FileRange ps = decodeParamSector(readSector(card.img, kParamSector));
        EXPECT_TRUE(ps.markersPresent);
        EXPECT_EQ(ps.fileFirstSector, start);
        // The recorded last sector is the start plus 2048 per chunk. One chunk starting at 6000
        // gives 8048.
        EXPECT_EQ(ps.fileLastSector, start + 2048 * chunks);
        EXPECT_TRUE(hasFileSignature(readSector(card.img, start)));
        // The sector after the header must be zero, so the data block reads as empty.
        EXPECT_EQ(readSector(card.img, start + 1), Sector{});

        EXPECT_EQ(card.memo1.lines.back(), "Выполнено 100%, Создание файла завершено");
        EXPECT_TRUE(contains(card.memo1.lines, "Форматирование завершено"));
        EXPECT_TRUE(contains(card.memo1.lines, "Создание файла, " + std::to_string(percent) + "% свободного места"));
        // The file is reported under the medium's letter.
        EXPECT_TRUE(contains(card.memo2.lines, std::string(1, card.medium.letter) + ":/TH_Data.bin\" создан"));
        EXPECT_TRUE(contains(card.memo2.lines, "Первый и последний сектора файла \"Data.bin\" - " +
                                                   std::to_string(start) + "..." +
                                                   std::to_string(start + 2048 * chunks)));
        EXPECT_TRUE(fs::exists(card.dir.file("OK.txt")));
        // OK.txt holds exactly "OK" and a CRLF line end.
        EXPECT_EQ(fileBytes(card.dir.file("OK.txt")), "OK\r\n");

        CardSelection sel = card.select();
        EXPECT_TRUE(sel.initialised && sel.writable);
        // Item 3 of the displayed parameters describes the data block, which must read as empty
        // right after initialising.
        EXPECT_EQ(displayParams(readFileParams(*openBlockDevice(card.img, false)))[3], "Блок данных пуст");
    }
}

TEST(CardInit, SecondInitialisationDescribesOnlyTheNewFile) {
    Card card;
    ASSERT_EQ(card.initialise(60), CardInitialiser::Outcome::Done);
    // A 0 percent run replaces the 60 percent file. Sector 32 must describe only the new 2048
    // sectors, not the old range.
    ASSERT_EQ(card.initialise(0), CardInitialiser::Outcome::Done);
    FileRange ps = decodeParamSector(readSector(card.img, kParamSector));
    EXPECT_EQ(ps.fileLastSector - ps.fileFirstSector, 2048u);
    EXPECT_TRUE(cardtest::fsckClean(card.img));
}

TEST(CardInit, FormatProgramIsFoundOutsideAUsersPath) {
    // A user's PATH usually lacks /usr/sbin, where mkfs.exfat lives.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Leaves only /usr/bin and /bin on PATH. mkfs.exfat must then be found some other way.
    setenv("PATH", "/usr/bin:/bin", 1);
    Card card;
    auto outcome = card.initialise(0);
    // PATH is restored before any expectation runs, so later tests see the original value.
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(outcome, CardInitialiser::Outcome::Done);
    EXPECT_TRUE(card.dialogs.errors().empty());
}

TEST(CardInit, StopLeavesThePartialFileAndAnUninitialisedCard) {
    Card card;
    card.dialogs.answers = {true};
    int calls = 0;
    CardInitialiser* running = nullptr;
    // Sets the abort flag on the third call of the ProcessMessages callback. running is assigned
    // after the initialiser exists because the lambda needs its address.
    auto init = card.initialiser([&] {
        if (++calls == 3) running->abortFlag = true;
    });
    running = &init;
    ASSERT_EQ(init.initialise(card.medium, 80), CardInitialiser::Outcome::Aborted);
    EXPECT_EQ(card.memo1.lines.back(), "Прервано");
    // Four 1 MiB chunks were written before the abort took effect.
    EXPECT_EQ(init.recordedBlocks, 4u);
    // Sector 32 stays zero after an abort, so the card counts as uninitialised. The partial 4 MiB
    // file remains and fsck still accepts the volume.
    EXPECT_EQ(readSector(card.img, kParamSector), Sector{});
    EXPECT_TRUE(cardtest::fsckClean(card.img));
    EXPECT_EQ(openCardFile(card.medium, "TH_Data.bin", false)->size(), 4 * kMiB);

    CardSelection sel = card.select();
    EXPECT_TRUE(sel.answered);
    EXPECT_FALSE(sel.initialised);
    EXPECT_EQ(card.dialogs.errors().back(), "SD карта не инициализирована");
}

TEST(CardInit, ClearingZeroesTheCountAndTheFirstDataSectors) {
    Card card;
    ASSERT_EQ(card.initialise(0), CardInitialiser::Outcome::Done);
    const std::uint32_t start = decodeParamSector(readSector(card.img, kParamSector)).fileFirstSector;
    Sector header = readSector(card.img, start);
    // Claims 300 used sectors in the header and fills data sectors 1 to 300. Each one is tagged by
    // its first word (1000 + k) and a 0xEE last byte.
    putLE32(header, kUsedSectorsOffset, 300);
    writeSector(card.img, start, header);
    Sector data{};
    for (std::uint32_t k = 1; k <= 300; ++k) {
        putLE32(data, 0, 1000 + k);
        data[511] = 0xEE;
        writeSector(card.img, start + k, data);
    }
    {
        auto before = readFileParams(*openBlockDevice(card.img, false));
        // The last recorded sector is the start plus the header's count, here start + 300.
        EXPECT_EQ(before.lastRecordedSector, start + 300);
    }
    // Not confirmed: nothing changes.
    card.dialogs.answers = {false};
    EXPECT_FALSE(card.initialiser().clear(card.medium));
    EXPECT_EQ(le32(readSector(card.img, start), kUsedSectorsOffset), 300u);

    card.dialogs = {};
    card.dialogs.answers = {true};
    card.memo2.clear();
    ASSERT_TRUE(card.initialiser().clear(card.medium));
    // The fourth memo2 line reports the last recorded sector as read before clearing.
    EXPECT_EQ(card.memo2.lines[3], "Последний записанный сектор - " + std::to_string(start + 300));
    Sector h = readSector(card.img, start);
    EXPECT_TRUE(hasFileSignature(h));
    EXPECT_EQ(le32(h, kUsedSectorsOffset), 0u);
    // Sectors 1 to 128 after the header must be zeroed. Sector 129 still holds its 0xEE tag.
    for (std::uint32_t k = 1; k <= 128; ++k) EXPECT_EQ(readSector(card.img, start + k), Sector{}) << k;
    EXPECT_EQ(readSector(card.img, start + 129)[511], 0xEE) << "only 128 sectors are cleared";
    EXPECT_EQ(displayParams(readFileParams(*openBlockDevice(card.img, false)))[3], "Блок данных пуст");
    EXPECT_TRUE(cardtest::fsckClean(card.img));
}

TEST(CardInit, ClearingADamagedSector32ShowsTheReadErrorBoxAndWritesNothing) {
    // Sector 32 that puts the data past the card's end: the fill level
    // cannot be read, so the clearing asks nothing and writes nothing; the
    // box said the system's message instead of "Ошибка чтения".
    Card card;
    ASSERT_EQ(card.initialise(0), CardInitialiser::Outcome::Done);
    const std::uint32_t start = decodeParamSector(readSector(card.img, kParamSector)).fileFirstSector;
    Sector header = readSector(card.img, start);
    putLE32(header, kUsedSectorsOffset, 7);
    writeSector(card.img, start, header);
    Sector data{};
    putLE32(data, 0, 1234);
    writeSector(card.img, start + 1, data);
    // Keeps the real start but records an end far past the card, so the fill level cannot be read.
    writeSector(card.img, kParamSector, encodeParamSector(start, 0x7FFFFFFF));
    const std::string before = fileBytes(card.img);

    card.dialogs = {};
    // defaultAnswer would confirm any question. The single box proves none was asked.
    card.dialogs.defaultAnswer = true;
    card.memo2.clear();
    EXPECT_FALSE(card.initialiser().clear(card.medium));
    EXPECT_EQ(card.dialogs.errors(), std::vector<std::string>{"Ошибка чтения"});
    EXPECT_EQ(card.dialogs.boxes.size(), 1u) << "nothing is asked";
    ASSERT_EQ(card.memo2.lines.size(), 1u);
    // memo2 gets one line, and it names the image.
    EXPECT_NE(card.memo2.lines[0].find(card.img), std::string::npos) << card.memo2.lines[0];
    // The image stays unchanged byte for byte.
    EXPECT_EQ(fileBytes(card.img), before);
}

TEST(CardInit, FormatProgramFailureShowsItsLogAndCode) {
    struct Case {
        const char* what;
        std::string log;
        std::vector<std::string> shown;
    };
    // "Ошибка" and "диск" in CP866.
    const Case cases[] = {
        {"cp866 log", "line 1\r\nline 2\r\n\x8E\xE8\xA8\xA1\xAA\xA0 \xA4\xA8\xE1\xAA\xA0\r\nend\r\n",
         {"Ошибка диска", "end"}},
        {"two lines", "line 1\nline 2\n", {}},
        // 0xFC and 0xFD are signs of CP866, not letters; 0xF0 is "Ё".
        {"signs from 0xF4 shown as blanks", "1\n2\n\xFC\xA4\xA8\xE1\xAA\xA0\xFD\xF0\n", {" диска Ё"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Card card(24 * kMiB, true);
        // Non-zero markers in sector 32. After the failed format, sector 32 must read zero.
        writeSector(card.img, kParamSector, encodeParamSector(5000, 7048));
        card.dialogs.answers = {true};
        auto init = card.initialiser();
        std::string okSeen;
        // Stands in for the format program. It receives the target, the OK file and the log path,
        // records what the OK file holds at that moment, writes the case's log and returns exit
        // code 1.
        init.formatter = [&](const std::string&, const std::string& ok, const std::string& log) {
            okSeen = fileBytes(ok);
            std::ofstream(log, std::ios::binary) << c.log;
            return 1;
        };
        EXPECT_EQ(init.initialise(card.medium, 50), CardInitialiser::Outcome::FormatFailed);
        // OK.txt must already exist when the format program starts.
        EXPECT_EQ(okSeen, "OK\r\n");
        std::vector<std::string> expected = c.shown;
        expected.push_back(" ");
        expected.push_back("Ошибка форматирование, код ошибки - 1");
        // Judging by the cases, the first two log lines are dropped and the rest are shown. A
        // blank line and the exit code line follow.
        EXPECT_EQ(card.memo1.lines, expected);
        EXPECT_EQ(readSector(card.img, kParamSector), Sector{});
        EXPECT_FALSE(openCardFileSystem(card.medium, false)->exists("TH_Data.bin"));
    }
}

TEST(CardInit, RefusesWhatWouldDamageTheCardAndWritesNothing) {
    // Sector 32 filled with 0x5A, so any write to it shows up.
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
    };
    // Sets the boot sector's FAT offset field to 24, which puts sector 32 inside the FAT.
    auto fatAt24 = [](Card& c) {
        Sector boot = readSector(c.img, 0);
        putLE32(boot, 80, 24);
        writeSector(c.img, 0, boot);
    };
    const Case cases[] = {
        {"FAT at sector 24: marking", fatAt24, [](Card& c, CardInitialiser& i) { return i.markSectors(c.medium); },
         "Сектор 32 занят"},
        {"FAT at sector 24: unmarking", fatAt24, [](Card& c, CardInitialiser& i) { return i.unMarkSectors(c.medium); },
         "Сектор 32 занят"},
        {"not exFAT", [](Card& c) { writeSector(c.img, 0, Sector{}); },
         [](Card& c, CardInitialiser& i) { return i.unMarkSectors(c.medium); }, "exFAT"},
        {"no signature in sectors 0..20000", [](Card&) {},
         [](Card& c, CardInitialiser& i) { return i.markSectors(c.medium); }, "не найдено"},
        {"file system's file is not where a signature is",
         [](Card&) {}, [](Card& c, CardInitialiser& i) { return i.markSectors(c.medium, 9000); }, "не найдено"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Card card(24 * kMiB, true);
        // Written before prepare, so the "not exFAT" case clears sector 0 only.
        writeSector(card.img, kParamSector, sentinel);
        c.prepare(card);
        auto init = card.initialiser();
        // One block, so marking has a file length to record.
        init.recordedBlocks = 1;
        EXPECT_FALSE(c.act(card, init));
        // Each refusal shows exactly one error box and leaves the sentinel in sector 32.
        ASSERT_EQ(card.dialogs.errors().size(), 1u);
        EXPECT_NE(card.dialogs.errors()[0].find(c.message), std::string::npos) << card.dialogs.errors()[0];
        EXPECT_EQ(readSector(card.img, kParamSector), sentinel);
    }
}

TEST(CardInit, MarkingTrustsTheFileSystemOverAnOlderHeaderCopy) {
    // A quick format keeps old sectors: an older copy of the data file's
    // header before the new file must not become the file start.
    Card card(24 * kMiB, true);
    // A header that carries only the signature, placed at 4100 and at 6000.
    Sector stale{};
    std::copy(kFileSignature.begin(), kFileSignature.end(), stale.begin());
    writeSector(card.img, 4100, stale);
    writeSector(card.img, 6000, stale);
    auto init = card.initialiser();
    init.recordedBlocks = 2;
    // Marking is told that the file starts at 6000. The signature at 4100 must not win.
    ASSERT_TRUE(init.markSectors(card.medium, 6000));
    FileRange ps = decodeParamSector(readSector(card.img, kParamSector));
    EXPECT_EQ(ps.fileFirstSector, 6000u);
    // Two blocks give 2 × 2048 = 4096 sectors.
    EXPECT_EQ(ps.fileLastSector, 6000u + 4096);
}

TEST(CardInit, FailuresBeforeTheFileLeaveTheCardUninitialised) {
    {
        SCOPED_TRACE("image too small for one chunk");
        // A 3 MiB sparse image.
        Card card(3 * kMiB);
        EXPECT_EQ(card.initialise(100), CardInitialiser::Outcome::Failed);
        ASSERT_FALSE(card.dialogs.errors().empty());
        EXPECT_NE(card.dialogs.errors().back().find("Недостаточно места"), std::string::npos);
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
        // The format program cannot start. Nothing may be written to the image, not even sector
        // 32.
        init.formatter = [](const std::string& t, const std::string&, const std::string&) -> int {
            throw Error(ErrorCode::NotFound, "Не удалось запустить mkfs.exfat", t);
        };
        EXPECT_EQ(init.initialise(card.medium, 50), CardInitialiser::Outcome::Failed);
        EXPECT_NE(card.dialogs.errors().back().find("не запущена"), std::string::npos);
        EXPECT_EQ(fileBytes(card.img), before);
    }
    {
        SCOPED_TRACE("mounted volume that cannot be unmounted");
        Card card(24 * kMiB, true);
        // A mount point makes initialise unmount first. When the unmounter throws, the formatter
        // must never run.
        card.medium.mountPoint = card.dir.file("mnt");
        card.dialogs.answers = {true};
        auto init = card.initialiser();
        bool formatted = false;
        init.formatter = [&](const std::string&, const std::string&, const std::string&) {
            formatted = true;
            return 0;
        };
        init.unmounter = [](const std::string& mp) { throw Error(ErrorCode::Io, "umount: target is busy", mp); };
        EXPECT_EQ(init.initialise(card.medium, 50), CardInitialiser::Outcome::Failed);
        EXPECT_FALSE(formatted);
        EXPECT_NE(card.dialogs.errors().back().find("Не удалось отключить"), std::string::npos);
    }
}

TEST(CardInit, WriteFailureMidwayIsReportedAndSector32StaysZero) {
    // A card image on a small memory file system: the data file's writes run
    // out of room half way, as a failing card would.
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a size-limited tmpfs";
    TempDir dir;
    const std::string mnt = dir.file("small");
    fs::create_directory(mnt);
    // A 6 MiB tmpfs holds a 24 MiB sparse image. Writing the data file fills the tmpfs and fails
    // partway, before any chunk count can reach 24 MiB.
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=6m") != 0) GTEST_SKIP() << "tmpfs mount not possible";
    // Detaches the tmpfs on every exit, including an ASSERT return or a skip.
    struct Unmount {
        std::string p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{mnt};
    const std::string img = mnt + "/card.img";
    { std::ofstream(img).flush(); }
    fs::resize_file(img, 24 * kMiB);
    Medium m = resolveCard(img, "");
    ScriptedDialogs dialogs;
    dialogs.answers = {true};
    LinesLog memo1, memo2;
    CardInitialiser init(dialogs, memo2, memo1);
    init.workDir = dir.path().string();
    EXPECT_EQ(init.initialise(m, 100), CardInitialiser::Outcome::Failed);
    ASSERT_EQ(dialogs.errors().size(), 1u);
    // recordedBlocks above zero shows the failure came during chunk writing, not before it.
    EXPECT_GT(init.recordedBlocks, 0u) << "the failure should come while writing";
    EXPECT_NE(dialogs.errors()[0].find("Карта не инициализирована"), std::string::npos) << dialogs.errors()[0];
    EXPECT_EQ(readSector(img, kParamSector), Sector{});
}

TEST(CardInit, FailedWriteOfSector32ShowsTheWriteErrorBox) {
    // Sector 32 of an image on a full memory file system is a hole that
    // cannot be filled, as a card refusing the write: the box said the
    // system's message instead of "Ошибка записи", and Memo2 had no reason.
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a size-limited tmpfs";
    TempDir dir;
    const std::string mnt = dir.file("small");
    fs::create_directory(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=4m") != 0) GTEST_SKIP() << "tmpfs mount not possible";
    struct Unmount {
        std::string p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{mnt};
    const std::string img = mnt + "/card.img";
    { std::ofstream(img).flush(); }
    fs::resize_file(img, 24 * kMiB);
    std::string out;
    ASSERT_EQ(cardtest::run("mkfs.exfat -L KorvelaSD " + cardtest::shellQuoted(img), &out), 0) << out;
    Sector header{};
    std::copy(kFileSignature.begin(), kFileSignature.end(), header.begin());
    writeSector(img, 6000, header);
    {
        const int fd = ::open(img.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        // Punches 4096 bytes starting at sector 32, freeing sectors 32 to 39 while the file keeps
        // its size. They read back as zeros.
        ASSERT_EQ(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 32 * 512, 4096), 0);
        ::close(fd);
        std::ofstream filler(mnt + "/filler", std::ios::binary);
        const std::string page(4096, 'x');
        // Writes pages until the tmpfs is full, so the punched hole can no longer be given storage
        // again.
        while (filler.write(page.data(), static_cast<std::streamsize>(page.size())) && filler.flush()) {
        }
    }
    const Medium m = resolveCard(img, "");
    struct Case {
        const char* what;
        std::function<bool(CardInitialiser&)> act;
    };
    // Both marking and unmarking must write sector 32. Each must fail with the write error box and
    // one memo2 line naming the image.
    const Case cases[] = {
        {"marking", [&](CardInitialiser& i) { return i.markSectors(m, 6000); }},
        {"unmarking", [&](CardInitialiser& i) { return i.unMarkSectors(m); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDialogs dialogs;
        LinesLog memo1, memo2;
        CardInitialiser init(dialogs, memo2, memo1);
        init.recordedBlocks = 1;
        EXPECT_FALSE(c.act(init));
        EXPECT_EQ(dialogs.errors(), std::vector<std::string>{"Ошибка записи"});
        ASSERT_EQ(memo2.lines.size(), 1u);
        EXPECT_NE(memo2.lines[0].find(img), std::string::npos) << memo2.lines[0];
        EXPECT_EQ(readSector(img, kParamSector), Sector{});
    }
}

TEST(CardSelection, OutcomesOfTheCardsStates) {
    struct Case {
        const char* what;
        std::function<void(Card&)> prepare;
        bool answered, initialised;
        const char* line;
    };
    auto initialised = [](Card& c) { ASSERT_EQ(c.initialise(0), CardInitialiser::Outcome::Done); };
    // Each case has the state to prepare, whether selection gets an answer from the card, whether
    // it counts as initialised, and a memo2 line it must contain.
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
             // Markers pointing at a range while sector 0 is no longer an exFAT boot sector.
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
        // When the card answered, memo2 opens with the selected medium's row text.
        if (c.answered) {
            EXPECT_EQ(memo2.lines.front(), "Выбрано <" + rowText(card.medium) + ">");
        }
    }
}

TEST(CardSelection, ReadOnlyImageIsShownButNeverWritten) {
    Card card(24 * kMiB, true);
    ASSERT_EQ(card.initialise(0), CardInitialiser::Outcome::Done);
    // Read-only the way that holds for root too: a read-only bind mount.
    const std::string ro = card.dir.file("ro");
    fs::create_directory(ro);
    bool bound = false;
    // As root, bind-mounts the directory and remounts the bind read-only. If the remount fails,
    // the bind is undone.
    if (geteuid() == 0 && ::mount(card.dir.path().c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) == 0) {
        bound = ::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        if (!bound) ::umount2(ro.c_str(), MNT_DETACH);
    }
    std::string img = card.img;
    if (bound) img = ro + "/card.img";
    else if (geteuid() != 0) fs::permissions(card.img, fs::perms::owner_read);
    else GTEST_SKIP() << "no way to make the image read-only here";
    // Detaches the bind on every exit when one was made.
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
    // defaultAnswer would confirm any question, so only the read-only state can stop the writes.
    CardSelection sel = selectCard(m, dialogs, memo2);
    EXPECT_TRUE(sel.answered && sel.initialised);
    EXPECT_FALSE(sel.writable);
    EXPECT_TRUE(contains(memo2.lines, "только для чтения"));

    CardInitialiser init(dialogs, memo2, memo1);
    init.workDir = card.dir.path().string();
    EXPECT_FALSE(init.clear(m));
    // Clearing and initialising both must stop short, and the image must stay byte for byte as
    // before.
    EXPECT_NE(init.initialise(m, 50), CardInitialiser::Outcome::Done);
    EXPECT_EQ(fileBytes(img), before);
}
