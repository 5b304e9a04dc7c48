#pragma once
// The ground of the transfer tests: a card's data file built block by block,
// an empty database folder beside it, and recording wrappers around the
// card's file and every database file the transfer opens.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "card/cardfile.h"
#include "database/dbfile.h"
#include "database/thdfile.h"
#include "sdmap/records.h"
#include "cardfixture.h"
#include "dbtest_util.h"
#include "recording.h"

namespace dbtest {

class CardRun : public ::testing::Test {
protected:
    void makeCardFile(const std::vector<BlockSpec>& blocks) {
        cardPath = dir.file("TH_Data.bin");
        writeAll(cardPath, buildCard(blocks));
        card = std::make_unique<RecordingCardFile>(th::card::openHostFile(cardPath, true), events);
        dataDir = dir.file("Data");
        std::filesystem::create_directories(dataDir);
    }
    // Opens database files behind RecordingDbFile.
    th::db::DbFileOpener recordingOpener() {
        return [this](const std::string& p, th::db::DbOpenMode m) -> std::unique_ptr<th::RandomFile> {
            return std::make_unique<RecordingDbFile>(th::db::openDbFile(p, m), events);
        };
    }
    std::vector<th::sdmap::BlockRef> blocks() const { return th::sdmap::walkBlocks(*card).blocks; }
    std::uint32_t headerSector(std::size_t block) const { return blocks().at(block).headerSector; }
    std::uint8_t flagOf(std::size_t block) const { return blocks().at(block).header.recordedFlag; }
    std::string dbPath(const std::string& number = "TH________001234") const {
        return dataDir + "/" + number + ".THD";
    }
    th::db::THDFileRecord slot(std::uint64_t offset, const std::string& number = "TH________001234") const {
        return th::db::THDFileRecord::decode(readAt(dbPath(number), offset, 16));
    }

    TempDir dir;
    std::string cardPath, dataDir;
    Events events;
    std::unique_ptr<th::RandomFile> card;
};

// A block of 2019-09-01 10:00 with three measurements.
inline BlockSpec threeMeasurements() {
    BlockSpec b;
    b.records = {mark(kSep1At10), meas(231), meas(232), meas(233)};
    return b;
}

}  // namespace dbtest
