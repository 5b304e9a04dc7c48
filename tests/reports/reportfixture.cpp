/*
 * Builds the database files and drawn pages that the report tests check. transferSimulated runs
 * the simulator onto an in-memory card data file and walks its blocks. It writes a registration
 * header taken from the first block, then merges every converted block into one .THD file.
 * DbBuilder instead keeps hand-made records in a slot-ordered map and writes them behind a fixed
 * header. drawPage replays a canvas recording into texts and lines, and pdfWords reads words back
 * from the saved PDF through pdftotext.
 */
#include "reportfixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "card/cardfile.h"
#include "common/codepage.h"
#include "common/fileio.h"
#include "database/dbfile.h"
#include "database/registration.h"
#include "database/transfer.h"
#include "pdf/pdfdocument.h"
#include "pdf/recording.h"
#include "sdmap/records.h"
#include "service/report_texts.h"

namespace rtest {

using namespace th;

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "threports_XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX inside the string's own buffer, so templ holds the
    // created directory's name afterwards; a failure throws, so no test runs without its
    // directory.
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    // Errors go into ec, so the destructor never throws, even when the directory has already been
    // removed.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// ---------------------------------------------------------------- files

namespace {

// The card's data file in memory: the header sector with the signature,
// then room for the simulated blocks.
class MemDataFile final : public th::RandomFile {
public:
    // The buffer is zero-filled, with the signature at the start of sector 0; every later sector
    // starts out as zeros.
    explicit MemDataFile(std::size_t sectors) : bytes_(sectors * 512) {
        const std::string_view sig = card::kFileSignature;
        std::copy(sig.begin(), sig.end(), bytes_.begin());
    }
    const std::string& path() const override { return name_; }
    std::uint64_t size() const override { return bytes_.size(); }
    // Returns the bytes actually copied: 0 at or past the end, and a short count near it; with
    // 1024 bytes, a 512-byte read at 1000 gives 24.
    std::size_t readAt(std::uint64_t o, MutableByteSpan out) const override {
        if (o >= bytes_.size()) return 0;
        const std::size_t n = std::min<std::size_t>(out.size(), bytes_.size() - static_cast<std::size_t>(o));
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(o), n, out.begin());
        return n;
    }
    void writeAt(std::uint64_t o, ByteSpan in) override {
        // The buffer never grows, so a simulation that outruns the sector estimate fails with a
        // Range error instead of writing out of bounds.
        if (o + in.size() > bytes_.size()) throw Error(ErrorCode::Range, "test.card-full");
        std::copy(in.begin(), in.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(o));
    }
    void flush() override {}

private:
    std::string name_ = "memory:TH_Data.bin";
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::string transferSimulated(const std::string& dir, const sdmap::SimOptions& o) {
    // Records, marks, threshold records and block headers, with room to spare.
    const std::size_t sectors = 64 + (2 * static_cast<std::size_t>(o.minutes) + 40 * o.events.size()) / 85;
    MemDataFile card(sectors);
    sdmap::appendBlocks(card, o);
    const sdmap::BlockWalk walk = sdmap::walkBlocks(card);
    // Both the header and the file name come from the first block, so a run with no block cannot
    // produce a file.
    if (walk.blocks.empty()) throw std::runtime_error("the simulation wrote no block");

    const db::BlockIdentity identity = db::identityOf(walk.blocks.front().header);
    const db::HeaderBytes header =
        db::buildRegistrationHeader(identity, {"Склад №2", "ООО Ромашка", "Иванов И.И."});
    // The file is named by the logger number string, and the registration header is written before
    // openDbFile reopens it for merging.
    const std::string path = dir + "/" + identity.thNumberString + ".THD";
    PosixFile::create(path).writeAt(0, header);

    auto file = db::openDbFile(path, db::DbOpenMode::ReadWrite);
    // This is two days past the end of the run: with firstMinute kSep1 and 1440 minutes it is
    // kSep1 + 1440 + 2880. The same value is passed to every block's conversion.
    const std::uint32_t tomorrow = o.firstMinute + o.minutes + 2 * kMinutesPerDay;
    for (const sdmap::BlockRef& b : walk.blocks) {
        const db::ConvertedBlock converted = db::buildHDFile(card, b, tomorrow);
        // Blocks are merged in walk order, each with the file version of the first block's
        // identity.
        db::mergeRecords(*file, converted.records, identity.fileVersion);
    }
    // Flushes before the path is returned, so whatever opens it next sees the merged records.
    file->flush();
    return path;
}

sdmap::SimEvent event(sdmap::SimEvent::Kind kind, std::uint32_t at, std::uint32_t duration) {
    sdmap::SimEvent e;
    e.kind = kind;
    e.at = at;
    e.duration = duration;
    // The first two limits, the external ones, are not set; the internal limits are 25 and 15.
    e.limits = {sdmap::kThresholdNotSet, sdmap::kThresholdNotSet, 25, 15};
    return e;
}

THDFileRecord measurement(std::uint32_t minute, int t, int rh, std::uint16_t range, bool control) {
    THDFileRecord r;
    r.minute = minute;
    // The same range byte goes into both halves: 0x64 becomes 0x6464.
    r.range = static_cast<std::uint16_t>(range | (range << 8));
    // With t 215 and rh 500 the data is {1500, 1215, 500, 215}: external humidity and temperature
    // first, then the internal ones.
    r.data = {static_cast<std::int16_t>(rh + 1000), static_cast<std::int16_t>(t + 1000),
              static_cast<std::int16_t>(rh), static_cast<std::int16_t>(t)};
    r.flags = control ? db::kFlagControl : 0;
    return r;
}

THDFileRecord threshold(std::uint8_t flags, int low, int high, std::uint32_t minute) {
    THDFileRecord r;
    r.minute = minute;
    // Same layout as a measurement: the external pair is not set, and the internal pair holds low
    // then high.
    r.data = {sdmap::kThresholdNotSet, sdmap::kThresholdNotSet, static_cast<std::int16_t>(low), static_cast<std::int16_t>(high)};
    r.flags = flags;
    return r;
}

DbBuilder::DbBuilder(std::uint8_t version, std::uint32_t production) : version_(version) {
    const std::vector<std::string> lines = {"TH________001234", "23/08/2019", "Склад №2", "ООО Ромашка",
                                            "Иванов И.И.", "TS________000017", "01/07/2019", "__________000000",
                                            "00/00/0000", "01.09.2019", "30.09.2019"};
    const auto text = db::encodeHeaderText(lines);
    std::copy(text.begin(), text.end(), header_.begin());
    // Production minute and version are written after the text, so they win at their offsets even
    // if the encoded text reaches them.
    putLE32(header_, db::kProductionMinuteOffset, production);
    header_[db::kFileVersionOffset] = version;
}

DbBuilder& DbBuilder::put(const THDFileRecord& r) {
    // The slot depends on the builder's file version; putting a second record in the same slot
    // replaces the first.
    return putAtSlot(reports::slotOfMinute(r.minute, version_), r);
}

DbBuilder& DbBuilder::putAtSlot(std::uint64_t slot, const THDFileRecord& r) {
    slots_[slot] = r;
    return *this;
}

DbBuilder& DbBuilder::fill(std::uint32_t from, std::uint32_t to, int t, int rh, std::uint16_t range, bool control) {
    // Half-open range: from == to adds nothing, and to - from records are added otherwise.
    for (std::uint32_t m = from; m < to; ++m) put(measurement(m, t, rh, range, control));
    return *this;
}

DbBuilder& DbBuilder::patchHeader(std::size_t offset, std::uint8_t value) {
    // at() throws std::out_of_range for an offset past the header.
    header_.at(offset) = value;
    return *this;
}

// Record slot s lands at kHeaderSize + s * kRecordSize; slots never put are never written and stay
// holes. Slots 5, 6, 7 and 10 give two writes: three records at slot 5 and one at slot 10.
std::string DbBuilder::write(const std::string& path) const {
    PosixFile f = PosixFile::create(path);
    f.writeAt(0, header_);
    // Runs of consecutive slots in one write each.
    std::vector<std::uint8_t> run;
    std::uint64_t runStart = 0;
    auto flush = [&] {
        if (!run.empty()) f.writeAt(db::kHeaderSize + runStart * db::kRecordSize, run);
        run.clear();
    };
    for (const auto& [slot, r] : slots_) {
        // The map iterates in ascending slot order, so a run continues only while the slot equals
        // runStart plus the records already in it.
        if (run.empty() || slot != runStart + run.size() / db::kRecordSize) {
            flush();
            runStart = slot;
        }
        std::uint8_t b[db::kRecordSize];
        r.encode(b);
        run.insert(run.end(), b, b + db::kRecordSize);
    }
    // Writes the last run, which no later slot closes.
    flush();
    return path;
}

// ---------------------------------------------------------------- pages

const reports::LogbookTexts& texts() { return svc::logbookTexts(); }

// nth counts matches from 0 and drops only on a match; with fewer matches the result is nullptr.
// The pointer stays valid only while texts is unchanged.
const DrawnText* DrawnPage::find(const std::string& text, int nth) const {
    for (const DrawnText& t : texts)
        if (t.text == text && nth-- == 0) return &t;
    return nullptr;
}

namespace {

// Replays the entries while tracking the current font, colour and pen position.
DrawnPage readRecording(const pdf::Recording& rec) {
    DrawnPage page;
    pdf::FontSpec font;
    std::uint32_t color = 0;
    int x = 0, y = 0;
    for (const pdf::Entry& e : rec.entries) {
        switch (e.kind) {
        case pdf::Entry::Kind::Font: font = rec.fonts.at(static_cast<std::size_t>(e.a)); break;
        case pdf::Entry::Kind::TextColor: color = static_cast<std::uint32_t>(e.a); break;
        case pdf::Entry::Kind::Move: x = e.a; y = e.b; break;
        case pdf::Entry::Kind::Line:
            // Each line segment runs from the pen position to its end point, and the pen then
            // moves there, so consecutive Line entries form a polyline.
            page.lines.push_back({x, y, e.a, e.b});
            x = e.a;
            y = e.b;
            break;
        case pdf::Entry::Kind::Text: {
            const pdf::TextItem& t = rec.texts.at(static_cast<std::size_t>(e.a));
            // Text positions come from the text item, not from the pen. A weight of 600 or more
            // counts as bold, and em is the negated font height.
            page.texts.push_back({t.x, t.y, utf32ToUtf8(t.chars), color, font.weight >= 600, font.underline,
                                  -font.height});
            break;
        }
        default: break;
        }
    }
    return page;
}

}  // namespace

// The only place that makes and saves a document.
DrawnPage drawPage(const reports::LogbookPage& page, const std::string& pdfPath) {
    // With no path, a local document's canvas is drawn and nothing is saved.
    if (pdfPath.empty()) {
        pdf::PdfDocument doc;
        reports::drawLogbookPage(doc.canvas(), page, texts());
        return readRecording(doc.canvas().recording());
    }
    pdf::beginPdfDocument(pdfPath);
    reports::drawLogbookPage(pdf::pdfCanvas(), page, texts());
    // The recording is read before finishing the document; a failed finish is a non-fatal
    // expectation, so the drawn page is still returned.
    DrawnPage drawn = readRecording(pdf::pdfCanvas().recording());
    EXPECT_TRUE(pdf::finishPdfDocument()) << pdfPath;
    return drawn;
}

std::string run(const std::string& command, int* exitCode) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    // If popen fails, out is empty and *exitCode is left untouched.
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = ::pclose(p);
    // A command that does not exit normally, for example one ended by a signal, reports -1.
    if (exitCode) *exitCode = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::vector<PdfWord> pdfWords(const std::string& pdfPath) {
    int rc = -1;
    // 2>&1 puts pdftotext's error text into xml, so a non-zero exit code prints it with the failed
    // expectation.
    const std::string xml = run("pdftotext -enc UTF-8 -bbox-layout '" + pdfPath + "' - 2>&1", &rc);
    EXPECT_EQ(rc, 0) << xml;
    std::vector<PdfWord> words;
    // Static, so the pattern is compiled once. The four coordinates must appear in this attribute
    // order, and the word text is kept as written, without decoding entities.
    static const std::regex word(
        R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), word); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        words.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
    return words;
}

}  // namespace rtest
