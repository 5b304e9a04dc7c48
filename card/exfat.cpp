/*
 * Reads and writes an exFAT volume directly on a BlockDevice, working only in the root folder.
 * mount() checks the boot sector and boot checksum, follows the root folder's cluster chain, and
 * loads the allocation bitmap and the decompressed upcase table into memory. Later calls keep
 * using the in-memory bitmap but read the root folder and FAT from the device each time. Files are
 * found by scanning the root's entry sets and comparing names through the upcase table. ExfatFile
 * maps file offsets to device positions through a FAT chain or a contiguous run, and
 * ContiguousWriter fills a free run and records the bitmap and directory entry only in finish().
 */
#include "card/exfat.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>

#include "common/codepage.h"
#include "common/error.h"

namespace th::card {
namespace {

// Size of one directory entry. Every entry set is a whole number of these.
constexpr std::size_t kEntry = 32;
constexpr std::uint8_t kTypeEnd = 0x00;
constexpr std::uint8_t kTypeBitmap = 0x81;
constexpr std::uint8_t kTypeUpcase = 0x82;
constexpr std::uint8_t kTypeFile = 0x85;
constexpr std::uint8_t kTypeStream = 0xC0;
constexpr std::uint8_t kTypeName = 0xC1;
// High bit of an entry's type byte. It is set while the entry is in use and cleared to delete the
// entry.
constexpr std::uint8_t kInUse = 0x80;
// FAT values that end a chain or mark a bad cluster. Neither may appear before a file's last
// cluster.
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFF;
constexpr std::uint32_t kBadCluster = 0xFFFFFFF7;
constexpr unsigned kNameCharsPerEntry = 15;

// Builds a Format error whose message names the path and the damaged part, with an optional byte
// offset of the offending field (-1 when there is none).
Error formatError(const std::string& path, const std::string& what, std::int64_t offset = -1) {
    return Error(ErrorCode::Format, "Том exFAT повреждён или не exFAT (" + path + "): " + what, path,
                 offset);
}

// Rotates right by one bit, the step used by every exFAT checksum here. For example, 0x0003
// becomes 0x8001.
std::uint16_t rotate16(std::uint16_t v) {
    return static_cast<std::uint16_t>(((v & 1) ? 0x8000 : 0) + (v >> 1));
}

std::uint32_t rotate32(std::uint32_t v) { return ((v & 1) ? 0x80000000u : 0) + (v >> 1); }

// A timestamp of directory entries: the current time, UTC.
std::uint32_t timestampNow() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    // Years count from 1980 in seven bits, so the year is clamped to 0..127. Seconds are stored
    // halved in five bits, so 12:34:57 stores hour 12, minute 34 and 28. The fields are packed at
    // shifts 25, 21, 16, 11, 5 and 0.
    int year = std::clamp(t.tm_year + 1900 - 1980, 0, 127);
    return static_cast<std::uint32_t>(year) << 25 | static_cast<std::uint32_t>(t.tm_mon + 1) << 21 |
           static_cast<std::uint32_t>(t.tm_mday) << 16 | static_cast<std::uint32_t>(t.tm_hour) << 11 |
           static_cast<std::uint32_t>(t.tm_min) << 5 | static_cast<std::uint32_t>(t.tm_sec / 2);
}

// Accepts 1 to 255 UTF-16 units, with no control character below 0x20 and none of the listed
// punctuation characters.
bool validName(const std::u16string& n) {
    if (n.empty() || n.size() > 255) return false;
    for (char16_t c : n)
        if (c < 0x20 || c == u'"' || c == u'*' || c == u'/' || c == u':' || c == u'<' ||
            c == u'>' || c == u'?' || c == u'\\' || c == u'|')
            return false;
    return true;
}

}  // namespace

// Indices are relative to the span, so the span must start at sector 0 for the skipped bytes to
// land on the volume flags and percent-in-use fields. Those fields can then change without redoing
// the checksum.
std::uint32_t exfatBootChecksum(ByteSpan sectors) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        if (i == 106 || i == 107 || i == 112) continue;  // VolumeFlags, PercentInUse
        sum = rotate32(sum) + sectors[i];
    }
    return sum;
}

// Covers a whole entry set, primary entry first. Bytes 2 and 3 are skipped because they hold the
// stored checksum, so the result can be written there and checked later.
std::uint16_t exfatEntrySetChecksum(ByteSpan entries) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i == 2 || i == 3) continue;  // the checksum itself
        sum = static_cast<std::uint16_t>(rotate16(sum) + entries[i]);
    }
    return sum;
}

// Sums every byte of the upcase table. The result is compared with the value stored in the table's
// root entry.
std::uint32_t exfatTableChecksum(ByteSpan table) {
    std::uint32_t sum = 0;
    for (std::uint8_t b : table) sum = rotate32(sum) + b;
    return sum;
}

// Validates the boot sector's fields one by one and returns the geometry, with sizes in sectors
// and sizes of sectors and clusters as shift counts. A missing "EXFAT" name gives a plain "not
// exFAT" Format error, and other bad fields give Format with the field's byte offset. A device
// shorter than the cluster heap gives Truncated.
ExfatGeometry parseExfatBootSector(ByteSpan b, std::uint64_t deviceBytes) {
    const std::string path;
    if (b.size() < 512) throw formatError(path, "загрузочный сектор короче 512 байт");
    if (std::memcmp(b.data() + 3, "EXFAT   ", 8) != 0)
        throw Error(ErrorCode::Format, "Носитель не отформатирован в exFAT", {}, 3);
    if (b[510] != 0x55 || b[511] != 0xAA) throw formatError(path, "нет подписи загрузочного сектора", 510);
    ExfatGeometry g;
    g.volumeLength = le64(b, 72);
    g.fatOffset = le32(b, 80);
    g.fatLength = le32(b, 84);
    g.heapOffset = le32(b, 88);
    g.clusterCount = le32(b, 92);
    g.rootCluster = le32(b, 96);
    std::uint16_t flags = le16(b, 106);
    g.bytesPerSectorShift = b[108];
    g.sectorsPerClusterShift = b[109];
    g.numberOfFats = b[110];
    g.activeFat = flags & 1;
    if (g.bytesPerSectorShift < 9 || g.bytesPerSectorShift > 12)
        throw formatError(path, "размер сектора вне 512..4096", 108);
    if (g.sectorsPerClusterShift > 25 - g.bytesPerSectorShift)
        throw formatError(path, "размер кластера больше 32 МиБ", 109);
    if (g.numberOfFats < 1 || g.numberOfFats > 2) throw formatError(path, "число FAT не 1 и не 2", 110);
    if (g.activeFat >= g.numberOfFats) throw formatError(path, "активная FAT не существует", 106);
    if (g.fatOffset < 24) throw formatError(path, "FAT внутри загрузочной области", 80);
    // Sectors the FAT needs: four bytes for each cluster plus two reserved entries, rounded up to
    // whole sectors. For 1000 clusters with 512-byte sectors, (1002 * 4 + 511) >> 9 = 8 sectors.
    const std::uint64_t fatNeed = ((static_cast<std::uint64_t>(g.clusterCount) + 2) * 4 +
                                   g.sectorBytes() - 1) >> g.bytesPerSectorShift;
    if (g.fatLength < fatNeed) throw formatError(path, "FAT короче числа кластеров", 84);
    if (static_cast<std::uint64_t>(g.heapOffset) <
        static_cast<std::uint64_t>(g.fatOffset) + static_cast<std::uint64_t>(g.fatLength) * g.numberOfFats)
        throw formatError(path, "область кластеров перекрывает FAT", 88);
    if (g.clusterCount == 0 || g.clusterCount > 0xFFFFFFF5u)
        throw formatError(path, "неверное число кластеров", 92);
    // End of the cluster heap, in sectors. It must lie within the volume, and its size in bytes
    // must fit on the device.
    const std::uint64_t heapEnd =
        g.heapOffset + (static_cast<std::uint64_t>(g.clusterCount) << g.sectorsPerClusterShift);
    if (heapEnd > g.volumeLength) throw formatError(path, "кластеры выходят за конец тома", 92);
    // Cluster numbers start at 2, so valid ones run from 2 to clusterCount + 1.
    if (g.rootCluster < 2 || g.rootCluster > g.clusterCount + 1)
        throw formatError(path, "неверный кластер корневой папки", 96);
    if ((heapEnd << g.bytesPerSectorShift) > deviceBytes)
        throw Error(ErrorCode::Truncated,
                    "Носитель короче тома exFAT: нужно " + std::to_string(heapEnd << g.bytesPerSectorShift) +
                        " байт, есть " + std::to_string(deviceBytes),
                    {}, static_cast<std::int64_t>(deviceBytes));
    return g;
}

// Byte position of a cluster on the device: the heap start plus (cluster - 2) clusters. With the
// heap at sector 2048, 512-byte sectors and 32 KiB clusters, cluster 4 is at 1,048,576 + 65,536 =
// 1,114,112. The cluster must be at least 2.
std::uint64_t ExfatVolume::clusterPos(std::uint32_t cluster) const {
    return (static_cast<std::uint64_t>(g_.heapOffset) << g_.bytesPerSectorShift) +
           (static_cast<std::uint64_t>(cluster - 2) * g_.clusterBytes());
}

std::uint64_t ExfatVolume::totalBytes() const {
    return static_cast<std::uint64_t>(g_.clusterCount) * g_.clusterBytes();
}

// Counts the set bits of the in-memory bitmap, one bit per cluster. It includes changes made
// through setClusterUsed, even before writeBitmap sends them to the device.
std::uint32_t ExfatVolume::freeClusters() const {
    std::uint32_t used = 0;
    for (std::uint32_t c = 0; c < g_.clusterCount; ++c)
        if (bitmap_[c / 8] & (1u << (c % 8))) ++used;
    return g_.clusterCount - used;
}

std::uint64_t ExfatVolume::freeBytes() const {
    return static_cast<std::uint64_t>(freeClusters()) * g_.clusterBytes();
}

// Reads one 32-bit entry of the active FAT straight from the device, so nothing of the FAT is
// cached. The active table starts activeFat * fatLength sectors after fatOffset.
std::uint32_t ExfatVolume::fatEntry(std::uint32_t cluster) {
    std::uint8_t b[4];
    std::uint64_t pos = (static_cast<std::uint64_t>(g_.fatOffset) +
                         static_cast<std::uint64_t>(g_.activeFat) * g_.fatLength)
                            << g_.bytesPerSectorShift;
    dev_->readExact(pos + static_cast<std::uint64_t>(cluster) * 4, b);
    return le32(b, 0);
}

// Only the active FAT is written.
void ExfatVolume::setFatEntry(std::uint32_t cluster, std::uint32_t value) {
    std::uint8_t b[4];
    putLE32(b, 0, value);
    std::uint64_t pos = (static_cast<std::uint64_t>(g_.fatOffset) +
                         static_cast<std::uint64_t>(g_.activeFat) * g_.fatLength)
                            << g_.bytesPerSectorShift;
    dev_->writeAt(pos + static_cast<std::uint64_t>(cluster) * 4, b);
}

// Returns the clusters holding `length` bytes, following the FAT or, with noFatChain, counting up
// from `first`. The count must fit as a consecutive run from `first`: with 100 clusters, a run of
// 10 from cluster 92 ends at 101 and passes, while one from 93 throws. Each step must stay within
// 2..clusterCount + 1, and an end or bad marker before the last cluster throws. A zero length
// gives an empty chain.
std::vector<std::uint32_t> ExfatVolume::clusterChain(std::uint32_t first, std::uint64_t length,
                                                     bool noFatChain) {
    std::vector<std::uint32_t> chain;
    if (length == 0) return chain;
    const std::uint64_t count = (length + g_.clusterBytes() - 1) / g_.clusterBytes();
    if (first < 2 || count > g_.clusterCount || first - 2 > g_.clusterCount - count)
        throw formatError(dev_->path(), "файл выходит за область кластеров (кластер " +
                                            std::to_string(first) + ")");
    chain.reserve(static_cast<std::size_t>(count));
    std::uint32_t c = first;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (c < 2 || c > g_.clusterCount + 1)
            throw formatError(dev_->path(), "цепочка FAT ведёт за область кластеров (кластер " +
                                                std::to_string(c) + ")");
        chain.push_back(c);
        // The last cluster's FAT entry is not read; the length alone decides where the chain ends.
        if (i + 1 == count) break;
        c = noFatChain ? c + 1 : fatEntry(c);
        if (c == kEndOfChain || c == kBadCluster)
            throw formatError(dev_->path(), "цепочка FAT короче файла");
    }
    return chain;
}

// Reads the whole root folder into one buffer, cluster by cluster in chain order. Byte positions
// in this buffer are what entryPos, findRootRoom and writeRoot use.
std::vector<std::uint8_t> ExfatVolume::readRoot() {
    std::vector<std::uint8_t> data(rootChain_.size() * g_.clusterBytes());
    for (std::size_t i = 0; i < rootChain_.size(); ++i)
        dev_->readExact(clusterPos(rootChain_[i]),
                     MutableByteSpan(data).subspan(i * g_.clusterBytes(), g_.clusterBytes()));
    return data;
}

// `pos` is a byte offset in the buffer that readRoot returns. A write that spans clusters is split
// at each boundary, because consecutive root clusters need not be adjacent on the device.
void ExfatVolume::writeRoot(std::uint64_t pos, ByteSpan bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::uint64_t p = pos + done;
        std::size_t idx = static_cast<std::size_t>(p / g_.clusterBytes());
        std::uint64_t within = p % g_.clusterBytes();
        if (idx >= rootChain_.size()) throw formatError(dev_->path(), "запись за концом корневой папки");
        std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(bytes.size() - done, g_.clusterBytes() - within));
        dev_->writeAt(clusterPos(rootChain_[idx]) + within, bytes.subspan(done, n));
        done += n;
    }
}

// mount() runs this before the volume is handed out. It sets the geometry, root chain, bitmap and
// upcase table that every other member relies on. Twelve 512-byte sectors are the smallest boot
// region it can check.
void ExfatVolume::load() {
    const std::string& path = dev_->path();
    if (dev_->size() < 12 * 512) throw formatError(path, "носитель меньше загрузочной области");
    std::vector<std::uint8_t> boot(512);
    dev_->readExact(0, boot);
    try {
        g_ = parseExfatBootSector(boot, dev_->size());
    } catch (const Error& e) {
        throw Error(e.code(), std::string(e.what()) + " (" + path + ")", path, e.offset());
    }
    // The boot checksum covers sectors 0..10; sector 11 repeats it.
    const std::size_t sb = static_cast<std::size_t>(g_.sectorBytes());
    std::vector<std::uint8_t> region(12 * sb);
    dev_->readExact(0, region);
    // Every 4-byte word of sector 11 is compared with the sum, so one bad word fails the mount and
    // reports its byte offset.
    const std::uint32_t sum = exfatBootChecksum(ByteSpan(region).first(11 * sb));
    for (std::size_t off = 11 * sb; off < 12 * sb; off += 4)
        if (le32(region, off) != sum)
            throw formatError(path, "контрольная сумма загрузочной области не сходится",
                              static_cast<std::int64_t>(off));

    rootChain_.clear();
    std::uint32_t c = g_.rootCluster;
    while (true) {
        if (c < 2 || c > g_.clusterCount + 1)
            throw formatError(path, "цепочка корневой папки ведёт за область кластеров");
        // More links than there are clusters can only mean the chain loops back on itself.
        if (rootChain_.size() > g_.clusterCount) throw formatError(path, "цепочка корневой папки замкнута");
        rootChain_.push_back(c);
        c = fatEntry(c);
        if (c == kEndOfChain) break;
    }

    std::vector<std::uint8_t> root = readRoot();
    bool haveBitmap = false, haveUpcase = false;
    std::uint32_t upcaseCluster = 0, upcaseSum = 0;
    std::uint64_t upcaseLength = 0;
    for (std::size_t off = 0; off + kEntry <= root.size(); off += kEntry) {
        std::uint8_t type = root[off];
        if (type == kTypeEnd) break;
        // Uses only the first bitmap entry whose flags have bit 0 clear, and only the first upcase
        // entry; any later ones are ignored.
        if (type == kTypeBitmap && !haveBitmap && (root[off + 1] & 1) == 0) {
            haveBitmap = true;
            bitmapCluster_ = le32(root, off + 20);
            bitmapLength_ = le64(root, off + 24);
        } else if (type == kTypeUpcase && !haveUpcase) {
            haveUpcase = true;
            upcaseSum = le32(root, off + 4);
            upcaseCluster = le32(root, off + 20);
            upcaseLength = le64(root, off + 24);
        }
    }
    if (!haveBitmap) throw formatError(path, "нет таблицы занятости кластеров");
    if (!haveUpcase) throw formatError(path, "нет таблицы прописных букв");
    // Needs one bit per cluster, rounded up to bytes. For example, 1000 clusters need 125 bytes.
    if (bitmapLength_ < (g_.clusterCount + 7) / 8)
        throw formatError(path, "таблица занятости короче числа кластеров");
    // The length must be non-zero, even (two bytes per value) and at most 2 * 65536 * 2 bytes.
    if (upcaseLength == 0 || upcaseLength > 2 * 65536 * 2 || upcaseLength % 2 != 0)
        throw formatError(path, "неверная длина таблицы прописных букв");

    bitmap_.assign((g_.clusterCount + 7) / 8, 0);
    {
        auto chain = clusterChain(bitmapCluster_, bitmapLength_, false);
        std::vector<std::uint8_t> all(chain.size() * g_.clusterBytes());
        for (std::size_t i = 0; i < chain.size(); ++i)
            dev_->readExact(clusterPos(chain[i]),
                         MutableByteSpan(all).subspan(i * g_.clusterBytes(), g_.clusterBytes()));
        // Keeps only the bytes covering clusterCount bits; the rest of the last bitmap cluster is
        // dropped.
        std::copy_n(all.begin(), bitmap_.size(), bitmap_.begin());
    }
    {
        auto chain = clusterChain(upcaseCluster, upcaseLength, false);
        std::vector<std::uint8_t> all(chain.size() * g_.clusterBytes());
        for (std::size_t i = 0; i < chain.size(); ++i)
            dev_->readExact(clusterPos(chain[i]),
                         MutableByteSpan(all).subspan(i * g_.clusterBytes(), g_.clusterBytes()));
        all.resize(static_cast<std::size_t>(upcaseLength));
        if (exfatTableChecksum(all) != upcaseSum)
            throw formatError(path, "контрольная сумма таблицы прописных букв не сходится");
        // Decompress: 0xFFFF followed by N stands for N characters that map
        // to themselves.
        upcaseTable_.clear();
        // Values 0x0041, 0xFFFF, 0x0003 give the table 0x0041, 1, 2, 3, because each run fills
        // entries with their own indices. A trailing 0xFFFF with no count is kept as a plain
        // value, and the output stops at 65,536 values.
        for (std::size_t off = 0; off + 2 <= all.size() && upcaseTable_.size() < 65536; off += 2) {
            std::uint16_t v = le16(all, off);
            if (v == 0xFFFF && off + 4 <= all.size()) {
                std::uint16_t n = le16(all, off + 2);
                off += 2;
                for (std::uint16_t k = 0; k < n && upcaseTable_.size() < 65536; ++k)
                    upcaseTable_.push_back(static_cast<std::uint16_t>(upcaseTable_.size()));
            } else {
                upcaseTable_.push_back(v);
            }
        }
    }
}

// Loads before returning, so a volume that fails any check is never handed out. The shared_ptr is
// what openFile and createContiguous need for shared_from_this.
std::shared_ptr<ExfatVolume> ExfatVolume::mount(std::shared_ptr<BlockDevice> dev) {
    std::shared_ptr<ExfatVolume> v(new ExfatVolume(std::move(dev)));
    v->load();
    return v;
}

std::vector<std::uint16_t> ExfatVolume::upcase(const std::u16string& s) const {
    std::vector<std::uint16_t> out;
    out.reserve(s.size());
    // Characters beyond the table's length map to themselves.
    for (char16_t c : s) out.push_back(c < upcaseTable_.size() ? upcaseTable_[c] : static_cast<std::uint16_t>(c));
    return out;
}

// For each upcased character, the low byte and then the high byte are added after a right
// rotation. The hash is therefore the same whatever the name's letter case.
std::uint16_t ExfatVolume::nameHash(const std::u16string& name) const {
    std::uint16_t hash = 0;
    for (std::uint16_t c : upcase(name)) {
        hash = static_cast<std::uint16_t>(rotate16(hash) + (c & 0xFF));
        hash = static_cast<std::uint16_t>(rotate16(hash) + (c >> 8));
    }
    return hash;
}

// Two names are equal when they have the same length and match after upcasing, so "data.BIN" and
// "DATA.bin" are equal.
bool ExfatVolume::namesEqual(const std::u16string& a, const std::u16string& b) const {
    return a.size() == b.size() && upcase(a) == upcase(b);
}

// Walks the root entries, where a file entry and its secondaries form one set. A set is skipped
// silently if it has fewer than two secondaries, runs past the root's end, has a bad checksum,
// lacks a stream entry second, or has a name shorter than its stated length. entryPos is the set's
// byte offset in the root buffer, and entryCount its number of entries.
std::vector<ExfatFileInfo> ExfatVolume::list() {
    std::vector<ExfatFileInfo> files;
    std::vector<std::uint8_t> root = readRoot();
    const std::size_t entries = root.size() / kEntry;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t off = i * kEntry;
        std::uint8_t type = root[off];
        if (type == kTypeEnd) break;
        if (type != kTypeFile) continue;
        unsigned secondary = root[off + 1];
        // `i + secondary >= entries` keeps the whole set inside the buffer.
        if (secondary < 2 || i + secondary >= entries) continue;
        ByteSpan set = ByteSpan(root).subspan(off, (secondary + 1) * kEntry);
        if (exfatEntrySetChecksum(set) != le16(set, 2)) continue;  // damaged set
        if (set[kEntry] != kTypeStream) continue;
        ExfatFileInfo f;
        f.attributes = le16(set, 4);
        std::uint8_t flags = set[kEntry + 1];
        // Flag value 1 means clusters are allocated. Value 2 means the clusters are consecutive
        // and the FAT is not used for this file.
        f.noFatChain = (flags & 2) != 0;
        unsigned nameLength = set[kEntry + 3];
        f.validDataLength = le64(set, kEntry + 8);
        f.firstCluster = le32(set, kEntry + 20);
        f.dataLength = le64(set, kEntry + 24);
        if ((flags & 1) == 0) {  // no allocation
            f.firstCluster = 0;
            f.dataLength = 0;
        }
        f.validDataLength = std::min(f.validDataLength, f.dataLength);
        // Each name entry holds 15 characters, so a 16-character name needs 2 name entries and at
        // least 3 secondaries.
        const unsigned nameEntries = (nameLength + kNameCharsPerEntry - 1) / kNameCharsPerEntry;
        if (nameLength == 0 || secondary < 1 + nameEntries) continue;
        std::u16string name;
        for (unsigned k = 0; k < nameEntries; ++k) {
            std::size_t e = (2 + k) * kEntry;
            if (set[e] != kTypeName) break;
            for (unsigned ch = 0; ch < kNameCharsPerEntry && name.size() < nameLength; ++ch)
                name += static_cast<char16_t>(le16(set, e + 2 + ch * 2));
        }
        if (name.size() != nameLength) continue;
        f.name = utf16ToUtf8(name);
        f.entryPos = off;
        f.entryCount = secondary + 1;
        files.push_back(std::move(f));
        // Skips the set's secondaries. Together with the loop's own increment, the next index is
        // the entry after the set.
        i += secondary;
    }
    return files;
}

// Re-reads and re-parses the whole root folder on every call, and the first case-insensitive match
// wins.
std::optional<ExfatFileInfo> ExfatVolume::find(const std::string& name) {
    const std::u16string wanted = utf8ToUtf16(name);
    for (auto& f : list())
        if (namesEqual(utf8ToUtf16(f.name), wanted)) return f;
    return std::nullopt;
}

// The cluster must be at least 2. Bit i, where i = cluster - 2, is bit i % 8 of byte i / 8 of the
// in-memory bitmap.
bool ExfatVolume::clusterUsed(std::uint32_t cluster) const {
    std::uint32_t i = cluster - 2;
    return (bitmap_[i / 8] >> (i % 8)) & 1;
}

// Changes only the in-memory bitmap. writeBitmap must follow for the change to reach the device.
void ExfatVolume::setClusterUsed(std::uint32_t first, std::uint32_t count, bool used) {
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint32_t i = first - 2 + k;
        if (used) bitmap_[i / 8] = static_cast<std::uint8_t>(bitmap_[i / 8] | (1u << (i % 8)));
        else bitmap_[i / 8] = static_cast<std::uint8_t>(bitmap_[i / 8] & ~(1u << (i % 8)));
    }
}

// Writes the bitmap bytes that cover clusters first .. first + count - 1, split at the cluster
// boundaries of the bitmap's own chain. For first 10 and count 20, the bits are 8..27, so bytes 1
// to 3 are written.
void ExfatVolume::writeBitmap(std::uint32_t first, std::uint32_t count) {
    if (count == 0) return;
    const std::uint64_t from = (first - 2) / 8;
    const std::uint64_t to = (static_cast<std::uint64_t>(first) - 2 + count - 1) / 8 + 1;
    auto chain = clusterChain(bitmapCluster_, bitmapLength_, false);
    std::uint64_t pos = from;
    while (pos < to) {
        std::size_t idx = static_cast<std::size_t>(pos / g_.clusterBytes());
        std::uint64_t within = pos % g_.clusterBytes();
        std::uint64_t n = std::min(to - pos, g_.clusterBytes() - within);
        dev_->writeAt(clusterPos(chain[idx]) + within,
                      ByteSpan(bitmap_).subspan(static_cast<std::size_t>(pos), static_cast<std::size_t>(n)));
        pos += n;
    }
}

// First fit: returns the lowest cluster that starts `count` consecutive free clusters. For count 3
// with clusters 5, 6, 7 free, it returns 5 when c reaches 7. A count of zero, or one larger than
// any free run, gives nullopt.
std::optional<std::uint32_t> ExfatVolume::findFreeRun(std::uint32_t count) const {
    if (count == 0) return std::nullopt;
    std::uint32_t run = 0;
    for (std::uint32_t c = 2; c < g_.clusterCount + 2; ++c) {
        if (clusterUsed(c)) {
            run = 0;
            continue;
        }
        if (++run == count) return c + 1 - count;
    }
    return std::nullopt;
}

// Finds `entries` consecutive free slots in the root folder and returns their byte offset; deleted
// entries (in-use bit clear) count as free. If none fit, the root gains one zeroed cluster, linked
// into its FAT chain and marked in the bitmap, and the search repeats. One call can therefore grow
// the root by several clusters.
std::uint64_t ExfatVolume::findRootRoom(unsigned entries) {
    std::vector<std::uint8_t> root = readRoot();
    const std::size_t total = root.size() / kEntry;
    std::size_t run = 0;
    for (std::size_t i = 0; i < total; ++i) {
        std::uint8_t type = root[i * kEntry];
        if (type == kTypeEnd) {
            // Everything from the end marker on is free.
            if (total - i + run >= entries) return (i - run) * kEntry;
            break;
        }
        if (type & kInUse) run = 0;
        else if (++run == entries) return (i + 1 - run) * kEntry;
    }
    // Extend the root folder by a zeroed cluster.
    auto c = findFreeRun(1);
    if (!c) throw Error(ErrorCode::NoSpace, "Нет места для записи в корневой папке " + dev_->path(), dev_->path());
    // The new cluster is zeroed so that its first entry reads as an end marker and no stale bytes
    // look like entries.
    std::vector<std::uint8_t> zero(static_cast<std::size_t>(g_.clusterBytes()), 0);
    dev_->writeAt(clusterPos(*c), zero);
    setClusterUsed(*c, 1, true);
    writeBitmap(*c, 1);
    // The FAT links are set before the cluster joins rootChain_. The recursive call then re-reads
    // the root with the new cluster included.
    setFatEntry(*c, kEndOfChain);
    setFatEntry(rootChain_.back(), *c);
    rootChain_.push_back(*c);
    return findRootRoom(entries);
}

// Builds a file entry, a stream entry and ceil(length / 15) name entries, computes the set
// checksum, and writes the set where findRootRoom finds room. An empty file is written with no
// cluster and flags 1. A non-empty one gets flags 3 when noFatChain, otherwise 1.
void ExfatVolume::addEntrySet(const std::string& name, std::uint32_t firstCluster,
                              std::uint64_t length, bool noFatChain) {
    const std::u16string n16 = utf8ToUtf16(name);
    if (!validName(n16)) throw Error(ErrorCode::Invalid, "Недопустимое имя файла: " + name, dev_->path());
    const unsigned nameEntries = static_cast<unsigned>((n16.size() + kNameCharsPerEntry - 1) / kNameCharsPerEntry);
    const unsigned count = 2 + nameEntries;
    std::vector<std::uint8_t> set(count * kEntry, 0);
    // The same time serves as the creation, modification and access time.
    const std::uint32_t now = timestampNow();
    set[0] = kTypeFile;
    set[1] = static_cast<std::uint8_t>(count - 1);
    putLE16(set, 4, 0x20);  // archive
    putLE32(set, 8, now);
    putLE32(set, 12, now);
    putLE32(set, 16, now);
    set[22] = set[23] = set[24] = 0x80;  // UTC
    std::size_t s = kEntry;
    set[s] = kTypeStream;
    set[s + 1] = static_cast<std::uint8_t>(length ? (noFatChain ? 3 : 1) : 1);
    // The name length counts UTF-16 units. validName has already limited it to 255, so it fits in
    // the byte.
    set[s + 3] = static_cast<std::uint8_t>(n16.size());
    putLE16(set, s + 4, nameHash(n16));
    // The valid data length equals the data length, so the whole file reads back as written.
    putLE64(set, s + 8, length);
    putLE32(set, s + 20, length ? firstCluster : 0);
    putLE64(set, s + 24, length);
    for (unsigned k = 0; k < nameEntries; ++k) {
        std::size_t e = (2 + k) * kEntry;
        set[e] = kTypeName;
        for (unsigned ch = 0; ch < kNameCharsPerEntry; ++ch) {
            std::size_t idx = k * kNameCharsPerEntry + ch;
            if (idx < n16.size()) putLE16(set, e + 2 + ch * 2, n16[idx]);
        }
    }
    // The checksum skips bytes 2 and 3, so the zero still in the field does not affect the sum.
    putLE16(set, 2, exfatEntrySetChecksum(set));
    writeRoot(findRootRoom(count), set);
}

// Re-reads the root and rewrites only the two lengths and the checksum of the set at
// info.entryPos. It throws Format if the set no longer fits or no longer starts with a file entry,
// which catches info made stale by other root changes.
void ExfatVolume::updateEntrySet(const ExfatFileInfo& info) {
    std::vector<std::uint8_t> root = readRoot();
    if (info.entryPos + info.entryCount * kEntry > root.size() || root[info.entryPos] != kTypeFile)
        throw formatError(dev_->path(), "запись файла " + info.name + " в корневой папке изменилась");
    MutableByteSpan set = MutableByteSpan(root).subspan(static_cast<std::size_t>(info.entryPos),
                                                        info.entryCount * kEntry);
    putLE64(set, kEntry + 8, info.validDataLength);
    putLE64(set, kEntry + 24, info.dataLength);
    putLE16(set, 2, exfatEntrySetChecksum(set));
    writeRoot(info.entryPos, set);
}

// FAT and bitmap writes reach the device as they happen; this only flushes the device.
void ExfatVolume::flush() { dev_->flush(); }

namespace {

class ExfatFile final : public RandomFile {
public:
    // A chained file loads its chain once, at open. A contiguous one only checks that its run lies
    // in the heap. Both throw Format for a damaged chain.
    ExfatFile(std::shared_ptr<ExfatVolume> vol, ExfatFileInfo info, bool writable)
        : vol_(std::move(vol)), info_(std::move(info)), writable_(writable),
          name_(vol_->device().path() + ":/" + info_.name) {
        if (!info_.noFatChain) chain_ = vol_->clusterChain(info_.firstCluster, info_.dataLength, false);
        else vol_->clusterChain(info_.firstCluster, info_.dataLength, true);  // bounds check
    }

    const std::string& path() const override { return name_; }
    std::uint64_t size() const override { return info_.dataLength; }

    // Reads at most up to dataLength and returns the count, and an offset at or past the end gives
    // 0. Only bytes below validDataLength come from the device.
    std::size_t readAt(std::uint64_t offset, MutableByteSpan out) const override {
        if (offset >= info_.dataLength) return 0;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), info_.dataLength - offset));
        std::size_t valid = 0;
        if (offset < info_.validDataLength)
            valid = static_cast<std::size_t>(std::min<std::uint64_t>(n, info_.validDataLength - offset));
        transfer(offset, out.first(valid), {});
        // Bytes past the valid data length read as zero.
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(valid), out.begin() + static_cast<std::ptrdiff_t>(n), 0);
        return n;
    }

    // Writes never change dataLength, so a write must lie wholly inside the file. In a 100-byte
    // file, offset 90 with 10 bytes passes and 11 bytes throws Range. Checking offset first lets
    // dataLength - offset be computed without underflow.
    void writeAt(std::uint64_t offset, ByteSpan in) override {
        if (!writable_) throw Error(ErrorCode::Access, "Файл открыт только для чтения: " + name_, name_);
        if (offset > info_.dataLength || in.size() > info_.dataLength - offset)
            throw Error(ErrorCode::Range, "запись за концом файла " + name_, name_,
                        static_cast<std::int64_t>(offset));
        if (offset > info_.validDataLength) {
            // The gap up to the write becomes valid data: zero it first.
            std::vector<std::uint8_t> zero(64 * 1024, 0);
            std::uint64_t pos = info_.validDataLength;
            while (pos < offset) {
                std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(zero.size(), offset - pos));
                transfer(pos, {}, ByteSpan(zero).first(n));
                pos += n;
            }
        }
        transfer(offset, {}, in);
        // Only a write beyond the valid data length updates the root entry, so rewriting existing
        // data costs no directory write.
        if (offset + in.size() > info_.validDataLength) {
            info_.validDataLength = offset + in.size();
            vol_->updateEntrySet(info_);
        }
    }

    void flush() override { vol_->flush(); }

private:
    // Reads into `out` or writes `in` at a file offset, cluster by cluster.
    void transfer(std::uint64_t offset, MutableByteSpan out, ByteSpan in) const {
        // The direction is chosen by which span is non-empty: readAt passes an empty `in`, and
        // writeAt passes an empty `out`.
        const bool writing = !in.empty();
        const std::size_t total = writing ? in.size() : out.size();
        const std::uint64_t cb = vol_->geometry().clusterBytes();
        std::size_t done = 0;
        while (done < total) {
            std::uint64_t pos = offset + done;
            std::uint64_t idx = pos / cb;
            std::uint64_t within = pos % cb;
            std::size_t n;
            std::uint64_t devPos;
            // A contiguous file is one device run, so the whole span goes in one call. A chained
            // file is split at the end of each cluster.
            if (info_.noFatChain) {
                devPos = vol_->clusterPos(info_.firstCluster) + pos;
                n = total - done;
            } else {
                // at() throws for an offset beyond the loaded chain.
                devPos = vol_->clusterPos(chain_.at(static_cast<std::size_t>(idx))) + within;
                n = static_cast<std::size_t>(std::min<std::uint64_t>(total - done, cb - within));
            }
            if (writing) vol_->device().writeAt(devPos, in.subspan(done, n));
            else vol_->device().readExact(devPos, out.subspan(done, n));
            done += n;
        }
    }

    std::shared_ptr<ExfatVolume> vol_;
    ExfatFileInfo info_;
    bool writable_;
    std::string name_;
    std::vector<std::uint32_t> chain_;
};

// Streams data into a free run that starts at cluster first_ and holds room_ bytes. The run is not
// marked used while writing. commit_ marks it and adds the directory entry in finish(), so a
// writer that is never finished leaves no visible file.
class ContiguousWriter final : public SequentialFileWriter {
public:
    ContiguousWriter(std::shared_ptr<ExfatVolume> vol, std::string name, std::uint32_t first,
                     std::uint64_t room, std::function<void(std::uint64_t)> commit)
        : vol_(std::move(vol)), name_(std::move(name)), first_(first), room_(room),
          commit_(std::move(commit)) {}

    void append(ByteSpan data) override {
        // room_ - written_ cannot underflow, because written_ never exceeds room_.
        if (data.size() > room_ - written_)
            throw Error(ErrorCode::NoSpace, "Недостаточно места на носителе для файла " + name_,
                        vol_->device().path());
        vol_->device().writeAt(vol_->clusterPos(first_) + written_, data);
        written_ += data.size();
    }
    std::uint64_t written() const override { return written_; }
    void finish() override { commit_(written_); }

private:
    std::shared_ptr<ExfatVolume> vol_;
    std::string name_;
    std::uint32_t first_;
    std::uint64_t room_;
    std::uint64_t written_ = 0;
    std::function<void(std::uint64_t)> commit_;
};

}  // namespace

// Throws NotFound both for a missing name and for a name that is a folder.
std::unique_ptr<RandomFile> ExfatVolume::openFile(const std::string& name, bool writable) {
    auto f = find(name);
    if (!f || f->isDirectory())
        throw Error(ErrorCode::NotFound, "Нет файла " + name + " на " + dev_->path(), dev_->path());
    return std::make_unique<ExfatFile>(shared_from_this(), *f, writable);
}

// Marks the set's entries deleted in the root, then frees the clusters in memory and zeroes the
// FAT entries of a chained file. It then writes the bitmap and flushes the device. The entries are
// rewritten first, so no entry still points at the clusters once they are freed.
void ExfatVolume::remove(const std::string& name) {
    auto f = find(name);
    if (!f) throw Error(ErrorCode::NotFound, "Нет файла " + name + " на " + dev_->path(), dev_->path());
    if (f->isDirectory()) throw Error(ErrorCode::Unsupported, name + " - папка", dev_->path());
    // The chain is read before anything changes, while its FAT links still exist.
    auto chain = clusterChain(f->firstCluster, f->dataLength, f->noFatChain);
    std::vector<std::uint8_t> root = readRoot();
    for (unsigned k = 0; k < f->entryCount; ++k) {
        std::uint8_t& type = root[static_cast<std::size_t>(f->entryPos) + k * kEntry];
        type = static_cast<std::uint8_t>(type & ~kInUse);
    }
    writeRoot(f->entryPos, ByteSpan(root).subspan(static_cast<std::size_t>(f->entryPos), f->entryCount * kEntry));
    for (std::uint32_t c : chain) {
        setClusterUsed(c, 1, false);
        if (!f->noFatChain) setFatEntry(c, 0);
    }
    if (f->noFatChain) {
        // A contiguous run is written as one bitmap range, while a chain writes the bitmap for
        // each cluster separately.
        if (!chain.empty()) writeBitmap(chain.front(), static_cast<std::uint32_t>(chain.size()));
    } else {
        for (std::uint32_t c : chain) writeBitmap(c, 1);
    }
    flush();
}

// Replaces any file of that name, reserves root room, then finds a free run of ceil(maxBytes /
// clusterBytes) clusters, at least one. In commit, only the clusters actually used, ceil(written /
// clusterBytes), are marked before the entry set is added with noFatChain. With 32 KiB clusters,
// 100,000 bytes reserve 4 clusters, and 40,000 bytes written use 2.
std::unique_ptr<SequentialFileWriter> ExfatVolume::createContiguous(const std::string& name,
                                                                    std::uint64_t maxBytes) {
    const std::u16string n16 = utf8ToUtf16(name);
    if (!validName(n16)) throw Error(ErrorCode::Invalid, "Недопустимое имя файла: " + name, dev_->path());
    if (find(name)) remove(name);
    // Room for the entry set first, so that a new root cluster cannot fall
    // into the file's run.
    findRootRoom(2 + static_cast<unsigned>((n16.size() + kNameCharsPerEntry - 1) / kNameCharsPerEntry));
    const std::uint64_t clusters = std::max<std::uint64_t>(1, (maxBytes + g_.clusterBytes() - 1) / g_.clusterBytes());
    std::optional<std::uint32_t> first;
    // A count beyond clusterCount cannot fit, so the search is skipped. This also keeps the cast
    // to 32 bits exact.
    if (clusters <= g_.clusterCount) first = findFreeRun(static_cast<std::uint32_t>(clusters));
    if (!first)
        throw Error(ErrorCode::NoSpace,
                    "Недостаточно свободного места на носителе " + dev_->path() + ": нужно " +
                        std::to_string(maxBytes) + " байт подряд",
                    dev_->path());
    // The lambda holds its own shared pointer, so the volume lives as long as the writer even if
    // the caller drops it.
    auto self = shared_from_this();
    const std::uint32_t start = *first;
    return std::make_unique<ContiguousWriter>(
        self, name, start, clusters * g_.clusterBytes(), [self, name, start](std::uint64_t written) {
            const auto cb = self->geometry().clusterBytes();
            const auto used = static_cast<std::uint32_t>((written + cb - 1) / cb);
            self->setClusterUsed(start, used, true);
            self->writeBitmap(start, used);
            self->addEntrySet(name, start, written, true);
            self->flush();
        });
}

// Writes a whole file in one call: contiguous through createContiguous, or otherwise as a FAT
// chain of free clusters. Each cluster gets its data, FAT link and bitmap bit in turn, and the
// entry set is added last. Empty data gives an empty chain and a file with no cluster.
void ExfatVolume::writeWholeFile(const std::string& name, ByteSpan data, bool contiguous) {
    if (contiguous) {
        auto w = createContiguous(name, data.size());
        w->append(data);
        w->finish();
        return;
    }
    if (find(name)) remove(name);
    const std::uint64_t cb = g_.clusterBytes();
    const std::uint64_t count = (data.size() + cb - 1) / cb;
    // Every other free cluster, so that the chain really jumps.
    std::vector<std::uint32_t> chain;
    bool take = true;
    // For example, with clusters 2..9 free and 3 needed, it takes clusters 2, 4 and 6.
    for (std::uint32_t c = 2; c < g_.clusterCount + 2 && chain.size() < count; ++c) {
        if (clusterUsed(c)) continue;
        if (take) chain.push_back(c);
        take = !take;
    }
    if (chain.size() < count) throw Error(ErrorCode::NoSpace, "Недостаточно места для " + name, dev_->path());
    for (std::size_t i = 0; i < chain.size(); ++i) {
        std::size_t off = static_cast<std::size_t>(i * cb);
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(cb, data.size() - off));
        dev_->writeAt(clusterPos(chain[i]), data.subspan(off, n));
        // The last cluster gets the end-of-chain marker, and every other one points at the next
        // cluster taken.
        setFatEntry(chain[i], i + 1 < chain.size() ? chain[i + 1] : kEndOfChain);
        setClusterUsed(chain[i], 1, true);
        writeBitmap(chain[i], 1);
    }
    addEntrySet(name, chain.empty() ? 0 : chain.front(), data.size(), false);
    flush();
}

}  // namespace th::card
