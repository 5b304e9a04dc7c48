#pragma once
// Registration of a new logger: the database header built from the user's
// three texts and the identity fields of the block that brings the logger,
// written as a new 512-byte file.
#include <cstdint>
#include <string>

#include "database/thdfile.h"

namespace th::db {

// What the registration takes from the block being transferred.
struct BlockIdentity {
    std::string thNumberString;  // logger number, 16 characters
    std::string thProdDate;      // DD/MM/YYYY
    std::string isNumberString;  // internal sensor, or sdmap::kAbsentNumber
    std::string isProdDate;      // DD/MM/YYYY (00/00/0000 for an absent sensor)
    std::string osNumberString;  // external sensor, or sdmap::kAbsentNumber
    std::string osProdDate;
    std::uint32_t productionMinute = 0;  // 00:00 of the production day
    std::uint8_t fileVersion = 0;        // record layout version of the logger
    double tStart = 0;                   // block start (date value)
    double tEnd = 0;                     // block end
};

// The three texts the user enters.
struct RegistrationTexts {
    std::string location;
    std::string company;
    std::string person;
};

// All three texts are filled in.
bool dataOK(const RegistrationTexts& texts);

// The whole header of a new database file: the eleven lines (free texts cut
// to 64 characters), the production minute, the layout version; the last
// write access stays zero until the first transfer.
HeaderBytes buildRegistrationHeader(const BlockIdentity& block, const RegistrationTexts& texts);

// Creates dataDir/<number>.THD holding the header alone and returns its
// path. The file appears complete or not at all, and an existing file of that
// name is never replaced (Error(Invalid, "file.exists")). Throws
// Error(Invalid, "db.unsafe-number") for a number that cannot name a file,
// and the platform's error when the file cannot be created.
std::string createDBFile(const std::string& dataDir, const BlockIdentity& block,
                         const RegistrationTexts& texts);

}  // namespace th::db
