// The exFAT volume layer against images made and judged by the real tools.
#include "card/exfat.h"

#include <gtest/gtest.h>

#include <numeric>

#include "cardtest.h"
#include "common/error.h"

using namespace th;
using namespace th::card;
using cardtest::TempDir;

namespace {

std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return v;
}

std::shared_ptr<ExfatVolume> mountImage(const std::string& path, bool writable) {
    return ExfatVolume::mount(openBlockDevice(path, writable));
}

std::vector<std::uint8_t> readAll(RandomAccessFile& f) {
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
        auto vol = mountImage(img, true);
        const auto freeBefore = vol->freeBytes();
        vol->writeWholeFile("TH_Data.bin", contiguous, true);
        vol->writeWholeFile("Chained file.txt", chained, false);
        EXPECT_LT(vol->freeBytes(), freeBefore - contiguous.size());
    }
    std::string report;
    EXPECT_TRUE(cardtest::fsckClean(img, &report)) << report;

    auto vol = mountImage(img, false);
    auto a = vol->openFile("th_data.BIN", false);  // letter case ignored
    EXPECT_EQ(readAll(*a), contiguous);
    auto b = vol->openFile("CHAINED FILE.TXT", false);
    EXPECT_EQ(readAll(*b), chained);
    auto info = vol->find("Chained file.txt");
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->noFatChain);
    auto clusters = vol->clusterChain(info->firstCluster, info->dataLength, false);
    EXPECT_NE(clusters[1], clusters[0] + 1) << "the chain should jump";
}
