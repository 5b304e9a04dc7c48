#include "service/messages.h"

#include <cerrno>
#include <string>
#include <unordered_map>

namespace th::svc {

namespace {

// Templates of the error keys. Placeholders: {path} {value} {offset}
// {sector} {system}. Keep each area's rows in its own block.
const std::unordered_map<std::string_view, std::string_view>& errorTemplates() {
    static const std::unordered_map<std::string_view, std::string_view> table = {
        // ---- common
        {"io.write-no-progress", "Запись не выполнена: {path}"},
        {"file.truncated", "чтение за концом носителя: {path}"},
        {"file.no-resize", "Длину файла нельзя изменить: {path}"},
        {"file.exists", "Файл уже существует: {path}"},
        //
        //
        // ---- card: device, exFAT layer, sector 32, initialisation
        //
        //
        //
        //
        // ---- map, records, transfer, database files, registration, logger card
        //
        //
        //
        //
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

void replaceAll(std::string& s, std::string_view what, const std::string& with) {
    for (std::size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
        s.replace(pos, what.size(), with);
}

}  // namespace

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

std::string errorText(const Error& e) {
    if (e.sysErrno() != 0 && e.key() == "system") {
        std::string s = systemText(e.sysErrno());
        if (!e.path().empty()) s += ": " + e.path();
        return s;
    }
    const auto& table = errorTemplates();
    auto it = table.find(e.key());
    if (it == table.end()) return e.what();
    std::string s(it->second);
    replaceAll(s, "{path}", e.path());
    replaceAll(s, "{value}", e.value());
    replaceAll(s, "{offset}", std::to_string(e.offset()));
    replaceAll(s, "{sector}", std::to_string(e.sector()));
    replaceAll(s, "{system}", e.sysErrno() ? systemText(e.sysErrno()) : std::string());
    return s;
}

}  // namespace th::svc
