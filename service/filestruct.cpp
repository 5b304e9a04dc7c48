/*
 * Reads the database file's structure and turns it into viewer lines with the Russian texts. Any
 * Error from reading or formatting is shown through dialogs.error and becomes an empty optional.
 */
#include "service/filestruct.h"

#include "common/error.h"
#include "reports/filestruct.h"
#include "service/filestruct_texts.h"
#include "service/messages.h"

namespace th::svc {

std::optional<std::vector<std::string>> fileStructure(const std::string& path, Dialogs& dialogs) {
    try {
        return reports::fileStructLines(reports::readFileStructure(path), fileStructTexts());
    } catch (const Error& e) {
        dialogs.error(errorText(e));
        return std::nullopt;
    }
}

}  // namespace th::svc
