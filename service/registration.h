#pragma once
// Registration of a new logger as the transfer runs it: the question, the
// dialog "Новая запись в базе данных" (asked through the front), the check
// of its texts and the creation of the database file.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "database/registration.h"
#include "database/thdfile.h"
#include "service/ui.h"

namespace th::svc {

// The error box of "Принять" while a text is missing.
inline constexpr std::string_view kAllFieldsRequired = "Все поля должны быть заполнены";

// "Термогигрометр <number> в базе данных отсутствует. Зарегистрировать его?"
std::string registerQuestion(const std::string& thNumberString);

// The registration dialog of the front: the three texts when it closed with
// "Принять", nothing when cancelled.
using RegistrationDialog = std::function<std::optional<db::RegistrationTexts>(const db::BlockIdentity&)>;

// "Принять": the header of the new database file, or nothing after an error
// box (a text is missing, or a date of the block cannot be written).
std::optional<db::HeaderBytes> acceptRegistration(const db::BlockIdentity& block, const db::RegistrationTexts& texts,
                                                  Dialogs& dialogs);

// createDBFile: runs the dialog and creates the database file of the
// block's logger; true when the file was created. A cancelled dialog or
// missing texts (error box) create nothing. The file is never created over
// an existing one. Throws Error when the file cannot be created.
bool createDBFile(const std::string& dataDir, const db::BlockIdentity& block, const RegistrationDialog& dialog,
                  Dialogs& dialogs);

}  // namespace th::svc
