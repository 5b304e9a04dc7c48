#pragma once
// The program's own exFAT layer over the raw sectors of a card: enough to
// find, read, write, create and delete files of the root folder of a volume
// that is not mounted (card images, unmounted devices).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card/blockdevice.h"
#include "card/cardfile.h"

namespace th::card {

struct ExfatGeometry {
    std::uint64_t volumeLength = 0;   // sectors
    std::uint32_t fatOffset = 0;      // sectors
    std::uint32_t fatLength = 0;      // sectors
    std::uint32_t heapOffset = 0;     // sectors
    std::uint32_t clusterCount = 0;
    std::uint32_t rootCluster = 0;
    unsigned bytesPerSectorShift = 9;
    unsigned sectorsPerClusterShift = 0;
    unsigned numberOfFats = 1;
    unsigned activeFat = 0;
    std::uint64_t sectorBytes() const { return 1ULL << bytesPerSectorShift; }
    std::uint64_t clusterBytes() const {
        return 1ULL << (bytesPerSectorShift + sectorsPerClusterShift);
    }
};

// Checks an exFAT main boot sector and gives its geometry; throws
// Error(Format) naming the faulty field.
ExfatGeometry parseExfatBootSector(ByteSpan sector0, std::uint64_t deviceBytes);

// Checksums of the exFAT layout.
std::uint32_t exfatBootChecksum(ByteSpan firstElevenSectors);
std::uint16_t exfatEntrySetChecksum(ByteSpan entries);
std::uint32_t exfatTableChecksum(ByteSpan table);

struct ExfatFileInfo {
    std::string name;
    std::uint16_t attributes = 0;
    std::uint32_t firstCluster = 0;
    std::uint64_t dataLength = 0;
    std::uint64_t validDataLength = 0;
    bool noFatChain = false;
    // Where the entry set lies: byte position of its first entry in the root
    // folder's data, and its entry count.
    std::uint64_t entryPos = 0;
    unsigned entryCount = 0;
    bool isDirectory() const { return (attributes & 0x10) != 0; }
};

class ExfatVolume : public std::enable_shared_from_this<ExfatVolume> {
public:
    // Mounts the volume: boot sector, boot checksum, geometry, allocation
    // bitmap and up-case table. Throws Error(Format) when it is not a sound
    // exFAT volume.
    static std::shared_ptr<ExfatVolume> mount(std::shared_ptr<BlockDevice> dev);

    const ExfatGeometry& geometry() const { return g_; }
    BlockDevice& device() { return *dev_; }
    std::uint64_t totalBytes() const;
    std::uint64_t freeBytes() const;
    std::uint32_t freeClusters() const;

    // Files and folders of the root folder, in entry order.
    std::vector<ExfatFileInfo> list();
    // Letter case ignored through the volume's up-case table.
    std::optional<ExfatFileInfo> find(const std::string& name);

    std::unique_ptr<RandomFile> openFile(const std::string& name, bool writable);
    void remove(const std::string& name);
    // Reserves nothing yet: the data go to the first free contiguous run of
    // clusters able to take `maxBytes`; finish() marks the clusters used and
    // writes the directory entry set.
    std::unique_ptr<SequentialFileWriter> createContiguous(const std::string& name,
                                                           std::uint64_t maxBytes);

    // The byte position on the device of a cluster of the heap.
    std::uint64_t clusterPos(std::uint32_t cluster) const;
    // The clusters of a file in order (following the FAT unless the file has
    // no chain); throws Error(Format) on a broken chain.
    std::vector<std::uint32_t> clusterChain(std::uint32_t first, std::uint64_t length,
                                            bool noFatChain);

    // Creates a file from its full contents through the FAT chain path (for
    // tests of chained files and small files).
    void writeWholeFile(const std::string& name, ByteSpan data, bool contiguous);

    // Internal: used by the file objects.
    void updateEntrySet(const ExfatFileInfo& info);
    void flush();

private:
    explicit ExfatVolume(std::shared_ptr<BlockDevice> dev) : dev_(std::move(dev)) {}
    void load();
    std::uint32_t fatEntry(std::uint32_t cluster);
    void setFatEntry(std::uint32_t cluster, std::uint32_t value);
    bool clusterUsed(std::uint32_t cluster) const;
    void setClusterUsed(std::uint32_t first, std::uint32_t count, bool used);
    void writeBitmap(std::uint32_t first, std::uint32_t count);
    std::vector<std::uint8_t> readRoot();
    void writeRoot(std::uint64_t pos, ByteSpan bytes);
    std::uint64_t findRootRoom(unsigned entries);
    std::vector<std::uint16_t> upcase(const std::u16string& s) const;
    std::uint16_t nameHash(const std::u16string& name) const;
    bool namesEqual(const std::u16string& a, const std::u16string& b) const;
    std::optional<std::uint32_t> findFreeRun(std::uint32_t count) const;
    void addEntrySet(const std::string& name, std::uint32_t firstCluster,
                     std::uint64_t length, bool noFatChain);

    std::shared_ptr<BlockDevice> dev_;
    ExfatGeometry g_;
    std::vector<std::uint8_t> bitmap_;
    std::uint32_t bitmapCluster_ = 0;
    std::uint64_t bitmapLength_ = 0;
    std::vector<std::uint16_t> upcaseTable_;
    std::vector<std::uint32_t> rootChain_;
};

}  // namespace th::card
