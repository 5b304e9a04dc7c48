// The steps of the card initialisation and clearing: the format program's
// log, the data file, the search for its start and sector 32.
#include "card/init.h"

#include <gtest/gtest.h>

#include <fstream>

#include "card/cardfile.h"
#include "card/exfat.h"
#include "card/params.h"
#include "cardtest.h"
#include "common/error.h"

using namespace th;
using namespace th::card;
using cardtest::TempDir;

namespace {

constexpr std::uint64_t kMiB = 1048576;

Sector readSector(const std::string& img, std::uint64_t s) {
    Sector b{};
    openBlockDevice(img, false)->readSector(s, b);
    return b;
}

void writeSector(const std::string& img, std::uint64_t s, const Sector& b) {
    openBlockDevice(img, true)->writeSector(s, b);
}

Sector headerSector() {
    Sector s{};
    std::copy(kFileSignature.begin(), kFileSignature.end(), s.begin());
    return s;
}

}  // namespace

TEST(FormatLog, LinesFromTheThirdOnDecodedFromCp866) {
    struct Case {
        const char* what;
        std::string log;
        std::vector<std::string> lines;
    };
    // "Ошибка" and "диск" in CP866.
    const Case cases[] = {
        {"cp866 log", "line 1\r\nline 2\r\n\x8E\xE8\xA8\xA1\xAA\xA0 \xA4\xA8\xE1\xAA\xA0\r\nend\r\n",
         {"Ошибка диска", "end"}},
        {"two lines", "line 1\nline 2\n", {}},
        // 0xFC and 0xFD are signs of CP866, not letters; 0xF0 is "Ё".
        {"signs from 0xF4 shown as blanks", "1\n2\n\xFC\xA4\xA8\xE1\xAA\xA0\xFD\xF0\n", {" диска Ё"}},
        {"UTF-8 log kept as it is", "1\n2\nКарта защищена\nno newline", {"Карта защищена", "no newline"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir.file("log.txt"), std::ios::binary) << c.log;
        EXPECT_EQ(formatLogLines(dir.file("log.txt")), c.lines);
    }
    EXPECT_TRUE(formatLogLines(dir.file("missing.txt")).empty());
}

TEST(DataFile, ChunksAreWholeAndAtLeastOne) {
    struct Case {
        std::uint64_t freeBytes;
        int percent;
        std::uint64_t chunks;
    };
    const Case cases[] = {
        {15000000000ULL, 50, 7152},
        {15000000000ULL, 0, 1},
        {15000000000ULL, 100, 14305},
        {kMiB, 100, 1},
        {3 * kMiB - 1, 100, 2},
        {15000000000ULL, 250, 14305},  // clamped to 100 %
    };
    for (const auto& c : cases)
        EXPECT_EQ(dataFileChunks(c.freeBytes, c.percent), c.chunks) << c.freeBytes << " " << c.percent;
}

TEST(DataFile, CreationStopsWhenAskedAndReportsHowFarItCame) {
    TempDir dir;
    const auto img = cardtest::makeExfatImage(dir, "card.img", 24 * kMiB);
    auto fs = openCardFileSystem(resolveCard(img, ""), true);
    DataFileCreation made;
    std::vector<int> shown;
    int after = 0;
    DataFileHooks hooks;
    hooks.stopAfterChunk = [&] { return ++after == 3; };
    hooks.progress = [&](int p) { shown.push_back(p); };
    createDataFile(*fs, 20 * kMiB, 50, made, hooks);
    EXPECT_TRUE(made.aborted);
    EXPECT_EQ(made.chunks, 10u);
    EXPECT_EQ(made.recordedBlocks, 4u);
    EXPECT_EQ(made.size, 4 * kMiB);
    EXPECT_FALSE(made.firstSector) << "an interrupted file is not marked";
    EXPECT_EQ(shown, (std::vector<int>{10, 20})) << "whole percentages as they change, not 1";
    fs.reset();
    EXPECT_TRUE(cardtest::fsckClean(img));

    auto again = openCardFileSystem(resolveCard(img, ""), true);
    try {
        createDataFile(*again, kMiB - 1, 50, made);
        ADD_FAILURE() << "created";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::NoSpace);
        EXPECT_EQ(e.key(), "card.no-room-for-data-file");
    }
}

TEST(DataFileStart, FoundOnlyWhereTheSignatureEndsAtAZeroByte) {
    TempDir dir;
    const auto img = cardtest::makeSparseImage(dir, "card.img", 24 * kMiB);
    Sector longer = headerSector();
    longer[kFileSignature.size()] = 'x';  // the signature followed by more text
    writeSector(img, 100, longer);
    writeSector(img, 20001, headerSector());  // beyond the sectors searched
    auto dev = openBlockDevice(img, false);
    EXPECT_FALSE(findDataFileStart(*dev));

    // A quick format keeps old sectors: an older copy of the header before
    // the new file must not become the file start.
    writeSector(img, 4100, headerSector());
    writeSector(img, 6000, headerSector());
    EXPECT_EQ(findDataFileStart(*dev), 4100u);
    EXPECT_EQ(findDataFileStart(*dev, 6000), 6000u);
    EXPECT_FALSE(findDataFileStart(*dev, 9000)) << "the file system's file is not where a header is";
}

TEST(ParamSector, WrittenForTheChunksAndRefusedPastTheCard) {
    TempDir dir;
    const auto img = cardtest::makeSparseImage(dir, "card.img", 24 * kMiB);
    auto dev = openBlockDevice(img, true);
    const FileRange r = writeParamSector(*dev, 6000, 3);
    EXPECT_EQ(r.fileLastSector, 6000u + 3 * 2048);
    EXPECT_EQ(readSector(img, kParamSector), encodeParamSector(6000, 6000 + 3 * 2048));

    try {
        writeParamSector(*dev, 6000, 100);
        ADD_FAILURE() << "written";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::Range);
        EXPECT_EQ(e.key(), "card.data-file-past-sectors");
    }
    EXPECT_EQ(readSector(img, kParamSector), encodeParamSector(6000, 6000 + 3 * 2048));
    clearParamSector(*dev);
    EXPECT_EQ(readSector(img, kParamSector), Sector{});
}

TEST(ParamSector, FreeOnlyBetweenTheBootRegionAndTheFat) {
    TempDir dir;
    const auto img = cardtest::makeExfatImage(dir, "card.img", 24 * kMiB);
    EXPECT_NO_THROW(checkParamSectorFree(*openBlockDevice(img, false)));
    Sector boot = readSector(img, 0);
    putLE32(boot, 80, 24);  // the FAT at sector 24
    writeSector(img, 0, boot);
    try {
        checkParamSectorFree(*openBlockDevice(img, false));
        ADD_FAILURE() << "free";
    } catch (const Error& e) {
        EXPECT_EQ(e.key(), "card.param-sector-busy");
        EXPECT_EQ(e.sector(), 24);
    }
}

TEST(DataFileClearing, RefusesWhatIsNotADataFile) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string contents;
        const char* key;
    };
    const std::string sig(kFileSignature);
    const Case cases[] = {
        {"shorter than the header and 128 sectors", sig + std::string(512 * 129 - 1 - sig.size(), '\0'),
         "card.data-file-short"},
        {"no signature", std::string(512 * 200, '\x01'), "card.data-file-no-signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("TH_Data.bin");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.contents;
        auto f = openHostFile(path, true);
        try {
            clearDataFile(*f);
            ADD_FAILURE() << "cleared";
        } catch (const Error& e) {
            EXPECT_EQ(e.key(), c.key);
        }
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.contents) << "nothing written";
    }
}
