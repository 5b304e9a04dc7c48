#pragma once
// Raw card images for the tests: sector 32 names a data file whose header
// sector carries the signature, as an initialised card has it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "card/blockdevice.h"
#include "card/params.h"
#include "common/bytes.h"
#include "memfile.h"
#include "sdmap/records.h"
#include "sdmap/simulator.h"

namespace th::sdmap::testing {

inline constexpr std::uint32_t kTestFileStart = 64;

// An image of `fileSectors` data file sectors after 64 leading sectors.
inline std::string makeRawCard(const std::filesystem::path& dir, const std::string& name,
                               std::uint32_t fileSectors, std::uint32_t used = 0) {
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    std::filesystem::remove(path);
    { std::FILE* f = std::fopen(path.c_str(), "wb"); std::fclose(f); }
    std::filesystem::resize_file(path, (static_cast<std::uint64_t>(kTestFileStart) + fileSectors) * 512);
    auto dev = card::openBlockDevice(path, true);
    dev->writeSector(card::kParamSector, card::encodeParamSector(kTestFileStart, kTestFileStart + fileSectors));
    std::array<std::uint8_t, 512> h{};
    std::copy(card::kFileSignature.begin(), card::kFileSignature.end(), h.begin());
    putLE32(h, card::kUsedSectorsOffset, used);
    dev->writeSector(kTestFileStart, h);
    dev->flush();
    return path;
}

// Logger TH001234 with the internal sensor, from kSep2019 on, one time mark
// per block.
inline SimOptions plainLogger(std::uint32_t minutes, std::uint32_t blockSectors) {
    SimOptions o;
    o.loggerNumber = "TH001234";
    o.firstMinute = kSep2019;
    o.minutes = minutes;
    o.blockSectors = blockSectors;
    o.markEvery = 0;
    return o;
}

// A card image with the blocks of these simulator runs.
inline std::string simulatedCard(const std::filesystem::path& dir, const std::vector<SimOptions>& runs,
                                 std::uint32_t fileSectors = 4096) {
    const std::string img = makeRawCard(dir, "card.img", fileSectors);
    auto dev = card::openBlockDevice(img, true);
    for (const auto& o : runs) simulate(*dev, o);
    return img;
}

// A fresh folder below the system's temporary folder for one test, removed
// with everything in it when the test's variable goes out of scope.
class ScopedDir : public std::filesystem::path {
public:
    explicit ScopedDir(std::filesystem::path p) : std::filesystem::path(std::move(p)) {
        std::filesystem::remove_all(*this);
        std::filesystem::create_directories(*this);
    }
    ~ScopedDir() {
        std::error_code ec;
        std::filesystem::remove_all(*this, ec);
    }
    ScopedDir(const ScopedDir&) = delete;
    ScopedDir& operator=(const ScopedDir&) = delete;
};

inline ScopedDir testDir(const std::string& name) {
    return ScopedDir(std::filesystem::temp_directory_path() /
                     ("th_sdmap_" + name + "_" + std::to_string(::getpid())));
}

}  // namespace th::sdmap::testing
