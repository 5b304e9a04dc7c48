// Sector 32, the fill-level search and raw sector positions.
#include "card/params.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "cardtest.h"
#include "common/error.h"

using namespace th;
using namespace th::card;
using cardtest::TempDir;

namespace {

// A device of any size whose sectors are zero except those given; counts
// the sector reads.
class SparseDevice final : public BlockDevice {
public:
    // Sectors missing from the map read as zeros, so a device past 2^31 sectors costs only the
    // sectors actually written.
    explicit SparseDevice(std::uint64_t sectors) : size_(sectors * kSectorSize) {}
    const std::string& path() const override { return path_; }
    std::uint64_t size() const override { return size_; }
    bool writable() const override { return true; }
    std::size_t readAt(std::uint64_t offset, MutableByteSpan out) const override {
        // Reads past the end throw Truncated, which the truncated-image test relies on.
        if (offset + out.size() > size_) throw Error(ErrorCode::Truncated, "past the end", path_);
        std::fill(out.begin(), out.end(), 0);
        // Works a whole sector at a time, so offset and length are expected to be multiples of
        // kSectorSize.
        for (std::size_t i = 0; i < out.size(); i += kSectorSize) {
            auto it = sectors_.find((offset + i) / kSectorSize);
            if (it != sectors_.end()) std::copy(it->second.begin(), it->second.end(), out.begin() + static_cast<long>(i));
            // Counts sectors rather than calls, so the probe bound in the bisection test is a
            // bound on sectors read.
            ++reads;
        }
        return out.size();
    }
    void writeAt(std::uint64_t offset, ByteSpan in) override {
        // Each whole sector is copied into the map, creating the entry if it is absent.
        for (std::size_t i = 0; i < in.size(); i += kSectorSize)
            std::copy_n(in.begin() + static_cast<long>(i), kSectorSize, sectors_[(offset + i) / kSectorSize].begin());
    }
    void flush() override {}

    // Puts t little-endian into the first four bytes, where SectorTime and the fill-level search
    // read a sector's time.
    void setTime(std::uint64_t sector, std::uint32_t t) { putLE32(sectors_[sector], 0, t); }
    Sector& sector(std::uint64_t s) { return sectors_[s]; }
    // mutable so the const readAt can count.
    mutable int reads = 0;

private:
    std::string path_ = "sparse";
    std::uint64_t size_;
    std::map<std::uint64_t, Sector> sectors_;
};

// A card whose sector 32 names a data file [start, end) with its header.
void describeFile(SparseDevice& dev, std::uint32_t start, std::uint32_t end) {
    // Sector 32 names the file; its first sector is the header that carries the signature.
    dev.writeSector(kParamSector, encodeParamSector(start, end));
    Sector header{};
    std::copy(kFileSignature.begin(), kFileSignature.end(), header.begin());
    // 77 comes back as usedSectors in every bisection case.
    putLE32(header, kUsedSectorsOffset, 77);
    dev.writeSector(start, header);
}

}  // namespace

TEST(ParamSector, HasTheLayoutTheLoggerReads) {
    // 4128 = 0x1020 and 24608 = 0x6020, stored little-endian at 128 and 132 as 20 10 00 00 and 20
    // 60 00 00.
    Sector s = encodeParamSector(4128, 24608);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data()), 75), kParamText);
    const std::uint8_t marks[] = {0xF0, 0xAA, 0xBB, 0xCC};
    EXPECT_TRUE(std::equal(std::begin(marks), std::end(marks), s.begin() + 112));
    const std::uint8_t start[] = {0x20, 0x10, 0, 0}, end[] = {0x20, 0x60, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(start), std::end(start), s.begin() + 128));
    EXPECT_TRUE(std::equal(std::begin(end), std::end(end), s.begin() + 132));
    const std::uint8_t marks2[] = {0xFA, 0xFB, 0xFC, 0xFD};
    EXPECT_TRUE(std::equal(std::begin(marks2), std::end(marks2), s.begin() + 136));
    // Spot checks that the gaps around the fields and the tail stay zero.
    for (std::size_t i : {75u, 111u, 116u, 127u, 140u, 511u}) EXPECT_EQ(s[i], 0) << i;

    FileRange p = decodeParamSector(s);
    EXPECT_TRUE(p.markersPresent);
    EXPECT_EQ(p.fileFirstSector, 4128u);
    EXPECT_EQ(p.fileLastSector, 24608u);
    // Clearing one byte of the marker group at 136..139 is enough to mark the sector as lacking
    // its markers.
    s[139] = 0;
    EXPECT_FALSE(decodeParamSector(s).markersPresent);
}

TEST(FillLevel, BisectionFindsTheLastRecordedSector) {
    struct Case {
        const char* what;
        std::uint32_t start, end;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // [from, to) with rising times from t0
        std::uint32_t expected;
    };
    // The header sits at S, data starts at S + 1, and E - S = 8192 sectors.
    constexpr std::uint32_t S = 5000, E = S + 2048 * 4;
    const Case cases[] = {
        {"nothing written", S, E, {}, S + 1},
        {"only the first data sector", S, E, {{S + 1, S + 2}}, S + 1},
        {"a third written", S, E, {{S + 1, S + 2731}}, S + 2730},
        {"whole file", S, E, {{S + 1, E}}, E - 1},
        // Wrapped: the logger restarted at the file's start with newer times;
        // the search stays on the newest run.
        {"wrap-around", S, E, {{S + 1 + 6000, E}, {S + 1, S + 1 + 3000}}, S + 3000},
        {"end before start (damaged)", S, S - 100, {{S + 1, S + 50}}, S + 1},
        // One probe, at the header sector, whose first bytes are the signature.
        {"end equals start", S, S, {{S + 1, S + 50}}, S},
        {"above 2^31", 0x80000100u, 0x80000100u + 2048 * 8, {{0x80000101u, 0x80000101u + 9999}}, 0x80000101u + 9998},
    };
    for (const auto& c : cases) {
        // Every case uses a device big enough for the above-2^31 case; only written sectors take
        // memory.
        SparseDevice dev(0x80000100ull + 2048 * 9);
        describeFile(dev, c.start, c.end);
        // Times keep rising across runs, so a later run in the list is newer, which is what makes
        // the wrap-around case.
        std::uint32_t t = 1000;
        for (const auto& [from, to] : c.runs)
            for (std::uint32_t s = from; s < to; ++s) dev.setTime(s, t++);
        // Reset so only readFileParams' reads are counted.
        dev.reads = 0;
        FileParams p = readFileParams(dev);
        EXPECT_EQ(p.lastRecordedSector, c.expected) << c.what;
        EXPECT_EQ(p.firstFileSector, c.start + 1) << c.what;
        EXPECT_EQ(p.lastFileSector, c.end) << c.what;
        EXPECT_TRUE(p.signatureOk) << c.what;
        EXPECT_EQ(p.usedSectors, 77u) << c.what;
        // Three fixed reads plus at most 17 probes. Range 8192 needs about 13 probes and range
        // 16384 about 14.
        EXPECT_LE(dev.reads, 3 + 17) << c.what << ": about log2(end - first) probes";
    }
}

TEST(FillLevel, DisplayParamsLines) {
    FileParams p;
    p.firstFileSector = 4129;
    p.lastFileSector = 24608;
    p.lastRecordedSector = 4129;
    // Five lines, the last a single space; when the last recorded sector equals the first data
    // sector, the fourth line says the data block is empty.
    EXPECT_EQ(displayParams(p), (std::vector<std::string>{"Информация о SD", "Первый сектор данных    - 4129",
                                                           "Последний сектор данных     - 24608",
                                                           "Блок данных пуст", " "}));
    p.lastRecordedSector = 5000;
    EXPECT_EQ(displayParams(p)[3], "Последний записанный сектор - 5000");
}

TEST(RawAccess, SectorsBeyond4GiBAreReachedExactly) {
    TempDir dir;
    // 8388608 sectors * 512 = 4 GiB exactly; the extra 4096 sectors are 2 MiB.
    const std::uint64_t sectors = 8388608ull + 4096;  // 4 GiB + 2 MiB, sparse
    std::string img = cardtest::makeSparseImage(dir, "big.img", sectors * kSectorSize);
    {
        auto dev = openBlockDevice(img, true);
        Sector s{};
        putLE32(s, 0, 0xA1B2C3D4);
        dev->writeSector(8388608 + 7, s);
        putLE32(s, 0, 0x01020304);
        dev->writeSector(sectors - 1, s);
    }
    std::ifstream raw(img, std::ios::binary);
    // (8388608 + 7) * 512 = 4,294,970,880, past 2^32, so the offset must be 64-bit.
    raw.seekg(static_cast<std::streamoff>((8388608ull + 7) * 512));
    std::uint8_t b[4];
    raw.read(reinterpret_cast<char*>(b), 4);
    EXPECT_EQ(le32(b, 0), 0xA1B2C3D4u);
    // 7 * 512 is where the write would land if the byte offset were cut to 32 bits; it must still
    // read zero.
    raw.seekg(static_cast<std::streamoff>(7 * 512));
    raw.read(reinterpret_cast<char*>(b), 4);
    EXPECT_EQ(le32(b, 0), 0u) << "the write must not wrap to the first 4 GiB";

    auto dev = openBlockDevice(img, false);
    EXPECT_EQ(SectorTime(*dev, 8388608 + 7), 0xA1B2C3D4u);
    // sectors - 1 = 8392703 fits in uint32, so the cast loses nothing.
    EXPECT_EQ(SectorTime(*dev, static_cast<std::uint32_t>(sectors - 1)), 0x01020304u);  // the last sector
    Sector s{};
    // Index sectors is one past the last sector.
    EXPECT_THROW(dev->readSector(sectors, s), Error);
}

TEST(FillLevel, SectorNumbersAbove2To31InASparseImage) {
    TempDir dir;
    // Setting the top bit of a 32-bit sector number would turn it negative in signed 32-bit
    // arithmetic.
    const std::uint64_t start = (1ull << 31) + 1000;
    const std::uint64_t sectors = start + 2048 * 2 + 16;
    std::string img = cardtest::makeSparseImage(dir, "huge.img", sectors * kSectorSize);
    auto dev = openBlockDevice(img, true);
    const auto end = static_cast<std::uint32_t>(start + 2048 * 2);
    dev->writeSector(kParamSector, encodeParamSector(static_cast<std::uint32_t>(start), end));
    Sector s{};
    std::copy(kFileSignature.begin(), kFileSignature.end(), s.begin());
    dev->writeSector(start, s);
    // Times 501..3500 rise through sectors start+1..start+3000, so the last recorded sector is
    // start + 3000.
    for (std::uint32_t k = 1; k <= 3000; ++k) {
        putLE32(s, 0, 500 + k);
        dev->writeSector(start + k, s);
    }
    FileParams p = readFileParams(*dev);
    EXPECT_EQ(p.lastRecordedSector, start + 3000);
}

TEST(FillLevel, TruncatedImageGivesAnErrorNotAGuess) {
    // The file ends at 7048 but the device holds 6000 sectors, so a probe past the end has to
    // surface as an error.
    SparseDevice dev(6000);  // sector 32 names a file that runs past the end
    describeFile(dev, 5000, 5000 + 2048);
    dev.setTime(5001, 7);
    EXPECT_THROW(readFileParams(dev), Error);
}
