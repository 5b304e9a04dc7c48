/*
 * Registers a logger by building its whole 512-byte header in memory from the block identity and
 * the user's texts, then creating the database file from that header in one step. The path is
 * checked and the header built before anything is created, so a bad logger number or a date that
 * gives no date line leaves no file behind.
 */
#include "database/registration.h"

#include <algorithm>
#include <vector>

#include "common/atomicfile.h"

namespace th::db {

bool dataOK(const RegistrationTexts& texts) {
    return !texts.location.empty() && !texts.company.empty() && !texts.person.empty();
}

HeaderBytes buildRegistrationHeader(const BlockIdentity& block, const RegistrationTexts& texts) {
    const std::vector<std::string> lines = {
        block.thNumberString, block.thProdDate,     texts.location,
        texts.company,        texts.person,         block.isNumberString,
        block.isProdDate,     block.osNumberString, block.osProdDate,
        dateLineText(block.tStart), dateLineText(block.tEnd),
    };
    // Zero-filled so the last write access and every byte not set below stay zero.
    HeaderBytes header{};
    const auto area = encodeHeaderText(lines);
    std::copy(area.begin(), area.end(), header.begin());
    putLE32(header, kProductionMinuteOffset, block.productionMinute);
    header[kFileVersionOffset] = block.fileVersion;
    return header;
}

std::string createDBFile(const std::string& dataDir, const BlockIdentity& block,
                         const RegistrationTexts& texts) {
    const std::string path = dbFilePath(dataDir, block.thNumberString);
    const HeaderBytes header = buildRegistrationHeader(block, texts);
    createAtomically(path, header);
    return path;
}

}  // namespace th::db
