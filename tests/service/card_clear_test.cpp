// The clearing of a card's data.
#include <gtest/gtest.h>

#include "cardflow.h"

using namespace cardflow;

namespace {

// An initialised card on which the logger wrote `sectors` data sectors
// (times from 1001, last byte 0xEE); returns the data file's start.
std::uint32_t initialisedCardWithData(Card& card, std::uint32_t sectors) {
    EXPECT_EQ(card.initialise(0), CardInitialiser::Outcome::Done);
    const std::uint32_t start = decodeParamSector(readSector(card.img, kParamSector)).fileFirstSector;
    Sector header = readSector(card.img, start);
    putLE32(header, kUsedSectorsOffset, sectors);
    writeSector(card.img, start, header);
    Sector data{};
    data[511] = 0xEE;
    for (std::uint32_t k = 1; k <= sectors; ++k) {
        putLE32(data, 0, 1000 + k);
        writeSector(card.img, start + k, data);
    }
    return start;
}

}  // namespace

TEST(CardClearing, ZeroesTheCountAndTheFirstDataSectors) {
    Card card;
    const std::uint32_t start = initialisedCardWithData(card, 300);
    {
        auto before = card::readFileParams(*openBlockDevice(card.img, false));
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
    EXPECT_EQ(card.memo2.lines[3], "Последний записанный сектор - " + std::to_string(start + 300));
    Sector h = readSector(card.img, start);
    EXPECT_TRUE(hasFileSignature(h));
    EXPECT_EQ(le32(h, kUsedSectorsOffset), 0u);
    for (std::uint32_t k = 1; k <= 128; ++k) EXPECT_EQ(readSector(card.img, start + k), Sector{}) << k;
    EXPECT_EQ(readSector(card.img, start + 129)[511], 0xEE) << "only 128 sectors are cleared";
    EXPECT_EQ(displayParams(card::readFileParams(*openBlockDevice(card.img, false)))[3], "Блок данных пуст");
    EXPECT_TRUE(cardtest::fsckClean(card.img));
}

TEST(CardClearing, ADamagedSector32ShowsTheReadErrorBoxAndWritesNothing) {
    // Sector 32 that puts the data past the card's end: the fill level
    // cannot be read, so the clearing asks nothing and writes nothing; the
    // box said the system's message instead of "Ошибка чтения".
    Card card;
    const std::uint32_t start = initialisedCardWithData(card, 7);
    writeSector(card.img, kParamSector, encodeParamSector(start, 0x7FFFFFFF));
    const std::string before = fileBytes(card.img);

    card.dialogs = {};
    card.dialogs.defaultAnswer = true;
    card.memo2.clear();
    EXPECT_FALSE(card.initialiser().clear(card.medium));
    EXPECT_EQ(card.dialogs.errors(), std::vector<std::string>{"Ошибка чтения"});
    EXPECT_EQ(card.dialogs.boxes.size(), 1u) << "nothing is asked";
    ASSERT_EQ(card.memo2.lines.size(), 1u);
    EXPECT_NE(card.memo2.lines[0].find(card.img), std::string::npos) << card.memo2.lines[0];
    EXPECT_EQ(fileBytes(card.img), before);
}

