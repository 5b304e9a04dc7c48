/*
 * Gives the database tests a folder made with mkdtemp and removed with its contents when the
 * object is destroyed. It also provides whole-file and ranged readers and a writer, all built on
 * fstreams, plus file-size and disk-use queries. Sample block identity and registration texts
 * describe logger TH________001234.
 */
#pragma once
// Helpers of the database tests: a temporary folder and file contents.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database/registration.h"

namespace dbtest {

class TempDir {
public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "thdb_XXXXXX").string();
        // mkdtemp fills in the XXXXXX of the buffer in place and returns it, and that text becomes
        // path_.
        path_ = ::mkdtemp(templ.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form keeps the destructor from throwing.
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::vector<std::uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // A file that cannot be opened reads as empty.
    if (!in) return {};
    // The stream was opened at the end, so tellg gives the file size.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// `n` bytes at `offset` (fewer at the end of the file).
inline std::vector<std::uint8_t> readAt(const std::string& path, std::uint64_t offset, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::uint8_t> bytes(n);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
    // gcount is what was actually read, so a range past the end comes back shorter, and empty when
    // it lies wholly beyond the end.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

inline void writeAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // trunc drops any earlier content.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::uint64_t fileSize(const std::string& path) { return std::filesystem::file_size(path); }

// Bytes the file takes on disk.
inline std::uint64_t diskUsage(const std::string& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    // st_blocks counts 512-byte units, so holes in a sparse file take no disk space here, unlike
    // in fileSize.
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// A logger produced on 23/08/2019 with both sensors, its block running from
// 2019-09-01 10:00 to 2019-09-02 12:00.
inline th::db::BlockIdentity sampleIdentity() {
    th::db::BlockIdentity b;
    b.thNumberString = "TH________001234";
    b.thProdDate = "23/08/2019";
    b.isNumberString = "TS________000017";
    b.isProdDate = "01/07/2019";
    b.osNumberString = "TS________000018";
    b.osProdDate = "02/07/2019";
    b.productionMinute = 2440800;  // 2019-08-23 00:00
    b.fileVersion = 0;
    // 01.09.2019 10:00 as a day number: 43709 + 10/24.
    b.tStart = 43709.0 + 10.0 / 24;
    // 02.09.2019 12:00, the day after plus half a day.
    b.tEnd = 43710.5;
    return b;
}

inline th::db::RegistrationTexts sampleTexts() { return {"Склад №2", "ООО Ромашка", "Иванов И.И."}; }

}  // namespace dbtest
