#pragma once
// Writes a PDF file front to back through a 512-byte buffer and counts the
// bytes, so that object offsets are the positions in the file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/pdfobjects.h"

namespace th::pdf {

class FileWriter {
public:
    static constexpr std::size_t kBufferSize = 512;

    // Creates (or truncates) the file; throws th::Error when it cannot.
    explicit FileWriter(const std::string& path);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Every byte is either buffered or written; a failed or short write
    // throws th::Error.
    void write(std::string_view bytes);
    std::uint64_t position() const { return position_; }
    // Flushes the buffer and closes the file; throws on failure.
    void close();

    // Writes the whole file: header, every object of the table in number
    // order, the cross-reference table and the trailer naming root and info.
    static void writeDocument(FileWriter& w, const ObjectTable& table, int root, int info);

private:
    void flushBuffer();
    void writeAll(const char* p, std::size_t n);

    std::string path_;
    int fd_ = -1;
    char buf_[kBufferSize];
    std::size_t used_ = 0;
    std::uint64_t position_ = 0;
};

}  // namespace th::pdf
