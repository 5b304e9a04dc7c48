/*
 * Wraps the opening and reading of a card's raw device for the user-facing flows. Each failure
 * becomes an error box through Dialogs, plus the error text in the memo log and, where permissions
 * are the cause, advice. selectCard first tries a writable open and falls back to read-only when
 * permission is refused. It then reads the parameter sector and the data file's first sector to
 * judge whether the card is initialised. displayParams turns FileParams into the fill-level lines,
 * either returned or written to a log.
 */
#include "service/card.h"

#include "card/cardfile.h"
#include "common/error.h"
#include "service/messages.h"

namespace th::svc {

std::string accessAdvice(const card::Medium& m) {
    // An image file and a device node get different advice: the user can chmod an image, while a
    // device node needs group membership or a udev rule.
    if (m.isImage)
        return "Нет прав на чтение и запись файла образа " + m.devicePath +
               ": разрешите запись в этот файл (chmod u+rw) или работайте от имени его владельца";
    return "Нет прав на чтение и запись устройства " + m.devicePath +
           ": пользователю нужен доступ на запись к этому файлу устройства "
           "(например, членство в группе disk или правило udev для устройства)";
}

std::unique_ptr<card::BlockDevice> openSD(const card::Medium& m, Dialogs& dialogs, LogSink& memo2,
                                          const card::DeviceOpener& open) {
    try {
        return open(m.devicePath, true);
    } catch (const Error& e) {
        dialogs.error(kDeviceAccessError);
        memo2.add(errorText(e));
        if (e.code() == ErrorCode::Access) memo2.add(accessAdvice(m));
        return nullptr;
    }
}

CardSelection selectCard(const card::Medium& m, Dialogs& dialogs, LogSink& memo2,
                         const card::DeviceOpener& open) {
    CardSelection r;
    const std::string row = card::rowText(m);
    std::unique_ptr<card::BlockDevice> dev;
    try {
        dev = open(m.devicePath, true);
        r.writable = true;
    } catch (const Error& e) {
        memo2.add("<" + row + "> ошибка доступа");
        memo2.add(errorText(e));
        // A write-protected card or image can still be looked at.
        if (e.code() != ErrorCode::Access) return r;
        memo2.add(accessAdvice(m));
        dialogs.error(kDeviceAccessError);
        // The read-only retry leaves writable false; if it fails as well, the result stays
        // unanswered.
        try {
            dev = open(m.devicePath, false);
            memo2.add("Устройство открыто только для чтения");
        } catch (const Error&) {
            return r;
        }
    }
    memo2.add("Выбрано <" + row + ">");
    // A device too short to contain the parameter sector stops here with answered still false.
    if (dev->sectorCount() <= card::kParamSector) {
        dialogs.error(kDeviceAccessError);
        memo2.add("Носитель слишком мал: " + std::to_string(dev->size()) + " байт");
        return r;
    }
    r.answered = true;
    try {
        card::Sector buf{};
        dev->readSector(card::kParamSector, buf);
        const card::FileRange range = card::decodeParamSector(buf);
        if (range.markersPresent) {
            r.range = range;
            bool exists = false;
            // The file system is opened separately through the same opener; a failure there is
            // only logged and is treated like a missing data file.
            try {
                exists = card::openCardFileSystem(m, false, open)->exists(std::string(card::kDataFileName));
            } catch (const Error& e) {
                memo2.add(errorText(e));
            }
            // Initialised needs all three: the file exists, its first sector lies inside the
            // device, and that sector carries the signature; the used-sector count comes from the
            // same sector.
            if (exists && range.fileFirstSector < dev->sectorCount()) {
                dev->readSector(range.fileFirstSector, buf);
                if (card::hasFileSignature(buf)) {
                    r.initialised = true;
                    r.usedSectors = le32(buf, card::kUsedSectorsOffset);
                }
            }
        }
    } catch (const Error& e) {
        // A read error after answered was set returns with answered true, range possibly filled
        // and initialised false, and without the not-initialised box.
        dialogs.error(kReadError);
        memo2.add(errorText(e));
        return r;
    }
    if (r.initialised) {
        memo2.add("Начальный сектор файла - " + std::to_string(r.range.fileFirstSector));
        memo2.add("Последний сектор файла - " + std::to_string(r.range.fileLastSector));
        memo2.add("Занято секторов - " + std::to_string(r.usedSectors));
    } else {
        dialogs.error(kNotInitialised);
        memo2.add(kNotInitialised);
    }
    return r;
}

std::optional<card::FileParams> readFileParams(const card::BlockDevice& dev, Dialogs& dialogs, LogSink& memo2) {
    try {
        return card::readFileParams(dev);
    } catch (const Error& e) {
        dialogs.error(kReadError);
        memo2.add(errorText(e));
        return std::nullopt;
    }
}

std::vector<std::string> displayParams(const card::FileParams& p) {
    std::vector<std::string> lines;
    lines.push_back("Информация о SD");
    lines.push_back("Первый сектор данных    - " + std::to_string(p.firstFileSector()));
    lines.push_back("Последний сектор данных     - " + std::to_string(p.lastFileSector()));
    // A last recorded sector equal to the first file sector means nothing has been recorded yet.
    if (p.lastRecordedSector == p.firstFileSector())
        lines.push_back("Блок данных пуст");
    else
        lines.push_back("Последний записанный сектор - " + std::to_string(p.lastRecordedSector));
    lines.push_back(" ");
    return lines;
}

void displayParams(const card::FileParams& p, LogSink& memo) {
    for (const auto& l : displayParams(p)) memo.add(l);
}

}  // namespace th::svc
