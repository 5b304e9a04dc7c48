/*
 * Turns Error objects into Russian messages. errorText first handles failed system calls by the
 * errno's text, then looks up the key's template and fills its placeholders from the error's
 * context, and falls back to the error's own what() text for unknown keys. Templates live in one
 * table that is built on first use. systemText gives fixed Russian texts for common errno values
 * and defers to systemErrorText for the rest.
 */
#include "service/messages.h"

#include <cerrno>
#include <string>
#include <unordered_map>

namespace th::svc {

namespace {

// Templates of the error keys. Placeholders: {path} {value} {offset}
// {sector} {system}. Keep each area's rows in its own block.
const std::unordered_map<std::string_view, std::string_view>& errorTemplates() {
    // The function-local static is built once, on first call. Keys and values view string
    // literals, so they stay valid for the whole program, and lookups by e.key() need no copies.
    static const std::unordered_map<std::string_view, std::string_view> table = {
        // ---- common
        {"io.write-no-progress", "Запись не выполнена: {path}"},
        {"file.truncated", "чтение за концом носителя: {path}"},
        {"file.no-resize", "Длину файла нельзя изменить: {path}"},
        {"file.exists", "Файл уже существует: {path}"},
        {"file.not-regular", "Не является обычным файлом: {path}"},
        {"time.bad-date", "Неверная дата: {value}"},
        {"time.bad-integer", "'{value}' - недопустимое целое значение"},
        {"time.bad-date-text", "'{value}' - недопустимая дата"},
        {"time.bad-date-argument", "Неверный аргумент для кодирования даты: {value}"},
        //
        //
        // ---- card: device, exFAT layer, sector 32, initialisation
        {"process.not-started", "Не удалось запустить {path}: {system}"},
        {"card.bad-drive-id", "Неверное ID устройства"},
        {"card.no-such-drive", "Нет носителя с буквой {value}: в списке устройств"},
        {"card.not-a-card", "Не файл образа и не блочное устройство: {path}"},
        {"card.write-past-end", "запись за концом файла {path}"},
        {"card.file-read-only", "Файл открыт только для чтения: {path}"},
        {"card.file-no-space", "Недостаточно места на носителе для файла {value}"},
        {"card.umount-failed", "umount {path}: {value}"},
        {"card.param-sector-busy",
         "Сектор 32 занят структурами файловой системы (FAT начинается с сектора {sector}): параметры файла "
         "данных записать нельзя. Отформатируйте карту этой программой"},
        {"card.data-file-past-sectors", "Файл данных выходит за пределы адресуемых секторов"},
        {"card.no-room-for-data-file",
         "Недостаточно места на носителе для файла данных: свободно {value} байт, нужен хотя бы 1 МиБ"},
        {"card.data-file-short", "Файл данных {path} короче {value} байт"},
        {"card.data-file-no-signature", "Файл данных {path} не начинается с подписи"},
        {"exfat.not-exfat", "Носитель не отформатирован в exFAT ({path})"},
        {"exfat.device-short", "Носитель короче тома exFAT: нужно {value} байт, есть {offset} ({path})"},
        {"exfat.boot-short", "Том exFAT повреждён или не exFAT ({path}): загрузочный сектор короче 512 байт"},
        {"exfat.boot-signature", "Том exFAT повреждён или не exFAT ({path}): нет подписи загрузочного сектора"},
        {"exfat.sector-size", "Том exFAT повреждён или не exFAT ({path}): размер сектора вне 512..4096"},
        {"exfat.cluster-size", "Том exFAT повреждён или не exFAT ({path}): размер кластера больше 32 МиБ"},
        {"exfat.fat-count", "Том exFAT повреждён или не exFAT ({path}): число FAT не 1 и не 2"},
        {"exfat.active-fat", "Том exFAT повреждён или не exFAT ({path}): активная FAT не существует"},
        {"exfat.fat-in-boot-region", "Том exFAT повреждён или не exFAT ({path}): FAT внутри загрузочной области"},
        {"exfat.fat-short", "Том exFAT повреждён или не exFAT ({path}): FAT короче числа кластеров"},
        {"exfat.heap-overlaps-fat", "Том exFAT повреждён или не exFAT ({path}): область кластеров перекрывает FAT"},
        {"exfat.cluster-count", "Том exFAT повреждён или не exFAT ({path}): неверное число кластеров"},
        {"exfat.heap-past-volume", "Том exFAT повреждён или не exFAT ({path}): кластеры выходят за конец тома"},
        {"exfat.root-cluster", "Том exFAT повреждён или не exFAT ({path}): неверный кластер корневой папки"},
        {"exfat.boot-region-short", "Том exFAT повреждён или не exFAT ({path}): носитель меньше загрузочной области"},
        {"exfat.boot-checksum",
         "Том exFAT повреждён или не exFAT ({path}): контрольная сумма загрузочной области не сходится"},
        {"exfat.root-chain-past-heap",
         "Том exFAT повреждён или не exFAT ({path}): цепочка корневой папки ведёт за область кластеров"},
        {"exfat.root-chain-loop", "Том exFAT повреждён или не exFAT ({path}): цепочка корневой папки замкнута"},
        {"exfat.no-bitmap", "Том exFAT повреждён или не exFAT ({path}): нет таблицы занятости кластеров"},
        {"exfat.no-upcase", "Том exFAT повреждён или не exFAT ({path}): нет таблицы прописных букв"},
        {"exfat.bitmap-short", "Том exFAT повреждён или не exFAT ({path}): таблица занятости короче числа кластеров"},
        {"exfat.upcase-length", "Том exFAT повреждён или не exFAT ({path}): неверная длина таблицы прописных букв"},
        {"exfat.upcase-checksum",
         "Том exFAT повреждён или не exFAT ({path}): контрольная сумма таблицы прописных букв не сходится"},
        {"exfat.file-past-heap",
         "Том exFAT повреждён или не exFAT ({path}): файл выходит за область кластеров (кластер {value})"},
        {"exfat.chain-past-heap",
         "Том exFAT повреждён или не exFAT ({path}): цепочка FAT ведёт за область кластеров (кластер {value})"},
        {"exfat.chain-short", "Том exFAT повреждён или не exFAT ({path}): цепочка FAT короче файла"},
        {"exfat.root-write-past-end", "Том exFAT повреждён или не exFAT ({path}): запись за концом корневой папки"},
        {"exfat.entry-changed",
         "Том exFAT повреждён или не exFAT ({path}): запись файла {value} в корневой папке изменилась"},
        {"exfat.root-full", "Нет места для записи в корневой папке {path}"},
        {"exfat.bad-name", "Недопустимое имя файла: {value}"},
        {"exfat.no-file", "Нет файла {value} на {path}"},
        {"exfat.is-folder", "{value} - папка"},
        {"exfat.no-contiguous-room", "Недостаточно свободного места на носителе {path}: нужно {value} байт подряд"},
        {"exfat.no-room", "Недостаточно места для {value}"},
        //
        //
        //
        //
        // ---- map, records, transfer, database files, registration, logger card
        {"datafile.short", "файл данных короче одного сектора"},
        {"datafile.not-initialised", "SD карта не инициализирована"},
        {"datafile.write-past-end", "запись за концом файла данных"},
        {"block.past-end", "заголовок блока в секторе {sector} за концом файла"},
        {"block.no-header", "в секторе {sector} нет заголовка блока"},
        {"sim.bad-number", "номер ТГ: от 6 до 16 знаков, последние шесть - цифры: {value}"},
        {"sim.block-too-small", "блок должен занимать не меньше 2 секторов"},
        {"sim.no-signature", "нет подписи файла данных"},
        {"sim.no-space", "в файле данных нет места: нужно секторов - {value}"},
        {"demo.failed", "Демонстрационная карта не создана: {value}"},
        {"db.date-line", "Дата вне допустимого диапазона: {value}"},
        {"db.unsafe-number", "Номер термогигрометра \"{value}\" не может быть именем файла базы данных"},
        {"db.short-header", "Файл базы данных {path} короче своего заголовка"},
        // ---- PDF writer and fonts
        {"pdf.no-document", "Документ pdf не начат"},
        {"pdf.no-path", "Не задано имя файла pdf"},
        {"pdf.object-unset", "Документ pdf не собран: объект {value} не задан"},
        {"pdf.stream-too-large", "Слишком большой поток в документе pdf"},
        {"pdf.deflate", "Ошибка сжатия потока pdf"},
        {"pdf.save", "Не удалось записать файл: {path}"},
        {"font.read", "Ошибка чтения файла шрифта: {path}"},
        {"font.freetype", "Библиотека шрифтов недоступна"},
        {"font.not-a-font", "Файл не является шрифтом: {path}"},
        {"font.not-truetype", "Шрифт не TrueType: {path}"},
        {"font.missing-table", "В шрифте нет нужной таблицы: {path}"},
        {"font.units-per-em", "Неверный размер единицы шрифта: {path}"},
        {"font.no-metrics", "В шрифте нет ширин знаков: {path}"},
        {"font.damaged", "Шрифт повреждён: {path}"},
        {"process.no-program", "Не задана программа для запуска"},
        // ---- reports
        {"report.header-truncated", "Файл базы данных короче своего заголовка: {path}"},
        {"report.file-version", "Неизвестная версия формата записей ({value}) в файле базы данных: {path}"},
        {"report.date-range", "Дата вне допустимого диапазона: {value}"},
        {"report.page-length", "Страница журнала должна охватывать от 1 до 15 дней (задано дней: {value})"},
        // graphs
        {"report.graph-length", "Страница графиков должна охватывать от 1 до 14 дней (задано дней: {value})"},
        {"report.pdf-save", "Не удалось записать файл: {path}"},
        //
    };
    return table;
}

// Fills the placeholders of a template in one pass, so that a value that
// itself holds "{path}" (a text read from a file) stays as it is.
std::string fill(std::string_view tmpl, const Error& e) {
    // Example: "Нет файла {value} на {path}" with value "a.thd" and path "/mnt" gives "Нет файла
    // a.thd на /mnt".
    std::string out;
    out.reserve(tmpl.size() + 64);
    std::size_t pos = 0;
    while (pos < tmpl.size()) {
        // With no further '{', the loop ends and the tail is appended after it.
        const std::size_t open = tmpl.find('{', pos);
        if (open == std::string_view::npos) break;
        const std::size_t close = tmpl.find('}', open);
        // A '{' with no matching '}' stops placeholder parsing. Everything from the last position
        // on is copied unchanged.
        if (close == std::string_view::npos) break;
        // Literal text up to the placeholder is copied as is.
        out.append(tmpl.substr(pos, open - pos));
        const std::string_view name = tmpl.substr(open + 1, close - open - 1);
        // {offset} and {sector} print as decimal numbers. {system} is empty when the error carries
        // no errno.
        if (name == "path") out += e.path();
        else if (name == "value") out += e.value();
        else if (name == "offset") out += std::to_string(e.offset());
        else if (name == "sector") out += std::to_string(e.sector());
        else if (name == "system") out += e.sysErrno() ? systemText(e.sysErrno()) : std::string();
        else out.append(tmpl.substr(open, close - open + 1));
        // Scanning resumes in the template, never in text already inserted.
        pos = close + 1;
    }
    out.append(tmpl.substr(pos));
    return out;
}

}  // namespace

// Several errno values share one text: EACCES and EPERM, EMFILE and ENFILE. Any errno not listed
// goes to systemErrorText.
std::string systemText(int err) {
    switch (err) {
        case ENOENT: return "Нет такого файла или каталога";
        case EACCES: case EPERM: return "Отказано в доступе";
        case ENOSPC: return "На устройстве не осталось свободного места";
        case EDQUOT: return "Превышена дисковая квота";
        case EROFS: return "Файловая система доступна только для чтения";
        case EBUSY: return "Устройство или ресурс занято";
        case ETXTBSY: return "Текстовый файл занят";
        case EIO: return "Ошибка ввода/вывода";
        case EEXIST: return "Файл существует";
        case EISDIR: return "Это каталог";
        case ENOTDIR: return "Это не каталог";
        case ENXIO: return "Нет такого устройства или адреса";
        case ENODEV: return "Нет такого устройства";
        case EFBIG: return "Файл слишком велик";
        case ENAMETOOLONG: return "Слишком длинное имя файла";
        case EINVAL: return "Недопустимый аргумент";
        case EMFILE: case ENFILE: return "Слишком много открытых файлов";
        case EWOULDBLOCK: return "Ресурс временно недоступен";
        default: return systemErrorText(err);
    }
}

// "system" is not a table row, but errorText builds its text directly, so it still counts.
bool hasErrorText(std::string_view key) { return key == "system" || errorTemplates().contains(key); }

std::string errorText(const Error& e) {
    // The system branch needs both the key "system" and a nonzero errno. A "system" error with
    // errno 0 finds no table row and shows e.what().
    if (e.sysErrno() != 0 && e.key() == "system") {
        std::string s = systemText(e.sysErrno());
        // Example: ENOENT with path "/mnt/a" gives "Нет такого файла или каталога: /mnt/a".
        // Without a path there is no ": " suffix.
        if (!e.path().empty()) s += ": " + e.path();
        return s;
    }
    const auto& table = errorTemplates();
    auto it = table.find(e.key());
    // Keys missing from the table show the error's own what() text.
    if (it == table.end()) return e.what();
    return fill(it->second, e);
}

}  // namespace th::svc
