/*
 * Reads back the bytes a PDF writer produced, for tests to inspect. parsePdf follows startxref to
 * the cross-reference table, reads each fixed 20-byte entry, and splits the object it points to
 * into dictionary text and stream data, inflating FlateDecode streams through inflateAll. PdfFile
 * then finds objects by number or by text they contain. Structural faults become gtest failures,
 * not exceptions, so parsing goes on past a bad entry. Folders from makeTempDir go into one static
 * list that is removed when the program ends; saveToTemp writes documents there, and runTool
 * captures the output of shell commands.
 */
#include "pdf_testutil.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "pdf/fontface.h"

namespace th::pdf::test {

namespace {

// Inflates in 64 KiB chunks and appends each filled part. The loop runs while inflate returns
// Z_OK, and anything other than Z_STREAM_END at the end counts as a failure.
std::string inflateAll(const std::string& in) {
    z_stream zs{};
    EXPECT_EQ(inflateInit(&zs), Z_OK);
    std::string out;
    char buf[65536];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END) << "stream does not inflate";
    inflateEnd(&zs);
    return out;
}

}  // namespace

// A missing number reports a failure and returns a static empty object, so callers can still read
// its fields without crashing.
const PdfObject& PdfFile::object(int n) const {
    static const PdfObject none;
    auto it = objects.find(n);
    if (it == objects.end()) {
        ADD_FAILURE() << "no object " << n;
        return none;
    }
    return it->second;
}

std::vector<int> PdfFile::find(const std::string& needle) const {
    std::vector<int> r;
    for (const auto& [n, o] : objects)
        if (o.text.find(needle) != std::string::npos) r.push_back(n);
    return r;
}

std::string PdfFile::content() const {
    std::smatch m;
    // The page dictionary is taken as object 4, and its /Contents reference leads to the stream
    // whose data is returned.
    const std::string& page = object(4).text;
    if (!std::regex_search(page, m, std::regex("/Contents (\\d+) 0 R"))) {
        ADD_FAILURE() << "page without /Contents: " << page;
        return {};
    }
    return object(std::stoi(m[1])).data;
}

PdfFile parsePdf(const std::string& bytes) {
    PdfFile f;
    f.bytes = bytes;
    std::size_t sx = bytes.rfind("startxref\n");
    if (sx == std::string::npos) {
        ADD_FAILURE() << "no startxref";
        return f;
    }
    // The offset follows the 10 characters of "startxref\n".
    std::size_t xref = std::stoull(bytes.substr(sx + 10));
    EXPECT_EQ(bytes.compare(xref, 7, "xref\n0 "), 0) << "startxref does not point to xref";
    std::size_t lineEnd = bytes.find('\n', xref + 5);
    // The count stands after the 7 characters of "xref\n0 ". For "xref\n0 5\n" it is 5, and entry
    // 0 then follows the newline.
    f.xrefCount = std::stoi(bytes.substr(xref + 7, lineEnd - xref - 7));
    std::size_t entries = lineEnd + 1;
    // Entry 0 must be the head of the free list.
    EXPECT_EQ(bytes.substr(entries, 20), "0000000000 65535 f \n");
    for (int n = 1; n < f.xrefCount; ++n) {
        // Each entry is exactly 20 bytes, so entry n starts 20 × n bytes after entry 0.
        std::string line = bytes.substr(entries + 20 * static_cast<std::size_t>(n), 20);
        EXPECT_TRUE(std::regex_match(line, std::regex("\\d{10} 00000 n \n"))) << line;
        std::size_t off = std::stoull(line.substr(0, 10));
        std::string head = std::to_string(n) + " 0 obj\n";
        if (bytes.compare(off, head.size(), head) != 0) {
            ADD_FAILURE() << "xref entry " << n << " does not point to its object";
            continue;
        }
        PdfObject o;
        o.offset = off;
        std::size_t body = off + head.size();
        std::size_t end = bytes.find("\nendobj\n", body);
        std::size_t st = bytes.find(">>\nstream\n", body);
        // It is a stream only if ">>\nstream\n" comes before this object's endobj. The text keeps
        // the closing ">>" (st + 2), and the data starts 10 bytes later.
        if (st != std::string::npos && st < end) {
            o.isStream = true;
            o.text = bytes.substr(body, st + 2 - body);
            std::smatch m;
            EXPECT_TRUE(std::regex_search(o.text, m, std::regex("^<</Length (\\d+)"))) << o.text;
            std::size_t len = std::stoull(m[1]);
            std::size_t data = st + 10;
            o.data = bytes.substr(data, len);
            // The 18 bytes after the data must be "\nendstream\nendobj\n", so a /Length that is
            // too short or too long is caught.
            EXPECT_EQ(bytes.compare(data + len, 18, "\nendstream\nendobj\n"), 0)
                << "object " << n << ": /Length does not end the stream";
            o.filtered = o.text.find("/Filter/FlateDecode") != std::string::npos;
            if (o.filtered) o.data = inflateAll(o.data);
        } else {
            o.text = bytes.substr(body, end - body);
        }
        f.objects[n] = o;
    }
    std::size_t tr = bytes.find("trailer\n", entries + 20 * static_cast<std::size_t>(f.xrefCount));
    // The trailer must start right after the last xref entry, with nothing between them.
    EXPECT_EQ(tr, entries + 20 * static_cast<std::size_t>(f.xrefCount))
        << "trailer does not follow the xref entries";
    if (tr != std::string::npos) {
        f.trailer = bytes.substr(tr);
        std::smatch m;
        if (std::regex_search(f.trailer, m, std::regex("/Size (\\d+)"))) f.trailerSize = std::stoi(m[1]);
    }
    return f;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

// Folders made by the tests, removed when the test program ends.
struct TempDirs {
    std::vector<std::filesystem::path> dirs;
    ~TempDirs() {
        std::error_code ec;
        for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
    }
};

}  // namespace

// The process id and a counter make each name unique across parallel test programs and repeated
// calls. remove_all first clears a folder left by an earlier run that had the same pid.
std::string makeTempDir() {
    static TempDirs made;
    static std::atomic<int> counter{0};
    std::filesystem::path p = std::filesystem::path(::testing::TempDir()) /
                              ("th_pdf_" + std::to_string(::getpid()) + "_" +
                               std::to_string(counter++));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    made.dirs.push_back(p);
    return p.string();
}

std::string saveToTemp(PdfDocument& doc, const std::string& name) {
    std::string path = makeTempDir() + "/" + name;
    EXPECT_TRUE(doc.save(path));
    return path;
}

ToolResult runTool(const std::string& command) {
    ToolResult r;
    // Merging standard error into the pipe lets out hold both, as the tools print their complaints
    // there.
    std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = ::pclose(p);
    // exitCode stays -1 when popen fails or the command does not exit normally, for example when a
    // signal kills it.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string arialBaseName() {
    FacePtr f = fonts::face("Arial", false, false);
    std::string n;
    if (!f) return n;
    // Keeps only printable ASCII characters above the blank, so the family "Liberation Sans" gives
    // "LiberationSans"; with no face the result is empty.
    for (char c : f->family())
        if (c > 32 && c < 127) n.push_back(c);
    return n;
}

}  // namespace th::pdf::test
