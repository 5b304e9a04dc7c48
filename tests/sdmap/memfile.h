#pragma once
// An in-memory data file for the tests, and a builder that lays out blocks
// byte by byte without the simulator.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "card/cardfile.h"
#include "common/error.h"
#include "sdmap/records.h"

namespace th::sdmap::testing {

class MemoryFile final : public th::RandomFile {
public:
    explicit MemoryFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    const std::string& path() const override { return name_; }
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t readAt(std::uint64_t offset, MutableByteSpan out) const override {
        if (offset >= bytes_.size()) return 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - offset));
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
        return n;
    }
    void writeAt(std::uint64_t offset, ByteSpan in) override {
        if (offset > bytes_.size() || in.size() > bytes_.size() - offset)
            throw Error(ErrorCode::Range, "write past the end");
        std::copy(in.begin(), in.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
        ++writes;
    }
    void flush() override {}
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    int writes = 0;

private:
    std::string name_ = "memory";
    std::vector<std::uint8_t> bytes_;
};

// A data file of `sectors` sectors with the signature and a used count.
inline std::vector<std::uint8_t> emptyDataFile(std::uint32_t sectors, std::uint32_t used) {
    std::vector<std::uint8_t> b(static_cast<std::size_t>(sectors) * kSectorBytes, 0);
    std::copy(kDataFileSignature.begin(), kDataFileSignature.end(), b.begin());
    putLE32(b, kUsedSectorsOffset, used);
    return b;
}

// Writes a bare block header (magic, lengths, logger number TH + digits).
inline void putBlockHeader(std::vector<std::uint8_t>& b, std::uint32_t sector, std::uint32_t length,
                           std::uint8_t recorded = 0, std::uint32_t records = 0) {
    auto s = MutableByteSpan(b).subspan(static_cast<std::size_t>(sector) * kSectorBytes, kSectorBytes);
    putLE32(s, 0, kBlockMagic);
    putLE32(s, 4, 2 * (length - (length ? 1 : 0)) + 6 * records);
    putLE32(s, 8, length);
    s[12] = recorded;
    s[16] = 'T';
    s[17] = 'H';
    for (int i = 0; i < 6; ++i) s[26 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
}

}  // namespace th::sdmap::testing
