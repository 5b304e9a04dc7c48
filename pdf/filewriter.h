#pragma once
// Writes a PDF file front to back through a 512-byte buffer and counts the
// bytes, so that object offsets are the positions in the file.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/fileio.h"
#include "pdf/pdfobjects.h"

namespace th::pdf {

class FileWriter {
public:
    static constexpr std::size_t kBufferSize = 512;

    // Writes into `file` from its first byte on; the file must outlive the
    // writer. A document is saved through a temporary file
    // (common/atomicfile.h), never straight over the target.
    explicit FileWriter(RandomFile& file) : file_(file) {}
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Every byte is either buffered or written; a failed or short write
    // throws th::Error.
    void write(std::string_view bytes);
    std::uint64_t position() const { return position_; }
    // Writes what is left in the buffer; throws on failure.
    void close();

    // Writes the whole file: header, every object of the table in number
    // order, the cross-reference table and the trailer naming root and info.
    // A number that was reserved but never set is Error(Invalid, key
    // "pdf.object-unset", value the number): the file would be damaged.
    static void writeDocument(FileWriter& w, const ObjectTable& table, int root, int info);

private:
    void flushBuffer();
    void writeAll(const char* p, std::size_t n);

    RandomFile& file_;
    char buf_[kBufferSize];
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;   // bytes handed to the file
    std::uint64_t position_ = 0;  // bytes handed to the writer
};

}  // namespace th::pdf
