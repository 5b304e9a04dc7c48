/*
 * Checks how errorText turns errors into the Russian texts the user sees. System errno values map
 * to an ErrorCode and a message with the path appended, while keyed errors fill a template and
 * what() keeps an ASCII form for logs. Date parsing errors keep their own texts, and a value
 * holding a brace placeholder is inserted as it stands. The last test scans the core source
 * folders for every literal key thrown as Error(ErrorCode::..., "key") and requires each key to
 * have a text.
 */
#include "service/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>

#include "common/error.h"
#include "common/timebase.h"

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
    // Key, path and offset are all kept: the user text uses only the path, while what() shows
    // "key: path @offset".
    Error e(ErrorCode::Io, "io.write-no-progress", "/x/1.THD", 512);
    EXPECT_EQ(th::svc::errorText(e), "Запись не выполнена: /x/1.THD");
    // what() stays plain ASCII context for logs.
    EXPECT_STREQ(e.what(), "io.write-no-progress: /x/1.THD @512");
}

TEST(Messages, DateErrorsOfTheTimeBaseKeepTheirTexts) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"aa.08.2019", "'aa' - недопустимое целое значение"},
        {"31.02.2019", "Неверный аргумент для кодирования даты: 31.02.2019"},
    };
    for (const auto& c : cases) {
        // ADD_FAILURE records the failure without leaving the loop, so every case is still
        // checked.
        try {
            (void)th::str2time(c.text);
            ADD_FAILURE() << c.text;
        } catch (const Error& e) {
            EXPECT_EQ(th::svc::errorText(e), c.message);
        }
    }
    try {
        (void)th::strToDate("32.01.2020");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(th::svc::errorText(e), "'32.01.2020' - недопустимая дата");
    }
    try {
        (void)th::encodeDate(2019, 2, 29);
        // The date is reported without leading zeros, as 29.2.2019.
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(th::svc::errorText(e), "Неверная дата: 29.2.2019");
    }
}

}  // namespace

TEST(Messages, AValueHoldingAPlaceholderStaysAsItIs) {
    // Values come from files and users: they are never read as a template.
    Error e(ErrorCode::Range, "report.date-range", "/x/{value}.THD");
    // The template is filled once, so the braces in the value stay literal.
    e.withValue("{path}");
    EXPECT_EQ(th::svc::errorText(e), "Дата вне допустимого диапазона: {path}");
}

// Every error the core throws with a literal key has a Russian text: a key
// without one reaches the user as a bare dotted name.
TEST(Messages, EveryKeyThrownByTheCoreHasARussianText) {
    namespace fs = std::filesystem;
    // The pattern matches a literal Error(ErrorCode::Name, "key") where the key is lowercase and
    // dotted, with at least one dot; keys built at run time or passed through variables are not
    // matched.
    const std::regex thrown(R"re(Error\(\s*ErrorCode::\w+,\s*"([a-z][a-z0-9-]*(\.[a-z0-9-]+)+)")re");
    int keys = 0;
    for (const char* dir : {"card", "sdmap", "database", "reports", "pdf", "common", "service"}) {
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(TH_SOURCE_DIR) / dir)) {
            if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
            std::ifstream in(entry.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (std::sregex_iterator it(text.begin(), text.end(), thrown), end; it != end; ++it) {
                ++keys;
                EXPECT_TRUE(th::svc::hasErrorText((*it)[1].str())) << (*it)[1].str() << " in " << entry.path();
            }
        }
    }
    // The count guards the scan itself: a wrong source folder or pattern would match nothing and
    // pass every check.
    EXPECT_GT(keys, 40) << "the scan found the core's errors";
}
