// The texts of the card's errors, as the user read them before the card
// library spoke in keys.
#include <gtest/gtest.h>

#include "common/error.h"
#include "service/messages.h"

namespace {

using th::Error;
using th::ErrorCode;

// Each Error carries a code, a key, an optional path and number, and may add a value, a sector or
// an errno. errorText builds the user's text from these. For example, device-short with 8388608 as
// its number and a value of 16777216 reads as needing 16777216 bytes and having 8388608. The
// bad-drive-id value does not appear in its text at all.
TEST(CardMessages, KeysGiveTheCardsTexts) {
    struct Case {
        Error error;
        const char* text;
    };
    const Case cases[] = {
        {Error(ErrorCode::Format, "exfat.boot-checksum", "/c.img", 5632),
         "Том exFAT повреждён или не exFAT (/c.img): контрольная сумма загрузочной области не сходится"},
        {Error(ErrorCode::Format, "exfat.chain-past-heap", "/c.img").withValue("77"),
         "Том exFAT повреждён или не exFAT (/c.img): цепочка FAT ведёт за область кластеров (кластер 77)"},
        {Error(ErrorCode::Truncated, "exfat.device-short", "/c.img", 8388608).withValue("16777216"),
         "Носитель короче тома exFAT: нужно 16777216 байт, есть 8388608 (/c.img)"},
        {Error(ErrorCode::NotFound, "exfat.no-file", "/c.img").withValue("TH_Data.bin"),
         "Нет файла TH_Data.bin на /c.img"},
        {Error(ErrorCode::Format, "card.param-sector-busy", "/c.img", 16384).withSector(24),
         "Сектор 32 занят структурами файловой системы (FAT начинается с сектора 24): параметры файла данных "
         "записать нельзя. Отформатируйте карту этой программой"},
        {Error(ErrorCode::NoSpace, "card.no-room-for-data-file").withValue("524\xC2\xA0" "288"),
         "Недостаточно места на носителе для файла данных: свободно 524\xC2\xA0" "288 байт, нужен хотя бы 1 МиБ"},
        {Error(ErrorCode::Invalid, "card.bad-drive-id").withValue("1"), "Неверное ID устройства"},
        {Error(ErrorCode::NotFound, "card.no-such-drive", "q").withValue("Q"),
         "Нет носителя с буквой Q: в списке устройств"},
        {Error(ErrorCode::Access, "process.not-started", "mkfs.exfat").withErrno(EACCES),
         "Не удалось запустить mkfs.exfat: Отказано в доступе"},
    };
    // The key is printed on a mismatch to show which case failed.
    for (const auto& c : cases) EXPECT_EQ(th::svc::errorText(c.error), c.text) << c.error.key();
}

}  // namespace
