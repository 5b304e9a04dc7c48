// The demonstration card of thtool demo.
#include "service/mapdemo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "card/medium.h"
#include "common/timebase.h"
#include "sdmap/cardimage.h"
#include "sdmap/datafile.h"
#include "sdmap/demo.h"
#include "service/ui.h"

using namespace th;
using namespace th::sdmap;
using namespace th::sdmap::testing;

TEST(DemoCard, TwoLoggersOnAnInitialisedImageCreatedOnce) {
    const auto dir = testDir("demo");
    const std::string img = (dir / "Cards" / "demo.img").string();
    LinesLog log;
    ASSERT_TRUE(svc::createDemoCard(img, log));
    // The image has the fixed demo size, whatever the number of blocks written into it.
    EXPECT_EQ(std::filesystem::file_size(img), kDemoImageBytes);
    // Through the card's file system, as the windows read it.
    const CardDataFile df = openCardDataFile(card::resolveCard(img, (dir / "Cards").string()), false);
    EXPECT_NE(df.path.find("TH_Data.bin"), std::string::npos);
    const BlockWalk w = walkBlocks(*df.file);
    // The walk must end at the used count, not at a damaged or cut block.
    EXPECT_EQ(w.end, WalkEnd::UsedReached);
    std::set<std::string> loggers, external;
    bool limits = false;
    // Each block adds its logger number, and a block whose external number is not the absent
    // marker counts as a logger with an external sensor. Every data sector's records are scanned,
    // limits becomes true at the first temperature-limits record, and returning true keeps the
    // sector loop going.
    for (const auto& b : w.blocks) {
        loggers.insert(b.header.thNumberString);
        if (b.header.osNumberString != kAbsentNumber) external.insert(b.header.thNumberString);
        forEachDataSector(*df.file, b.headerSector, b.header.blockLength, [&](std::uint32_t, ByteSpan s) {
            forEachRecord(s, [&](const Record& r, ByteSpan) {
                limits = limits || r.kind == RecordKind::TemperatureLimits;
            });
            return true;
        });
    }
    EXPECT_EQ(loggers.size(), 2u);
    EXPECT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines.front(), "Карта инициализирована: " + img);
    EXPECT_EQ(external.size(), 1u);
    EXPECT_TRUE(limits);
    // The blocks cover at least the four weeks up to yesterday, measured from today so the test
    // holds on any day it runs.
    EXPECT_GE(w.blocks.back().header.tEnd, today() - 1);
    EXPECT_LE(w.blocks.front().header.tStart, today() - 29);

    // A second call on the existing image returns false and leaves its modification time
    // unchanged, so the card is created only once.
    const auto before = std::filesystem::last_write_time(img);
    EXPECT_FALSE(svc::createDemoCard(img, log));
    EXPECT_EQ(std::filesystem::last_write_time(img), before);
}
