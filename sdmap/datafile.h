#pragma once
// The card's data file reached through the raw sectors that the parameter
// sector 32 names, as the logger itself reaches it. The same bytes as the
// file TH_Data.bin of the card's file system.
#include <cstdint>
#include <memory>
#include <string>

#include "card/blockdevice.h"
#include "card/cardfile.h"
#include "card/medium.h"

namespace th::sdmap {

// What sector 32 says about the data file.
struct CardFileRange {
    bool markersPresent = false;
    std::uint32_t fileFirstSector = 0;  // the data file's header sector
    std::uint32_t fileLastSector = 0;   // the first sector after the file
};

CardFileRange readCardFileRange(const card::BlockDevice& dev);

// The data file as a window onto the sectors [first, end) of a device,
// clipped to the device's size. Writes stay inside the window.
class RawDataFile final : public th::RandomFile {
public:
    RawDataFile(std::shared_ptr<card::BlockDevice> dev, std::uint32_t firstSector,
                std::uint32_t endSector);
    const std::string& path() const override { return name_; }
    std::uint64_t size() const override { return size_; }
    std::size_t readAt(std::uint64_t offset, MutableByteSpan out) const override;
    void writeAt(std::uint64_t offset, ByteSpan in) override;
    void flush() override;

private:
    std::shared_ptr<card::BlockDevice> dev_;
    std::uint64_t base_ = 0;
    std::uint64_t size_ = 0;
    std::string name_;
};

// An opened data file with the file range of sector 32 (zero for a data
// file given directly) and the path shown to the user.
struct CardDataFile {
    std::unique_ptr<th::RandomFile> file;
    CardFileRange range;
    std::string path;
};

// Opens the data file of a card: `path` is a card image or device node
// (sector 32 names the file; Error(Format) "SD карта не инициализирована"
// when its markers or the file's signature are missing), or a copy of the
// data file itself (it starts with the data file signature).
CardDataFile openCardDataFile(const std::string& path, bool writable);

// Opens the data file of a medium through its file system (mount point or
// the program's exFAT layer). A medium without an exFAT volume whose sector
// 32 names a data file is read through those sectors instead; a copy of the
// data file itself is opened as it is.
CardDataFile openCardDataFile(const card::Medium& m, bool writable);

}  // namespace th::sdmap
