/*
 * Buffers PDF bytes in 512-byte pieces and writes them at increasing file offsets, and lays out a
 * whole document from an object table. position() counts every byte handed to the writer, buffered
 * or not, which is what object offsets and the cross-reference table record. writeDocument leaves
 * its last bytes in the buffer, so close() must follow it.
 */
#include "pdf/filewriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/error.h"

namespace th::pdf {

// Writing at written_ places consecutive writes back to back from offset 0.
void FileWriter::writeAll(const char* p, std::size_t n) {
    file_.writeAt(written_, ByteSpan(reinterpret_cast<const std::uint8_t*>(p), n));
    written_ += n;
}

void FileWriter::flushBuffer() {
    if (used_ == 0) return;
    writeAll(buf_, used_);
    used_ = 0;
}

void FileWriter::write(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    position_ += n;
    while (n > 0) {
        // The direct path is taken only with an empty buffer, so byte order is kept: 1300 bytes
        // with nothing buffered send 1024 directly and buffer 276.
        if (used_ == 0 && n >= kBufferSize) {
            // Whole buffers go out directly: the same bytes in the same
            // 512-byte pieces, without the copy.
            std::size_t whole = n - n % kBufferSize;
            writeAll(p, whole);
            p += whole;
            n -= whole;
            continue;
        }
        std::size_t k = std::min(n, kBufferSize - used_);
        std::memcpy(buf_ + used_, p, k);
        used_ += k;
        p += k;
        n -= k;
        if (used_ == kBufferSize) flushBuffer();
    }
}

void FileWriter::close() { flushBuffer(); }

void FileWriter::writeDocument(FileWriter& w, const ObjectTable& table, int root, int info) {
    // Checked before the first byte is written, so an incomplete table leaves the file untouched.
    if (int unset = table.firstUnset())
        throw Error(ErrorCode::Invalid, "pdf.object-unset").withValue(std::to_string(unset));
    w.write("%PDF-1.3\n");
    std::vector<std::uint64_t> offsets(static_cast<std::size_t>(table.count()) + 1, 0);
    std::string head;
    for (int n = 1; n <= table.count(); ++n) {
        const IndirectObject& obj = table.at(n);
        // Taken before the object header, so the offset points at the object number that opens the
        // object.
        offsets[static_cast<std::size_t>(n)] = w.position();
        head.clear();
        appendInt(head, n);
        head += " 0 obj\n";
        if (!obj.isStream) {
            obj.value.write(head);
            head += "\nendobj\n";
            w.write(head);
            continue;
        }
        std::string packed;
        bool compress = obj.data.size() >= kCompressThreshold;
        if (compress) packed = deflateData(obj.data);
        const std::string& body = compress ? packed : obj.data;
        // Length is the size of the body actually written, compressed or not; Length and Filter in
        // the stream's own dictionary are skipped below so each key appears once.
        head += "<</Length ";
        appendInt(head, static_cast<long long>(body.size()));
        if (compress) head += "/Filter/FlateDecode";
        if (const Dict* d = obj.value.dict()) {
            for (std::size_t i = 0; i < d->size(); ++i) {
                if (d->key(i) == "Length" || d->key(i) == "Filter") continue;
                appendName(head, d->key(i));
                // A space separates the name from its value unless the value begins with a
                // delimiter.
                if (!d->value(i).startsWithDelimiter()) head.push_back(' ');
                d->value(i).write(head);
            }
        }
        head += ">>\nstream\n";
        w.write(head);
        w.write(body);
        w.write("\nendstream\nendobj\n");
    }

    std::uint64_t xref = w.position();
    std::string tail = "xref\n0 ";
    appendInt(tail, table.count() + 1);
    tail += "\n0000000000 65535 f \n";
    char line[21];
    // Each entry is exactly 20 bytes: ten offset digits, space, five-digit generation, space, n,
    // space, newline; line has one more byte for the terminating zero.
    for (int n = 1; n <= table.count(); ++n) {
        std::snprintf(line, sizeof line, "%010llu 00000 n \n",
                      static_cast<unsigned long long>(offsets[static_cast<std::size_t>(n)]));
        tail.append(line, 20);
    }
    tail += "trailer\n";
    Dict trailer;
    // Size counts object 0, the free entry at the head of the table.
    trailer.set("Size", table.count() + 1);
    trailer.set("Root", ref(root));
    trailer.set("Info", ref(info));
    Value(std::move(trailer)).write(tail);
    tail += "\nstartxref\n";
    appendInt(tail, static_cast<long long>(xref));
    tail += "\n%%EOF\n";
    w.write(tail);
}

}  // namespace th::pdf
