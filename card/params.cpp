/*
 * Reads and writes the card's parameter sector and the data file's header, and finds the last
 * sector the logger wrote by bisecting on the per-sector time in bytes 0..3. readFileParams chains
 * these steps: it reads sector 32, then the header sector when it lies on the device, then bisects
 * the data sectors. displayParams turns that result into memo lines. selectCard opens the medium,
 * falling back to read-only after an access error, then requires the markers, the data file and
 * its signature before it reports the card as initialised. Both selectCard and openSD report
 * failures through the error box and memo2 instead of throwing.
 */
#include "card/params.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "card/cardfile.h"
#include "common/error.h"

namespace th::card {

FileRange decodeParamSector(ByteSpan sector) {
    FileRange p;
    // Both markers must sit at their own offsets; a sector with only one of them counts as
    // unmarked, but the file range is still decoded either way.
    p.markersPresent = le32(sector, kSecondMarkerOffset) == kSecondMarker && le32(sector, kFirstMarkerOffset) == kFirstMarker;
    p.fileFirstSector = le32(sector, kFileStartOffset);
    p.fileLastSector = le32(sector, kFileEndOffset);
    return p;
}

Sector encodeParamSector(std::uint32_t fileStart, std::uint32_t fileEnd) {
    // Value-initialisation zeroes the whole sector, so every byte outside the text, the two
    // markers and the range stays 0.
    Sector s{};
    std::memcpy(s.data(), kParamText.data(), kParamText.size());
    // The fields are written after the text is copied, so wherever the text reaches a field offset
    // the field value wins.
    putLE32(s, kFirstMarkerOffset, kFirstMarker);
    putLE32(s, kFileStartOffset, fileStart);
    putLE32(s, kFileEndOffset, fileEnd);
    putLE32(s, kSecondMarkerOffset, kSecondMarker);
    return s;
}

bool hasFileSignature(ByteSpan sector) {
    // A sector shorter than the signature gives false before anything is compared. Each signature
    // char is compared as an unsigned byte, so signature bytes above 0x7F still match.
    return sector.size() >= kFileSignature.size() &&
           std::equal(kFileSignature.begin(), kFileSignature.end(), sector.begin(),
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

std::uint32_t SectorTime(const BlockDevice& dev, std::uint32_t sector) {
    Sector buf{};
    dev.readSector(sector, buf);
    return le32(buf, 0);
}

// When the first sector's time is 0, the data block is treated as empty and `first` is returned
// after a single read. Otherwise the sector `end` itself is never probed, and the result is the
// last sector reached by a non-decreasing run of times.
std::uint32_t lastRecordedSector(const BlockDevice& dev, std::uint32_t first, std::uint32_t end) {
    std::uint32_t t = SectorTime(dev, first);
    if (t == 0) return first;
    // 64-bit bounds: the midpoint of sectors above 2^31 and bounds that are
    // the wrong way round (a damaged sector 32) stay exact.
    std::uint64_t lo = first, hi = end;
    // Invariant: lo holds a sector whose time is not older than the newest accepted time, and the
    // answer lies before hi. A do-while probes once even when end <= first. Example: first 100,
    // end 108, times rising up to 104 and 0 after it. Mid 104 is accepted (lo 104), then 106 and
    // 105 read 0 (hi 106, then 105), and 104 is returned.
    do {
        auto mid = static_cast<std::uint32_t>((lo + hi) / 2);
        std::uint32_t tm = SectorTime(dev, mid);
        // An equal time also moves lo forward, so a run of sectors with the same time leads to its
        // last sector.
        if (tm >= t) {
            lo = mid;
            t = tm;
        } else {
            hi = mid;
        }
    } while (hi > lo + 1);
    // lo is either `first` or a mid that came from a 32-bit value, so the cast loses nothing.
    return static_cast<std::uint32_t>(lo);
}

FileParams readFileParams(const BlockDevice& dev) {
    FileParams p;
    Sector buf{};
    dev.readSector(kParamSector, buf);
    FileRange ps = decodeParamSector(buf);
    p.markersPresent = ps.markersPresent;
    p.fileFirstSector = ps.fileFirstSector;
    p.fileLastSector = ps.fileLastSector;
    // The header is read only when its sector exists on the device; otherwise signatureOk stays
    // false and usedSectors stays 0.
    if (ps.fileFirstSector < dev.sectorCount()) {
        dev.readSector(ps.fileFirstSector, buf);
        p.signatureOk = hasFileSignature(buf);
        p.usedSectors = le32(buf, kUsedSectorsOffset);
    }
    // Data starts after the header sector, so a range starting at 1000 gives 1001 as the first
    // data sector.
    p.firstFileSector = ps.fileFirstSector + 1;
    p.lastFileSector = ps.fileLastSector;
    // The bisection runs whether or not the markers and the signature were found, so its reads can
    // throw even for an unmarked card.
    p.lastRecordedSector = lastRecordedSector(dev, p.firstFileSector, p.lastFileSector);
    return p;
}

std::vector<std::string> displayParams(const FileParams& p) {
    std::vector<std::string> lines;
    lines.push_back("Информация о SD");
    lines.push_back("Первый сектор данных    - " + std::to_string(p.firstFileSector));
    lines.push_back("Последний сектор данных     - " + std::to_string(p.lastFileSector));
    // "Блок данных пуст" appears whenever the bisection stopped on the first data sector. That
    // includes a first data sector whose time is 0.
    if (p.lastRecordedSector == p.firstFileSector)
        lines.push_back("Блок данных пуст");
    else
        lines.push_back("Последний записанный сектор - " + std::to_string(p.lastRecordedSector));
    lines.push_back(" ");
    return lines;
}

// Sends the same lines as the overload above to the memo, in order.
void displayParams(const FileParams& p, LogSink& memo) {
    for (const auto& l : displayParams(p)) memo.add(l);
}

// Only Error is caught. Permission advice is added only for ErrorCode::Access; every other failure
// gets just the box and e.what().
std::unique_ptr<BlockDevice> openSD(const Medium& m, Dialogs& dialogs, LogSink& memo2) {
    try {
        return openBlockDevice(m.devicePath, true);
    } catch (const Error& e) {
        dialogs.error("Ошибка доступа к устройству");
        memo2.add(e.what());
        if (e.code() == ErrorCode::Access) memo2.add(accessAdvice(m));
        return nullptr;
    }
}

// The device opened here is owned by `dev` and closed when the function returns on any path.
CardSelection selectCard(const Medium& m, Dialogs& dialogs, LogSink& memo2) {
    CardSelection r;
    const std::string row = rowText(m);
    std::unique_ptr<BlockDevice> dev;
    try {
        dev = openBlockDevice(m.devicePath, true);
        // writable is set only when the read-write open succeeded; the read-only fallback leaves
        // it false.
        r.writable = true;
    } catch (const Error& e) {
        memo2.add("<" + row + "> ошибка доступа");
        memo2.add(e.what());
        if (e.code() == ErrorCode::Access) {
            memo2.add(accessAdvice(m));
            dialogs.error("Ошибка доступа к устройству");
        }
        // A write-protected card or image can still be looked at.
        if (e.code() != ErrorCode::Access) return r;
        try {
            dev = openBlockDevice(m.devicePath, false);
            memo2.add("Устройство открыто только для чтения");
        } catch (const Error&) {
            // A failed read-only retry returns quietly, since the first error's lines and box are
            // already shown.
            return r;
        }
    }
    memo2.add("Выбрано <" + row + ">");
    // Sector 32 must exist: a device of 32 sectors only has sectors 0 to 31.
    if (dev->sectorCount() <= kParamSector) {
        dialogs.error("Ошибка доступа к устройству");
        memo2.add("Носитель слишком мал: " + std::to_string(dev->size()) + " байт");
        return r;
    }
    // answered is set before sector 32 is read, so a later read error still returns answered as
    // true, with initialised false.
    r.answered = true;
    const char* notInitialised = "SD карта не инициализирована";
    try {
        Sector buf{};
        dev->readSector(kParamSector, buf);
        FileRange ps = decodeParamSector(buf);
        r.markersPresent = ps.markersPresent;
        if (ps.markersPresent) {
            r.fileFirstSector = ps.fileFirstSector;
            r.fileLastSector = ps.fileLastSector;
            bool exists = false;
            try {
                // The file system is opened read-only. An error there is logged and treated as
                // "file absent", not as a read error.
                exists = openCardFileSystem(m, false)->exists(std::string(kDataFileName));
            } catch (const Error& e) {
                memo2.add(e.what());
            }
            // initialised needs all of these: markers, the data file, a header sector inside the
            // device and the signature.
            if (exists && ps.fileFirstSector < dev->sectorCount()) {
                dev->readSector(ps.fileFirstSector, buf);
                if (hasFileSignature(buf)) {
                    r.initialised = true;
                    r.usedSectors = le32(buf, kUsedSectorsOffset);
                }
            }
        }
    } catch (const Error& e) {
        dialogs.error("Ошибка чтения");
        memo2.add(e.what());
        return r;
    }
    // Any uninitialised outcome, including missing markers, shows both the box and the memo line.
    if (r.initialised) {
        memo2.add("Начальный сектор файла - " + std::to_string(r.fileFirstSector));
        memo2.add("Последний сектор файла - " + std::to_string(r.fileLastSector));
        memo2.add("Занято секторов - " + std::to_string(r.usedSectors));
    } else {
        dialogs.error(notInitialised);
        memo2.add(notInitialised);
    }
    return r;
}

}  // namespace th::card
