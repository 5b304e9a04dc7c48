// The database file structure viewer: the header block, the runs of filled
// slots with their positions and times, holes skipped, damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "common/fileio.h"
#include "reportfixture.h"
#include "reports/filestruct.h"
#include "service/filestruct_texts.h"

using namespace th;
using namespace th::reports;
using namespace rtest;

namespace {

std::vector<std::string> linesOf(const std::string& path) {
    return fileStructLines(readFileStructure(path), svc::fileStructTexts());
}

// The lines after the header block.
std::vector<std::string> runLines(const std::vector<std::string>& lines) {
    // The rendered header block is 18 lines (17 texts and a blank). Clamping the start to the line
    // count gives an empty list, not an iterator past the end, when a rendering is shorter.
    return {lines.begin() + std::min<std::ptrdiff_t>(18, static_cast<std::ptrdiff_t>(lines.size())), lines.end()};
}

// Writes the 8 bytes of a double into the header one byte at a time through patchHeader. It
// returns the builder so that calls can be chained.
DbBuilder& putDouble(DbBuilder& b, std::size_t offset, double v) {
    std::uint8_t bytes[8];
    std::memcpy(bytes, &v, 8);  // the test machines are little-endian like the file
    for (std::size_t k = 0; k < 8; ++k) b.patchHeader(offset + k, bytes[k]);
    return b;
}

// A file that counts the bytes read from it.
class CountingFile final : public RandomFile {
public:
    explicit CountingFile(std::unique_ptr<RandomFile> f) : f_(std::move(f)) {}
    const std::string& path() const override { return f_->path(); }
    std::uint64_t size() const override { return f_->size(); }
    std::size_t readAt(std::uint64_t offset, MutableByteSpan out) const override {
        const std::size_t n = f_->readAt(offset, out);
        bytesRead += n;
        return n;
    }
    void writeAt(std::uint64_t, ByteSpan) override { ADD_FAILURE() << "written"; }
    void flush() override {}
    // The running total of bytes returned by readAt over all calls. It is mutable because readAt
    // is const. The exact-regions case compares it with a bound.
    mutable std::uint64_t bytesRead = 0;

private:
    std::unique_ptr<RandomFile> f_;
};

// Builds an expected run line from a title, a tab, the logical time, the physical time and the
// hexadecimal file address of the slot. The address is 512 plus 16 per slot: slot 2454360 gives
// 512 + 39269760 = 0x02573780.
std::string runLine(const char* title, const char* logical, const char* physical, const char* address) {
    return std::string(title) + "\tлогическое " + logical + "  физическое " + physical + "  , адрес в файле БД - 0x" +
           address;
}

}  // namespace

// Only the last-write time is patched into the default header. The stored value 43709.5 renders as
// 01.09.2019 12:00, as the expected line shows, and a header-only file is 512 bytes long.
TEST(FileStruct, AFreshFileShowsItsHeaderAndNoRun) {
    TempDir dir;
    DbBuilder b;
    putDouble(b, db::kLastWriteOffset, 43709.5);
    const std::vector<std::string> expected = {
        "Номер ТГ - TH________001234",
        "Дата выпуска ТГ - 23/08/2019, копия даты - 23.08.2019 0:00:00",
        " ",
        "Месторасположение Термогигрометра Склад №2",
        "Организация ООО Ромашка",
        "Ответственное лицо Иванов И.И.",
        " ",
        "Внутренний датчик",
        "Номер датчика -  TS________000017",
        "Дата выпуска датчика -  01/07/2019",
        " ",
        "Внешний датчик",
        "Номер датчика -  __________000000",
        "Дата выпуска датчика -  00/00/0000",
        " ",
        "Последний доступ для записи - 01.09.2019 12:00  ",
        "Размер файла (байт) -  512",
        " ",
    };
    // No slot is filled, so the rendering ends with the header block's closing blank line.
    EXPECT_EQ(linesOf(b.write(dir.file("fresh.THD"))), expected);
}

TEST(FileStruct, RunsAreListedWithTheirTimesAndPositions) {
    TempDir dir;
    struct Case {
        const char* name;
        DbBuilder file;
        std::vector<std::string> runs;
    };
    std::vector<Case> cases;
    // fill ends before its second minute, so this fills slots 2454360 to 2454362. The end address
    // 0x025737A0 is two 16-byte slots (0x20) after the start.
    cases.push_back({"one run of three slots",
                     DbBuilder().fill(2454360, 2454363, 200, 500),
                     {runLine("Время начала блока - ", "01.09.2019 10:00", "01.09.2019 10:00", "02573780"),
                      runLine("Время конца блока - ", "01.09.2019 10:02", "01.09.2019 10:02", "025737A0"), " "}});
    // The fill covers slots 2454360 and 2454361, and put stores minute 2454363 in its own slot.
    // The empty slot 2454362 splits the data into two runs, and the second run starts three slots
    // (0x30) after the first.
    cases.push_back({"two runs around one empty slot",
                     DbBuilder().fill(2454360, 2454362, 200, 500).put(measurement(2454363, 200, 500)),
                     {runLine("Время начала блока - ", "01.09.2019 10:00", "01.09.2019 10:00", "02573780"),
                      runLine("Время конца блока - ", "01.09.2019 10:01", "01.09.2019 10:01", "02573790"), " ",
                      runLine("Время начала блока - ", "01.09.2019 10:03", "01.09.2019 10:03", "025737B0"),
                      runLine("Время конца блока - ", "01.09.2019 10:03", "01.09.2019 10:03", "025737B0"), " "}});
    // A slot that holds another minute than its own shows both.
    cases.push_back({"a foreign minute",
                     DbBuilder().putAtSlot(2454360, measurement(2454460, 200, 500)),
                     {runLine("Время начала блока - ", "01.09.2019 10:00", "01.09.2019 11:40", "02573780"),
                      runLine("Время конца блока - ", "01.09.2019 10:00", "01.09.2019 11:40", "02573780"), " "}});
    // Version 1: the two slots after each hour stand for the hour's last minute.
    cases.push_back({"hour slots of version 1",
                     DbBuilder(1).putAtSlot(slotOfMinute(2454419, 1) + 1, threshold(2, 10, 20)),
                     {runLine("Время начала блока - ", "01.09.2019 10:59", "01.09.2019 00:00", "026B3480"),
                      runLine("Время конца блока - ", "01.09.2019 10:59", "01.09.2019 00:00", "026B3480"), " "}});
    // Every case is written to the same file name, and only the lines after the header block are
    // compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = linesOf(c.file.write(dir.file("r.THD")));
        EXPECT_EQ(runLines(lines), c.runs);
    }
}

// Simulated transfers cover three days from 05:00 on Sep 1, with a 90-minute power-off after one
// day. In version 0 the logical minute of a slot is the slot itself, so each run's stored minutes
// must match its slots exactly.
TEST(FileStruct, TheLogicalTimeOfOurOwnFilesIsTheStoredMinute) {
    TempDir dir;
    sdmap::SimOptions o;
    o.firstMinute = kSep1 + 300;
    o.minutes = 3 * kMinutesPerDay;
    o.blockSectors = 16;
    sdmap::SimEvent off;
    off.kind = sdmap::SimEvent::Kind::PowerOff;
    off.at = kMinutesPerDay;
    off.duration = 90;
    o.events.push_back(off);
    const FileStructure s = readFileStructure(transferSimulated(dir.path(), o));
    // The power-off leaves slots unwritten, so the data splits into exactly two runs.
    ASSERT_EQ(s.runs.size(), 2u);  // the power-off leaves a gap
    for (const SlotRun& r : s.runs) {
        EXPECT_EQ(logicalMinute(r.firstSlot, 0), r.firstMinute);
        EXPECT_EQ(logicalMinute(r.lastSlot, 0), r.lastMinute);
    }
    EXPECT_EQ(s.runs[0].firstMinute, kSep1 + 300);

    // Version 1 stores consecutive minutes one after the other over the
    // hour slots: a run starts at its minute's position and then runs ahead
    // of its positions by two minutes an hour.
    TempDir dir1;
    // The same options are reused with only the version changed, and the transfer goes into a
    // separate directory.
    o.version = 1;
    const FileStructure s1 = readFileStructure(transferSimulated(dir1.path(), o));
    ASSERT_GE(s1.runs.size(), 2u);
    std::uint64_t drift = 0;
    for (const SlotRun& r : s1.runs) {
        EXPECT_EQ(logicalMinute(r.firstSlot, 1), r.firstMinute);
        EXPECT_LE(logicalMinute(r.lastSlot, 1), r.lastMinute);
        // The check just above keeps lastMinute at or above the logical minute, so this
        // subtraction cannot wrap. A positive maximum shows that some run got ahead of its slots.
        drift = std::max<std::uint64_t>(drift, r.lastMinute - logicalMinute(r.lastSlot, 1));
    }
    EXPECT_GT(drift, 0u);
}

// In version 1 each hour takes 62 slots, as these cases show: slots 60 and 61 repeat minute 59,
// slot 62 is minute 60, slots 122 and 123 repeat minute 119, and slot 124 is minute 120. Every
// other version listed maps a slot to the same minute.
TEST(FileStruct, LogicalMinuteOfASlot) {
    struct Case {
        std::uint64_t slot;
        std::uint8_t version;
        std::uint64_t minute;
    };
    const Case cases[] = {
        {0, 0, 0},     {2454360, 0, 2454360}, {59, 1, 59},      {60, 1, 59},   {61, 1, 59},
        {62, 1, 60},   {123, 1, 119},         {124, 1, 120},    {5, 2, 5},     {1u << 20, 255, 1u << 20},
    };
    for (const Case& c : cases)
        EXPECT_EQ(logicalMinute(c.slot, c.version), c.minute) << c.slot << " v" << int(c.version);
    // Every minute's own slot gives the minute back.
    for (std::uint32_t m : {0u, 59u, 60u, 2454360u, 2454419u, 4294967295u})
        EXPECT_EQ(logicalMinute(slotOfMinute(m, 1), 1), m);
}

TEST(FileStruct, HolesAreSkippedAndRegionsChangeNothing) {
    TempDir dir;
    // Runs far apart (holes of megabytes), one crossing a region boundary.
    const std::string path = DbBuilder()
                                 .fill(kProduction, kProduction + 100, 200, 500)
                                 .fill(kSep1, kSep1 + 5000, 200, 500)
                                 .put(measurement(kSep1 + 6000, 200, 500))
                                 .write(dir.file("h.THD"));
    // The three runs are 100 slots at production, 5000 slots from kSep1, and one slot at kSep1 +
    // 6000. A full read serves as the reference for every region case.
    const FileStructure all = readFileStructure(CountingFile(PosixFile::open(path, PosixFile::Mode::Read)));
    ASSERT_EQ(all.runs.size(), 3u);
    EXPECT_EQ(all.runs[1], (SlotRun{kSep1, kSep1 + 4999, kSep1, kSep1 + 4999}));

    using Regions = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    // Turns a list of byte ranges into a DataRegions callback. For a position, it returns the
    // first listed range, in list order, that ends after that position, with its start clipped to
    // the position. It returns nullopt when no such range is left.
    auto regionsOf = [](Regions list) -> DataRegions {
        return [list](std::uint64_t from) -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
            for (const auto& r : list)
                if (r.second > from) return std::pair{std::max(r.first, from), r.second};
            return std::nullopt;
        };
    };
    // These are the byte offsets of each run's first slot. The region sizes follow from 16 bytes a
    // slot: 1600 bytes cover 100 slots, 80000 cover 5000 and 16 cover one.
    const std::uint64_t p0 = db::recordOffset(kProduction, 0);
    const std::uint64_t p1 = db::recordOffset(kSep1, 0);
    const std::uint64_t p2 = db::recordOffset(kSep1 + 6000, 0);
    struct Case {
        const char* name;
        Regions regions;
    };
    // The region lists split a run at 2500 slots, start or end regions a few bytes off slot edges,
    // and include one range that ends before it starts. The runs found must be the same in every
    // case.
    const Case cases[] = {
        {"exact", {{0, 4096}, {p0, p0 + 1600}, {p1, p1 + 80000}, {p2, p2 + 16}}},
        {"a run split in two regions", {{p0, p0 + 1600}, {p1, p1 + 40000}, {p1 + 40000, p2 + 16}}},
        {"unaligned edges", {{p0 - 3000, p0 + 1601}, {p1 - 5, p1 + 39999}, {p1 + 39999, p2 + 9}}},
        {"a region that makes no sense", {{p0, p0 + 1600}, {p1 + 100, p1 + 50}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingFile f(PosixFile::open(path, PosixFile::Mode::Read));
        const FileStructure s = readFileStructure(f, regionsOf(c.regions));
        EXPECT_EQ(s.runs, all.runs);
        if (c.name == std::string("exact")) {
            // The file spans megabytes of holes, so staying under 200000 bytes shows that only the
            // listed regions were read.
            EXPECT_LT(f.bytesRead, 200000u);
        }
    }

    // The file system's own account of the holes (SEEK_DATA), where it gives one.
    EXPECT_EQ(readFileStructure(path).runs, all.runs);
}

TEST(FileStruct, DamagedAndForeignFilesShowWhatTheyHold) {
    TempDir dir;
    // Shorter than its header: the lines it has, no run.
    std::string path = DbBuilder().write(dir.file("short.THD"));
    // The file is cut to 40 bytes, inside the 512-byte header. The header lines are still all
    // rendered, and the size line reports the real length.
    std::filesystem::resize_file(path, 40);
    auto lines = linesOf(path);
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[0], "Номер ТГ - TH________001234");
    EXPECT_EQ(lines[16], "Размер файла (байт) -  40");

    // A slot cut by the end of the file is not looked at.
    path = DbBuilder().fill(100, 103, 200, 500).write(dir.file("cut.THD"));
    // Slots 100 to 102 are filled, and the file ends 8 bytes into slot 102. That slot is dropped,
    // so the run ends at 101.
    std::filesystem::resize_file(path, db::recordOffset(102, 0) + 8);
    const FileStructure cut = readFileStructure(path);
    ASSERT_EQ(cut.runs.size(), 1u);
    EXPECT_EQ(cut.runs[0].lastSlot, 101u);

    // A last write that is no date, control characters in the text, an
    // unknown version, a minute beyond the dates.
    DbBuilder foreign(7);
    putDouble(foreign, db::kLastWriteOffset, std::nan(""));
    foreign.patchHeader(1, '\r').patchHeader(2, '\x01');
    foreign.putAtSlot(3, measurement(0xFFFFFFFF, 200, 500));
    lines = linesOf(foreign.write(dir.file("f.THD")));
    EXPECT_EQ(lines[0], "Номер ТГ - T??_______001234");
    EXPECT_EQ(lines[15], "Последний доступ для записи - nan               ");
    EXPECT_EQ(lines[18], "Время начала блока - \tлогическое 01.01.2015 00:03  физическое #4294967295       , "
                         "адрес в файле БД - 0x00000230");
}

TEST(FileStruct, TheListOfRunsIsCut) {
    TempDir dir;
    // Filled and empty slots in turn.
    const std::string path = DbBuilder().write(dir.file("many.THD"));
    // Filled slots alternate with empty ones: a nonzero first byte in every other slot makes
    // kMaxSlotRuns + 1 single-slot runs, one more than the list keeps.
    std::vector<std::uint8_t> slots(2 * (kMaxSlotRuns + 1) * db::kRecordSize);
    for (std::size_t k = 0; k <= kMaxSlotRuns; ++k) slots[2 * k * db::kRecordSize] = 1;
    // The slots are written straight after the header of a header-only file.
    PosixFile(path, PosixFile::Mode::ReadWrite).writeAt(db::kHeaderSize, slots);
    const FileStructure s = readFileStructure(path);
    EXPECT_TRUE(s.runsCut);
    EXPECT_EQ(s.runs.size(), kMaxSlotRuns);
    // The last line says so.
    FileStructure few;
    few.runs = {s.runs.front()};
    few.runsCut = true;
    const auto lines = fileStructLines(few, svc::fileStructTexts());
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines[20], " ");
    EXPECT_EQ(lines[21], "Показаны первые 200000 блоков; остальные не показаны");
}
