// The drive list over a fake description of the system's block devices.
#include "card/medium.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cardtest.h"
#include "common/error.h"

using namespace th;
using namespace th::card;
using cardtest::TempDir;
namespace fs = std::filesystem;

namespace {

// Parent folders are made first so any nested sysfs path can be written in one call; the trailing
// newline matches how sysfs attribute files end, so whatever reads them has to tolerate it.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text << "\n";
}

// /sys/devices/<bus path>/block/<name>, linked from /sys/block/<name>, as
// the kernel lays it out.
void addDisk(const fs::path& sys, const std::string& busPath, const std::string& name,
             const std::string& removable, std::uint64_t sectors, const std::string& dev) {
    // The real folder sits under devices/<bus path> and is reached only through the /sys/block
    // link. That is why sdc, marked "0" but on a usb path, is expected in the list, while sda,
    // also "0" but on an ata path, is not.
    fs::path real = sys / "devices" / busPath / "block" / name;
    put(real / "removable", removable);
    // The size is a count of 512-byte sectors; the test checks sizeBytes as sectors * 512.
    put(real / "size", std::to_string(sectors));
    put(real / "dev", dev);
    fs::create_directories(sys / "block");
    // A directory symlink, so canonical() in addPartition, and anything that follows
    // /sys/block/<name>, lands in the real device folder.
    fs::create_directory_symlink(real, sys / "block" / name);
}

void addPartition(const fs::path& sys, const std::string& disk, const std::string& name, int no,
                  std::uint64_t sectors, const std::string& dev) {
    // A partition is a subfolder of its disk's real folder. canonical throws if the link does not
    // exist yet, so addDisk for that disk must come first.
    fs::path dir = fs::canonical(sys / "block" / disk) / name;
    // Only sdb1 is expected among the rows, although sdb2 is created before it.
    put(dir / "partition", std::to_string(no));
    put(dir / "size", std::to_string(sectors));
    put(dir / "dev", dev);
}

struct FakeSystem {
    TempDir dir;
    SystemPaths paths;
    // Folder of card image files that are listed alongside the devices.
    std::string cards;
    FakeSystem() {
        fs::path sys = dir.path() / "sys";
        // A fixed disk, a USB card reader with a partitioned card, an SD slot
        // without a card, a second reader whose card has no partition table,
        // and an optical drive.
        addDisk(sys, "pci0000:00/ata1/host0", "sda", "0", 500118192, "8:0");
        addDisk(sys, "pci0000:00/usb1/1-1/1-1:1.0/host6", "sdb", "1", 31116288, "8:16");
        addPartition(sys, "sdb", "sdb2", 2, 1000, "8:18");
        addPartition(sys, "sdb", "sdb1", 1, 31115264, "8:17");
        // Size 0 stands for an empty slot; mmcblk0 is not expected in the list, and the refresh
        // step later empties sdb the same way.
        addDisk(sys, "platform/soc/mmc_host/mmc0/mmc0:0001", "mmcblk0", "0", 0, "179:0");
        addDisk(sys, "pci0000:00/usb2/2-1/host7", "sdc", "0", 7741440, "8:32");
        // sr0 has removable "1" yet is not among the four rows.
        addDisk(sys, "pci0000:00/ata2/host1", "sr0", "1", 2097152, "11:0");
        paths.sysBlock = (sys / "block").string();
        // Device rows come out as /dev/<name>, which find matches by suffix.
        paths.devDir = "/dev";
        paths.mountInfo = dir.file("mountinfo");
        // Only the second line matters: it mounts 8:17, sdb1's dev number. Mountinfo writes a
        // space in a path as \040, and the test expects it decoded to "Korvela SD".
        put(paths.mountInfo,
            "22 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
            "40 22 8:17 / /media/user/Korvela\\040SD rw,nosuid - exfat /dev/sdb1 rw");
        cards = dir.file("Cards");
        fs::create_directories(cards);
        // a.IMG has an upper-case extension and is still expected in the list; notes.txt in the
        // same folder is not.
        cardtest::makeSparseImage(dir, "Cards/b.img", 64 << 20);
        cardtest::makeSparseImage(dir, "Cards/a.IMG", 16 << 20);
        put(fs::path(cards) / "notes.txt", "not a card");
    }
};

}  // namespace

TEST(DriveList, ListsRemovableMediaAndImagesWithStableLetters) {
    FakeSystem sys;
    auto rows = listMedia(sys.cards, sys.paths);
    // Letters are handed out once per run and a test program may have given
    // some away already: rows are found by what they stand for.
    auto find = [](const std::vector<Medium>& list, const std::string& tail) -> const Medium* {
        // Matches by suffix, because image paths are absolute under the temporary folder while
        // device paths sit under devDir.
        for (const auto& m : list)
            if (m.devicePath.size() >= tail.size() &&
                m.devicePath.compare(m.devicePath.size() - tail.size(), tail.size(), tail) == 0)
                return &m;
        return nullptr;
    };
    // The four rows are sdb1, sdc, a.IMG and b.img.
    ASSERT_EQ(rows.size(), 4u);
    const Medium* card = find(rows, "/dev/sdb1");  // the card's partition, not the disk
    const Medium* whole = find(rows, "/dev/sdc");  // hot-plug though not "removable"
    const Medium* a = find(rows, "/a.IMG");
    const Medium* b = find(rows, "/b.img");
    ASSERT_TRUE(card && whole && a && b);
    EXPECT_EQ(card->mountPoint, "/media/user/Korvela SD");
    // 31115264 * 512 = 15,931,015,168 bytes, the partition's size rather than the whole disk's
    // 31116288 sectors.
    EXPECT_EQ(card->sizeBytes, 31115264ull * 512);
    EXPECT_TRUE(whole->mountPoint.empty());
    EXPECT_FALSE(whole->isImage);
    EXPECT_TRUE(a->isImage && b->isImage);
    // Letters and positions must both rise strictly down the list.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_LT(rows[i - 1].letter, rows[i].letter);
        EXPECT_LT(rows[i - 1].position, rows[i].position);
    }
    const std::string row = rowText(*card);
    // 15,931,015,168 / 2^30 = 14.84, shown as "14,8": binary gigabytes with one decimal and a
    // comma.
    EXPECT_EQ(row, std::string(1, card->letter) + ":\\ 14,8 Gb, #" + std::to_string(card->position));

    // A refresh after the card reader lost its card keeps the other letters.
    fs::path sdbDir = fs::canonical(fs::path(sys.paths.sysBlock) / "sdb");
    // Writes into the disk's real folder; the sdb1 folder stays on disk, yet the next listing must
    // drop sdb1 because its disk now reports 0 sectors.
    put(sdbDir / "size", "0");
    auto again = listMedia(sys.cards, sys.paths);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_FALSE(find(again, "/dev/sdb1"));
    // Media still present keep the letter and position from the first listing.
    EXPECT_EQ(find(again, "/dev/sdc")->letter, whole->letter);
    EXPECT_EQ(find(again, "/b.img")->letter, b->letter);
    EXPECT_EQ(find(again, "/b.img")->position, b->position);
}

TEST(DriveList, ResolvesLettersPathsAndRejectsTheRest) {
    FakeSystem sys;
    // The immediately invoked lambda picks the b.img row, or a default Medium if none matches.
    const Medium imgRow = [&] {
        for (const auto& m : listMedia(sys.cards, sys.paths))
            if (m.devicePath.ends_with("b.img")) return m;
        return Medium{};
    }();
    const char img = imgRow.letter;
    // Four spellings must resolve to the same image: the bare letter, "X:", "X:\" and the
    // lower-case "x:/". The lower-casing arithmetic assumes img is an upper-case letter.
    for (std::string text : {std::string(1, img), std::string(1, img) + ":", std::string(1, img) + ":\\",
                             std::string(1, static_cast<char>(img - 'A' + 'a')) + ":/"}) {
        Medium m = resolveCard(text, sys.cards, sys.paths);
        EXPECT_EQ(m.devicePath, imgRow.devicePath) << text;
    }
    // Resolving by full path gives back the row's own letter as well as its size.
    Medium byPath = resolveCard(imgRow.devicePath, sys.cards, sys.paths);
    EXPECT_EQ(byPath.letter, img);
    EXPECT_TRUE(byPath.isImage);
    // 64 << 20 = 67,108,864 bytes, the size the sparse image was created with.
    EXPECT_EQ(byPath.sizeBytes, 64u << 20);

    // Returns the code of the thrown Error; Io serves as the answer when nothing is thrown, which
    // none of the checks expects.
    auto code = [&](const std::string& text) {
        try {
            resolveCard(text, sys.cards, sys.paths);
        } catch (const Error& e) {
            return e.code();
        }
        return ErrorCode::Io;
    };
    // Steps past each listed letter in turn. Because rows come in rising letter order, this lands
    // on the first free letter: with rows D, E, G, absent goes D to E to F and stays at F.
    char absent = 'D';
    for (const auto& m : listMedia(sys.cards, sys.paths))
        if (m.letter == absent) ++absent;
    EXPECT_EQ(code(std::string(1, absent) + ":"), ErrorCode::NotFound);  // no such row
    EXPECT_EQ(code(sys.dir.file("missing.img")), ErrorCode::NotFound);
    // An existing folder is rejected as Invalid, not NotFound.
    EXPECT_EQ(code(sys.cards), ErrorCode::Invalid);  // a folder

    EXPECT_TRUE(diskInDrive(img, sys.cards, sys.paths));
    EXPECT_FALSE(diskInDrive(absent, sys.cards, sys.paths));
    // A character that is not a drive letter throws rather than answering false.
    EXPECT_THROW(diskInDrive('1', sys.cards, sys.paths), Error);
}
