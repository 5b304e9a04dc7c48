/*
 * Handles the registration of a new logger: the question text, the check behind "Принять", and
 * createDBFile, which runs the front's dialog and then writes the database file. Each step checks
 * the texts with db::dataOK and shows the fixed error box when a field is missing.
 */
#include "service/registration.h"

#include "common/error.h"
#include "service/messages.h"

namespace th::svc {

std::string registerQuestion(const std::string& thNumberString) {
    return "Термогигрометр " + thNumberString + " в базе данных отсутствует. Зарегистрировать его?";
}

// Only Error from building the header becomes an error box; any other exception passes to the
// caller.
std::optional<db::HeaderBytes> acceptRegistration(const db::BlockIdentity& block, const db::RegistrationTexts& texts,
                                                  Dialogs& dialogs) {
    if (!db::dataOK(texts)) {
        dialogs.error(kAllFieldsRequired);
        return std::nullopt;
    }
    try {
        return db::buildRegistrationHeader(block, texts);
    } catch (const Error& e) {
        dialogs.error(errorText(e));
        return std::nullopt;
    }
}

bool createDBFile(const std::string& dataDir, const db::BlockIdentity& block, const RegistrationDialog& dialog,
                  Dialogs& dialogs) {
    // Without a dialog, nothing is asked or created.
    if (!dialog) return false;
    const std::optional<db::RegistrationTexts> texts = dialog(block);
    if (!texts) return false;
    if (!db::dataOK(*texts)) {
        dialogs.error(kAllFieldsRequired);
        return false;
    }
    // Errors of db::createDBFile propagate to the caller.
    db::createDBFile(dataDir, block, *texts);
    return true;
}

}  // namespace th::svc
