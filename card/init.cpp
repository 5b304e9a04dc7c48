#include "card/init.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "card/exfat.h"
#include "card/params.h"
#include "common/codepage.h"
#include "common/error.h"
#include "common/process.h"
#include "common/textformat.h"

namespace th::card {
namespace {

// The last sector searched for the data file's start.
constexpr std::uint64_t kLastSearchedSector = 20000;

// Sectors 0..20000 whose bytes up to the first zero byte are the file
// signature, in order.
std::vector<std::uint32_t> signatureSectors(const BlockDevice& dev) {
    std::vector<std::uint32_t> found;
    if (dev.sectorCount() == 0) return found;
    const std::uint64_t last = std::min<std::uint64_t>(kLastSearchedSector, dev.sectorCount() - 1);
    constexpr std::uint64_t kBatch = 128;
    std::vector<std::uint8_t> buf(kBatch * kSectorSize);
    for (std::uint64_t s = 0; s <= last; s += kBatch) {
        const std::uint64_t n = std::min<std::uint64_t>(kBatch, last + 1 - s);
        dev.readExact(s * kSectorSize, MutableByteSpan(buf).first(static_cast<std::size_t>(n * kSectorSize)));
        for (std::size_t k = 0; k < n; ++k) {
            const ByteSpan sector = ByteSpan(buf).subspan(k * kSectorSize, kSectorSize);
            if (sector[0] == 0) continue;
            const auto zero = std::find(sector.begin(), sector.end(), std::uint8_t{0});
            if (static_cast<std::size_t>(zero - sector.begin()) == kFileSignature.size() && hasFileSignature(sector))
                found.push_back(static_cast<std::uint32_t>(s + k));
        }
    }
    return found;
}

}  // namespace

std::string workFilePath(const std::string& dir, std::string_view name) {
    if (dir.empty() || dir == ".") return std::string(name);
    return dir + "/" + std::string(name);
}

void writeOkFile(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw systemError(errno, path);
    out << "OK\r\n";
    out.close();
    if (!out) throw systemError(errno ? errno : EIO, path);
}

void deleteFileIfExists(const std::string& path) { ::unlink(path.c_str()); }

void createTmpFiles(const std::string& dir) {
    writeOkFile(workFilePath(dir, kLogFileName));
    writeOkFile(workFilePath(dir, kOkFileName));
}

void deleteTmpFiles(const std::string& dir) {
    deleteFileIfExists(workFilePath(dir, kLogFileName));
    deleteFileIfExists(workFilePath(dir, kOkFileName));
}

std::vector<std::string> formatLogLines(const std::string& logPath) {
    std::ifstream in(logPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string all = ss.str();
    const bool utf8 = isValidUtf8(all);
    std::vector<std::string> lines;
    std::size_t pos = 0, index = 0;
    while (pos < all.size()) {
        std::size_t nl = all.find('\n', pos);
        std::string line = all.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? all.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (index++ < 2) continue;
        if (!utf8) {
            // The signs from 0xF4 on are not letters: the log shows blanks.
            for (char& c : line)
                if (static_cast<unsigned char>(c) >= 0xF4) c = ' ';
            line = cp866ToUtf8(line);
        }
        lines.push_back(line);
    }
    return lines;
}

int runMkfsExfat(const std::string& target, const std::string& okPath, const std::string& logPath) {
    ProcessStreams streams;
    streams.stdinPath = okPath;
    streams.stdoutPath = logPath;
    streams.stderrToStdout = true;
    return runProcess({"mkfs.exfat", "-L", std::string(kVolumeLabel), target}, streams);
}

void runUmount(const std::string& mountPoint) {
    const ProcessOutput r = runProcessCaptured({"umount", mountPoint});
    if (r.exitCode != 0)
        throw Error(ErrorCode::Io, "card.umount-failed", mountPoint).withValue(trimmed(r.output));
}

void checkParamSectorFree(const BlockDevice& dev) {
    Sector boot{};
    dev.readSector(0, boot);
    const ExfatGeometry g = parseExfatBootSector(boot, dev.size(), dev.path());
    const std::uint64_t pos = static_cast<std::uint64_t>(kParamSector) * kSectorSize;
    const std::uint64_t backupEnd = 24 * g.sectorBytes();
    const std::uint64_t fatStart = static_cast<std::uint64_t>(g.fatOffset) * g.sectorBytes();
    if (pos < backupEnd || pos + kSectorSize > fatStart)
        throw Error(ErrorCode::Format, "card.param-sector-busy", dev.path(), static_cast<std::int64_t>(pos))
            .withSector(static_cast<std::int64_t>(fatStart / kSectorSize));
}

void clearParamSector(BlockDevice& dev) {
    const Sector zero{};
    dev.writeSector(kParamSector, zero);
    dev.flush();
}

std::optional<std::uint32_t> findDataFileStart(const BlockDevice& dev, std::optional<std::uint64_t> knownStart) {
    const std::vector<std::uint32_t> found = signatureSectors(dev);
    if (!knownStart) {
        if (found.empty()) return std::nullopt;
        return found.front();
    }
    for (std::uint32_t s : found)
        if (s == *knownStart) return s;
    return std::nullopt;
}

FileRange writeParamSector(BlockDevice& dev, std::uint32_t start, std::uint32_t recordedBlocks) {
    const std::uint64_t end = static_cast<std::uint64_t>(start) +
                              static_cast<std::uint64_t>(kSectorsPerChunk) * recordedBlocks;
    if (end > 0xFFFFFFFFu || end > dev.sectorCount())
        throw Error(ErrorCode::Range, "card.data-file-past-sectors", dev.path()).withSector(static_cast<std::int64_t>(end));
    FileRange range{true, start, static_cast<std::uint32_t>(end)};
    dev.writeSector(kParamSector, encodeParamSector(range.fileFirstSector, range.fileLastSector));
    dev.flush();
    return range;
}

std::uint64_t dataFileChunks(std::uint64_t freeBytes, int percent) {
    const auto p = static_cast<std::uint64_t>(std::clamp(percent, 0, 100));
    return std::max<std::uint64_t>(1, freeBytes * p / (100ULL * kChunkBytes));
}

void createDataFile(CardFileSystem& fs, std::uint64_t freeBytes, int percent, DataFileCreation& state,
                    const DataFileHooks& hooks) {
    state = {};
    if (freeBytes < kChunkBytes)
        throw Error(ErrorCode::NoSpace, "card.no-room-for-data-file")
            .withValue(formatThousands(static_cast<std::int64_t>(freeBytes)));
    state.chunks = dataFileChunks(freeBytes, percent);
    const std::string name(kDataFileName);
    auto writer = fs.create(name, state.chunks * kChunkBytes);
    std::vector<std::uint8_t> chunk(kChunkBytes, 0);
    std::memcpy(chunk.data(), kFileSignature.data(), kFileSignature.size());
    writer->append(chunk);
    state.recordedBlocks = 1;
    std::memset(chunk.data(), 0, kFileSignature.size());
    std::uint64_t lastShown = 1;
    for (std::uint64_t v = 1; v < state.chunks; ++v) {
        writer->append(chunk);
        state.recordedBlocks = static_cast<std::uint32_t>(v + 1);
        if (hooks.stopAfterChunk && hooks.stopAfterChunk()) {
            state.aborted = true;
            break;
        }
        const std::uint64_t p = v * 100 / state.chunks;
        if (p != lastShown) {
            lastShown = p;
            if (hooks.progress) hooks.progress(static_cast<int>(p));
        }
    }
    writer->finish();
    state.size = writer->written();
    writer.reset();
    if (!state.aborted) state.firstSector = fs.firstSectorOf(name);
}

void clearDataFile(RandomFile& f) {
    constexpr std::uint64_t kCleared = 128 * kSectorSize;
    if (f.size() < kSectorSize + kCleared)
        throw Error(ErrorCode::Range, "card.data-file-short", f.path())
            .withValue(std::to_string(kSectorSize + kCleared));
    Sector header{};
    if (f.readAt(0, header) != kSectorSize || !hasFileSignature(header))
        throw Error(ErrorCode::Format, "card.data-file-no-signature", f.path());
    const std::uint8_t zero4[4] = {};
    f.writeAt(kUsedSectorsOffset, zero4);
    const std::vector<std::uint8_t> zeros(kCleared, 0);
    f.writeAt(kSectorSize, zeros);
    f.flush();
}

}  // namespace th::card
