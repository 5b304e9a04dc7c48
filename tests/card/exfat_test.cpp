// The exFAT volume layer against images made and judged by the real tools.
#include "card/exfat.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "card/medium.h"
#include "cardtest.h"
#include "common/error.h"

using namespace th;
using namespace th::card;
using cardtest::TempDir;
namespace fs = std::filesystem;

namespace {

// Fills n bytes deterministically, so a file can be checked by regenerating it from the same size
// and seed. Since 256 × 131 is a multiple of 256, the byte values would repeat every 256 bytes.
// The (i >> 9) term shifts each 512-byte sector by one instead, so a sector written to the wrong
// place shows up. For example, with seed 1, byte 0 is 7 and byte 512 is 8.
std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return v;
}

// Opens the image file as a block device, read-write only when writable is true, and mounts it as
// exFAT. A damaged or foreign image makes mount throw Error.
std::shared_ptr<ExfatVolume> mountImage(const std::string& path, bool writable) {
    return ExfatVolume::mount(openBlockDevice(path, writable));
}

// Sizes the buffer from the file's length and reads it in one call from offset 0. A short read is
// recorded as a test failure, and the unread tail stays zero.
std::vector<std::uint8_t> readAll(RandomFile& f) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(f.size()));
    EXPECT_EQ(f.readAt(0, v), v.size());
    return v;
}

}  // namespace

TEST(ExfatVolume, CreatesContiguousAndChainedFilesThatFsckAccepts) {
    TempDir dir;
    auto img = cardtest::makeExfatImage(dir, "card.img", 32 << 20);
    const auto contiguous = pattern(3 * 1048576 + 100, 1);
    const auto chained = pattern(70000, 2);
    {
        // The writable volume lives only inside this block, so it is closed before fsck reads the
        // image.
        auto vol = mountImage(img, true);
        const auto freeBefore = vol->freeBytes();
        vol->writeWholeFile("TH_Data.bin", contiguous, true);
        vol->writeWholeFile("Chained file.txt", chained, false);
        // The drop in free space must exceed the contiguous file's length alone, because both
        // files take space. Allocation also rounds up to whole clusters.
        EXPECT_LT(vol->freeBytes(), freeBefore - contiguous.size());
    }
    std::string report;
    EXPECT_TRUE(cardtest::fsckClean(img, &report)) << report;

    auto vol = mountImage(img, false);
    // Both lookups use a different letter case than the names the files were written with.
    auto a = vol->openFile("th_data.BIN", false);  // letter case ignored
    EXPECT_EQ(readAll(*a), contiguous);
    auto b = vol->openFile("CHAINED FILE.TXT", false);
    EXPECT_EQ(readAll(*b), chained);
    auto info = vol->find("Chained file.txt");
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->noFatChain);
    // Walks the FAT chain of the file written with false. Two cluster numbers that do not follow
    // each other show that the data really goes through the chain rather than a run.
    auto clusters = vol->clusterChain(info->firstCluster, info->dataLength, false);
    EXPECT_NE(clusters[1], clusters[0] + 1) << "the chain should jump";
}

TEST(ExfatVolume, WritesAtOffsetsAcrossClustersAndKeepsTheVolumeClean) {
    TempDir dir;
    auto img = cardtest::makeExfatImage(dir, "card.img", 32 << 20);
    auto contiguous = pattern(200000, 3);
    auto chained = pattern(50000, 4);
    {
        auto vol = mountImage(img, true);
        vol->writeWholeFile("a.bin", contiguous, true);
        vol->writeWholeFile("b.bin", chained, false);
        // Both files take the same writes, so the contiguous and the chained write paths each
        // cross a cluster boundary. The expected buffer is bound by reference and tracks every
        // patch.
        for (auto* name : {"a.bin", "b.bin"}) {
            auto& expected = std::string(name) == "a.bin" ? contiguous : chained;
            auto f = vol->openFile(name, true);
            // Across the first cluster boundary (4 KiB clusters) and up to the
            // very last byte.
            const std::vector<std::uint8_t> patch(5000, 0xC3);
            // The patch covers bytes 3000 to 7999, which crosses the 4096-byte cluster end.
            f->writeAt(3000, patch);
            std::copy(patch.begin(), patch.end(), expected.begin() + 3000);
            const std::uint8_t last = 0x7E;
            f->writeAt(expected.size() - 1, ByteSpan(&last, 1));
            expected.back() = last;
            // Two bytes starting at the last byte would pass the end of the file. writeAt must
            // throw rather than grow the file.
            EXPECT_THROW(f->writeAt(expected.size() - 1, ByteSpan(patch).first(2)), Error) << name;
            std::vector<std::uint8_t> tail(10);
            EXPECT_EQ(f->readAt(expected.size() - 4, tail), 4u) << "reads stop at the end of the file";
        }
        auto ro = vol->openFile("a.bin", false);
        try {
            // The file was opened with false. The write must fail with ErrorCode::Access, not with
            // a device error.
            ro->writeAt(0, ByteSpan(contiguous).first(1));
            ADD_FAILURE() << "write through a read-only file";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), ErrorCode::Access);
        }
    }
    // fsck runs only after the writable mount has gone out of scope.
    EXPECT_TRUE(cardtest::fsckClean(img));
    auto vol = mountImage(img, false);
    EXPECT_EQ(readAll(*vol->openFile("a.bin", false)), contiguous);
    EXPECT_EQ(readAll(*vol->openFile("b.bin", false)), chained);
}

TEST(ExfatVolume, GrowsTheRootFolderAndDeletesFiles) {
    TempDir dir;
    auto img = cardtest::makeExfatImage(dir, "card.img", 16 << 20);
    std::uint64_t freeAtStart = 0;
    {
        auto vol = mountImage(img, true);
        freeAtStart = vol->freeBytes();
        // 60 entry sets of 5 entries (300) need three 4 KiB clusters of
        // root folder (128 entries each) where mkfs.exfat gave one.
        for (int i = 0; i < 60; ++i) {
            const std::string name = "Журнал номер " + std::to_string(i) + " с длинным именем.bin";
            // Even-numbered files are contiguous and odd ones are chained. File i holds 100 + i
            // bytes, so file 59 is pattern(159, 59).
            vol->writeWholeFile(name, pattern(100 + static_cast<std::size_t>(i), static_cast<unsigned>(i)), i % 2 == 0);
        }
        EXPECT_EQ(vol->list().size(), 60u);
        // 64 MiB cannot fit on a 16 MiB volume, so the request must throw instead of allocating
        // part of it.
        EXPECT_THROW(vol->createContiguous("too big.bin", 64u << 20), Error);
    }
    std::string report;
    EXPECT_TRUE(cardtest::fsckClean(img, &report)) << report;
    {
        auto vol = mountImage(img, true);
        // The name differs only in Cyrillic letter case. The lookup must fold case beyond ASCII.
        EXPECT_EQ(readAll(*vol->openFile("журнал НОМЕР 59 С ДЛИННЫМ ИМЕНЕМ.BIN", false)), pattern(159, 59));
        for (int i = 0; i < 60; ++i) vol->remove("Журнал номер " + std::to_string(i) + " с длинным именем.bin");
        EXPECT_TRUE(vol->list().empty());
        EXPECT_FALSE(vol->find("Журнал номер 1 с длинным именем.bin"));
        // Only the root folder's two new clusters stay in use.
        EXPECT_EQ(vol->freeBytes(), freeAtStart - 2 * vol->geometry().clusterBytes());
    }
    EXPECT_TRUE(cardtest::fsckClean(img, &report)) << report;
}

TEST(ExfatVolume, MountRefusesDamagedOrForeignVolumes) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> damage;
        ErrorCode code;
    };
    // Builds a damage step that overwrites one little-endian 32-bit field of boot sector 0. In the
    // exFAT boot sector layout, offset 80 is the FAT offset and offset 92 is the cluster count.
    auto patchBoot = [](std::size_t off, std::uint32_t value) {
        return [off, value](const std::string& img) {
            auto dev = openBlockDevice(img, true);
            std::uint8_t s[512];
            dev->readSector(0, s);
            putLE32(s, off, value);
            dev->writeSector(0, s);
        };
    };
    const Case cases[] = {
        {"all zeros", [](const std::string& img) { openBlockDevice(img, true)->writeSector(0, std::vector<std::uint8_t>(512)); },
         ErrorCode::Format},
        {"boot checksum", [](const std::string& img) {
             auto dev = openBlockDevice(img, true);
             std::uint8_t s[512];
             // Sector 3 lies inside the main boot region, which the exFAT boot checksum covers.
             // Flipping a byte there must make the checksum disagree.
             dev->readSector(3, s);
             s[100] ^= 0xFF;
             dev->writeSector(3, s);
         }, ErrorCode::Format},
        {"FAT inside the boot region", patchBoot(80, 10), ErrorCode::Format},
        {"clusters past the volume", patchBoot(92, 0x00FFFFFF), ErrorCode::Format},
        {"truncated image", [](const std::string& img) { fs::resize_file(img, 8 << 20); }, ErrorCode::Truncated},
        {"image shorter than the boot region", [](const std::string& img) { fs::resize_file(img, 4096); },
         ErrorCode::Format},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Each case damages its own fresh image, so one damage never masks another.
        auto img = cardtest::makeExfatImage(dir, "card.img", 16 << 20);
        c.damage(img);
        try {
            mountImage(img, false);
            ADD_FAILURE() << "mounted";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), c.code) << e.what();
        }
    }
}

TEST(ExfatVolume, AgreesWithAnotherExfatImplementation) {
    // The image is mounted with exfat-fuse over a loop device: files of each
    // side must read back the same on the other.
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    TempDir dir;
    auto img = cardtest::makeExfatImage(dir, "card.img", 32 << 20);
    const auto ours = pattern(3 * 1048576 + 17, 5);
    const auto theirs = pattern(300001, 6);
    {
        auto vol = mountImage(img, true);
        vol->writeWholeFile("TH_Data.bin", ours, true);
        vol->writeWholeFile("chained.bin", pattern(9000, 7), false);
    }
    const std::string theirsHost = dir.file("theirs.bin");
    {
        // Host copies of both files, so cmp and cp can compare and copy them outside the image.
        std::ofstream out(theirsHost, std::ios::binary);
        out.write(reinterpret_cast<const char*>(theirs.data()), static_cast<std::streamsize>(theirs.size()));
    }
    const std::string ourHost = dir.file("ours.bin");
    {
        std::ofstream out(ourHost, std::ios::binary);
        out.write(reinterpret_cast<const char*>(ours.data()), static_cast<std::streamsize>(ours.size()));
    }
    std::string loop;
    if (cardtest::run("losetup -f --show " + cardtest::shellQuoted(img), &loop) != 0)
        GTEST_SKIP() << "no loop device: " << loop;
    // losetup prints the device path followed by a newline. Only the first line is kept.
    loop = loop.substr(0, loop.find('\n'));
    const std::string mnt = dir.file("mnt");
    fs::create_directory(mnt);
    std::string out;
    if (cardtest::run("mount.exfat-fuse " + loop + " " + cardtest::shellQuoted(mnt), &out) != 0) {
        // The loop device is detached before skipping, so a failed mount leaves no device
        // attached.
        cardtest::run("losetup -d " + loop);
        GTEST_SKIP() << "exfat-fuse mount not possible: " << out;
    }
    const std::string q = cardtest::shellQuoted(mnt);
    {
        // The mounted device is reached through its mount point.
        Medium m = resolveCard(loop, "");
        EXPECT_EQ(m.mountPoint, mnt);
        EXPECT_EQ(cardFilePath(m, "TH_Data.bin"), mnt + "/TH_Data.bin");
        // Reading through the Medium must reach the bytes our writer put on the image, via the
        // other implementation's mount.
        EXPECT_EQ(readAll(*openCardFile(m, "TH_Data.bin", false)), ours);
        // The image itself counts as mounted while its loop device is.
        EXPECT_EQ(resolveCard(img, "").mountPoint, mnt);
    }
    EXPECT_EQ(cardtest::run("cmp " + q + "/TH_Data.bin " + cardtest::shellQuoted(ourHost), &out), 0) << out;
    // The backslash keeps the space in the shell command, so the file is named "Their file.bin".
    EXPECT_EQ(cardtest::run("cp " + cardtest::shellQuoted(theirsHost) + " " + q + "/Their\\ file.bin", &out), 0) << out;
    // Their change inside our file, and the deletion of our chained file.
    EXPECT_EQ(cardtest::run("printf 'XYZ' | dd of=" + q + "/TH_Data.bin bs=1 seek=1048575 conv=notrunc", &out), 0) << out;
    EXPECT_EQ(cardtest::run("rm " + q + "/chained.bin", &out), 0) << out;
    // losetup -d runs only if umount succeeded. Otherwise the device stays attached.
    cardtest::run("umount " + q + " && losetup -d " + loop, &out);

    auto vol = mountImage(img, false);
    // The file copied in by the other side must read back even though it is asked for in a
    // different letter case.
    EXPECT_EQ(readAll(*vol->openFile("their FILE.bin", false)), theirs);
    auto changed = ours;
    changed[1048575] = 'X';
    changed[1048576] = 'Y';
    changed[1048577] = 'Z';
    EXPECT_EQ(readAll(*vol->openFile("TH_Data.bin", false)), changed);
    EXPECT_FALSE(vol->find("chained.bin"));
    EXPECT_TRUE(cardtest::fsckClean(img, &out)) << out;
}

namespace {

// A device that stops answering after `budget` written bytes, as a card
// pulled out of its reader does.
class VanishingDevice final : public BlockDevice {
public:
    // Wraps a real device. budget is the number of bytes that may still be written.
    VanishingDevice(std::unique_ptr<BlockDevice> inner, std::uint64_t budget)
        : inner_(std::move(inner)), budget_(budget) {}
    const std::string& path() const override { return inner_->path(); }
    std::uint64_t size() const override { return inner_->size(); }
    // Reports writable regardless of the inner device, so the volume accepts write calls.
    bool writable() const override { return true; }
    std::size_t readAt(std::uint64_t offset, MutableByteSpan out) const override {
        // Once a write has exceeded the budget, every later read throws an Io error.
        if (gone_) throw Error(ErrorCode::Io, "device gone", path(), static_cast<std::int64_t>(offset));
        return inner_->readAt(offset, out);
    }
    void writeAt(std::uint64_t offset, ByteSpan in) override {
        // A write larger than the remaining budget writes nothing at all and marks the device
        // gone. Smaller writes spend the budget and go through.
        if (in.size() > budget_) {
            gone_ = true;
            throw Error(ErrorCode::Io, "device gone", path(), static_cast<std::int64_t>(offset));
        }
        budget_ -= in.size();
        inner_->writeAt(offset, in);
    }
    void flush() override { inner_->flush(); }

private:
    std::unique_ptr<BlockDevice> inner_;
    std::uint64_t budget_;
    mutable bool gone_ = false;
};

}  // namespace

TEST(ExfatVolume, DeviceVanishingWhileAFileIsWrittenLeavesNoHalfFile) {
    TempDir dir;
    auto img = cardtest::makeExfatImage(dir, "card.img", 24 << 20);
    {
        // The budget is 5 MiB and the file wants 10 MiB written in 1 MiB chunks. An Io error must
        // come partway through.
        auto vol = ExfatVolume::mount(std::make_shared<VanishingDevice>(openBlockDevice(img, true), 5 * 1048576));
        auto w = vol->createContiguous("TH_Data.bin", 10 * 1048576);
        const std::vector<std::uint8_t> chunk(1048576, 0);
        try {
            for (int i = 0; i < 10; ++i) w->append(chunk);
            ADD_FAILURE() << "all chunks written";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), ErrorCode::Io);
        }
        // Five whole chunks counted as written means the sixth append was the one that failed, and
        // that a failed append adds nothing to the count.
        EXPECT_EQ(w->written(), 5u * 1048576);
        // The half-written file must not be visible through the same volume object.
        EXPECT_THROW(vol->openFile("TH_Data.bin", false), Error);
    }
    // What reached the card is a consistent volume without the file.
    std::string report;
    EXPECT_TRUE(cardtest::fsckClean(img, &report)) << report;
    EXPECT_FALSE(mountImage(img, false)->find("TH_Data.bin"));
}
