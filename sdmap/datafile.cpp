/*
 * Opens a card's data file in one of three ways: as a host file, through the card's file system,
 * or as a byte window over the raw sectors named by the parameter sector. RawDataFile maps file
 * offsets onto device offsets from a base sector and keeps every read and write inside its window.
 * Both openCardDataFile overloads test for the data file signature first, then fall back to the
 * sector-32 range, and fill CardDataFile with the open file, the range and the path to show.
 */
#include "sdmap/datafile.h"

#include <algorithm>
#include <array>

#include "card/params.h"
#include "common/error.h"
#include "sdmap/records.h"

namespace th::sdmap {

CardFileRange readCardFileRange(const card::BlockDevice& dev) {
    card::Sector s{};
    dev.readSector(card::kParamSector, s);
    const card::FileRange p = card::decodeParamSector(s);
    CardFileRange r;
    r.markersPresent = p.markersPresent;
    r.fileFirstSector = p.fileFirstSector;
    r.fileLastSector = p.fileLastSector;
    return r;
}

RawDataFile::RawDataFile(std::shared_ptr<card::BlockDevice> dev, std::uint32_t firstSector,
                         std::uint32_t endSector)
    : dev_(std::move(dev)) {
    const std::uint64_t devSectors = dev_->sectorCount();
    // Both ends are clipped to the device, and end is kept at or after first, so the window may be
    // empty. With 1000 sectors, first 900 and end 1200, it covers sectors 900 to 999; with end
    // below first, its size is 0.
    const std::uint64_t first = std::min<std::uint64_t>(firstSector, devSectors);
    const std::uint64_t end = std::clamp<std::uint64_t>(endSector, first, devSectors);
    base_ = first * kSectorBytes;
    size_ = (end - first) * kSectorBytes;
    name_ = dev_->path() + ":/TH_Data.bin";
}

std::size_t RawDataFile::readAt(std::uint64_t offset, MutableByteSpan out) const {
    // Offsets at or past the end give 0 bytes; otherwise the read is cut at the window's end, and
    // the count returned is the number of bytes asked of the device.
    if (offset >= size_) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
    dev_->readAt(base_ + offset, out.first(n));
    return n;
}

void RawDataFile::writeAt(std::uint64_t offset, ByteSpan in) {
    // Compared against size_ - offset only after offset > size_ has been ruled out, so offset +
    // in.size() is never formed and cannot wrap.
    if (offset > size_ || in.size() > size_ - offset)
        throw Error(ErrorCode::Range, "запись за концом файла данных", name_,
                    static_cast<std::int64_t>(offset));
    dev_->writeAt(base_ + offset, in);
}

void RawDataFile::flush() { dev_->flush(); }

CardDataFile openCardDataFile(const std::string& path, bool writable) {
    std::shared_ptr<card::BlockDevice> dev = card::openBlockDevice(path, writable);
    std::array<std::uint8_t, kSectorBytes> first{};
    // A device smaller than one sector leaves the buffer zeroed, and it is then tested like any
    // first sector.
    if (dev->size() >= kSectorBytes) dev->readSector(0, first);
    CardDataFile r;
    // With the signature in sector 0, the path itself is the data file and is reopened as a host
    // file; range stays zero.
    if (hasDataFileSignature(first)) {
        // A copy of the data file itself.
        r.file = card::openHostFile(path, writable);
        r.path = path;
        return r;
    }
    // The device must reach past the parameter sector before that sector is read.
    if (dev->sectorCount() <= card::kParamSector)
        throw Error(ErrorCode::Format, "SD карта не инициализирована", path);
    r.range = readCardFileRange(*dev);
    std::array<std::uint8_t, kSectorBytes> header{};
    // The markers and a first sector inside the device are both required, and that sector must
    // then carry the signature. Each failure throws the same Format error, the last one with the
    // header's byte offset.
    if (!r.range.markersPresent || r.range.fileFirstSector >= dev->sectorCount())
        throw Error(ErrorCode::Format, "SD карта не инициализирована", path);
    dev->readSector(r.range.fileFirstSector, header);
    if (!hasDataFileSignature(header))
        throw Error(ErrorCode::Format, "SD карта не инициализирована", path,
                    static_cast<std::int64_t>(r.range.fileFirstSector) * kSectorBytes);
    // The block device moves into the window, which holds it for as long as the file lives; the
    // shown path becomes the device path with :/TH_Data.bin appended.
    r.file = std::make_unique<RawDataFile>(std::move(dev), r.range.fileFirstSector, r.range.fileLastSector);
    r.path = r.file->path();
    return r;
}

CardDataFile openCardDataFile(const card::Medium& m, bool writable) {
    const std::string name = "TH_Data.bin";
    {
        // The probe opens the device read-only and goes out of scope before any further open.
        auto dev = card::openBlockDevice(m.devicePath, false);
        std::array<std::uint8_t, kSectorBytes> first{};
        if (dev->size() >= kSectorBytes) dev->readSector(0, first);
        if (hasDataFileSignature(first)) return openCardDataFile(m.devicePath, writable);
    }
    CardDataFile r;
    try {
        r.file = card::openCardFile(m, name, writable);
    } catch (const Error& e) {
        // No exFAT volume: the logger's own way to the file, through sector 32.
        if (e.code() != ErrorCode::Format) throw;
        return openCardDataFile(m.devicePath, writable);
    }
    r.path = card::cardFilePath(m, name);
    try {
        // A failure here leaves range at its defaults, with markersPresent false, while the opened
        // file is kept.
        r.range = readCardFileRange(*card::openBlockDevice(m.devicePath, false));
    } catch (const Error&) {
        // The range is only shown; a card too small for sector 32 has none.
    }
    return r;
}

}  // namespace th::sdmap
