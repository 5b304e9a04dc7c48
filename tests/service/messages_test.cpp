#include "service/messages.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/error.h"

namespace {

using th::Error;
using th::ErrorCode;

TEST(Messages, SystemErrorsSpeakRussianAndKeepThePath) {
    struct Case {
        int err;
        ErrorCode code;
        const char* text;
    };
    const Case cases[] = {
        {ENOENT, ErrorCode::NotFound, "Нет такого файла или каталога: /d/TH_Data.bin"},
        {EACCES, ErrorCode::Access, "Отказано в доступе: /d/TH_Data.bin"},
        {ENOSPC, ErrorCode::NoSpace, "На устройстве не осталось свободного места: /d/TH_Data.bin"},
        {EROFS, ErrorCode::Access, "Файловая система доступна только для чтения: /d/TH_Data.bin"},
        {EBUSY, ErrorCode::Busy, "Устройство или ресурс занято: /d/TH_Data.bin"},
        {EIO, ErrorCode::Io, "Ошибка ввода/вывода: /d/TH_Data.bin"},
    };
    for (const auto& c : cases) {
        Error e = th::systemError(c.err, "/d/TH_Data.bin");
        EXPECT_EQ(e.code(), c.code) << c.err;
        EXPECT_EQ(th::svc::errorText(e), c.text);
    }
}

TEST(Messages, KeyedErrorsFillTheirTemplate) {
    Error e(ErrorCode::Io, "io.write-no-progress", "/x/1.THD", 512);
    EXPECT_EQ(th::svc::errorText(e), "Запись не выполнена: /x/1.THD");
    // what() stays plain ASCII context for logs.
    EXPECT_STREQ(e.what(), "io.write-no-progress: /x/1.THD @512");
}

}  // namespace
