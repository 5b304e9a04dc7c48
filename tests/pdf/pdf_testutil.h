#pragma once
// Reading back the PDF files the writer produced: objects found through the
// cross-reference table, streams inflated with zlib, and external readers.
#include <map>
#include <string>
#include <vector>

#include "pdf/pdfdocument.h"

namespace th::pdf::test {

struct PdfObject {
    std::size_t offset = 0;
    std::string text;       // the value, or a stream's dictionary
    bool isStream = false;
    bool filtered = false;  // /Filter/FlateDecode
    std::string data;       // a stream's data, inflated
};

struct PdfFile {
    std::string bytes;
    int xrefCount = 0;      // entries of the cross-reference table
    int trailerSize = -1;   // /Size
    std::string trailer;    // from "trailer" to the end
    std::map<int, PdfObject> objects;

    const PdfObject& object(int n) const;
    // Numbers of the objects whose text holds `needle`.
    std::vector<int> find(const std::string& needle) const;
    // The data of the page's content stream.
    std::string content() const;
};

// Parses the file; structural faults (bad offsets, bad xref lines, stream
// lengths that do not match) are reported as test failures.
PdfFile parsePdf(const std::string& bytes);

std::string readFile(const std::string& path);
// A fresh empty folder under the test temporary folder.
std::string makeTempDir();

// Saves the document into a fresh folder and returns the path of the file.
std::string saveToTemp(PdfDocument& doc, const std::string& name = "page.pdf");

struct ToolResult {
    int exitCode = -1;
    std::string out;  // standard output and error together
};
ToolResult runTool(const std::string& command);

// The text of the face that serves "Arial" as the base font name gives it.
std::string arialBaseName();

}  // namespace th::pdf::test
