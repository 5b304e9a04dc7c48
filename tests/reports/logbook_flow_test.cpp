// "Журнал регистрации" as the window and thtool run it: range checks and the
// 70-day question, one named, registered file per page, and the errors.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/timebase.h"
#include "reportfixture.h"
#include "service/logbook.h"
#include "service/ui.h"
#include "service/viewer.h"

using namespace th;
using namespace rtest;
namespace fs = std::filesystem;

namespace {

// Minutes in a day. The fixture's data is filled minute by minute, so 80 days of data span 80 *
// 1440 = 115200 minutes from kSep1.
constexpr std::uint32_t kDay = 1440;

// Each test builds its own Flow. The temporary folder, the scripted dialog answers and the
// register of generated files therefore start empty, and nothing carries over between tests or
// between the blocks of one test.
struct Flow {
    TempDir dir;
    std::string db;
    ScriptedDialogs dialogs;
    svc::GeneratedFiles generated;

    // Writes one database of the given number of days under Data, filled with the values 215 and
    // 480 from kSep1. Its serial TH________001234 is the one that stem() and the command test
    // expect in file names.
    explicit Flow(int days = 80) {
        fs::create_directory(dir.file("Data"));
        db = DbBuilder(0).fill(kSep1, kSep1 + static_cast<std::uint32_t>(days) * kDay, 215, 480)
                 .write(dir.file("Data/TH________001234.THD"));
    }
    // The pdf folder is created here, so a run writes into an existing folder. The save-failure
    // test replaces pdfDir afterwards with a folder that does not exist.
    svc::LogbookRequest request(double first, double last) const {
        svc::LogbookRequest rq;
        rq.dbFile = db;
        rq.firstDay = first;
        rq.lastDay = last;
        rq.pdfDir = dir.file("pdf");
        rq.embedFonts = false;
        fs::create_directories(rq.pdfDir);
        return rq;
    }
};

// Expected path of the first page, without its extension; the second page of the same run adds (1)
// before .pdf. The date stamp is taken when the check runs, so the check assumes the run used the
// same date.
std::string stem(const Flow& f) {
    return f.dir.file("pdf") + "/_Средние_TH________001234_" + svc::pdfDateStamp();
}

}  // namespace

// kSep1Day .. kSep1Day + 15.75 is 16 days once the fraction is dropped: 15 days on the first page
// and 1 on the second. Starting at page 3, the pages are numbered 3 and 4 and the next number is
// 5.
TEST(LogbookFlow, SixteenDaysGiveTwoNumberedPagesUnderFreeNames) {
    Flow f;
    auto rq = f.request(kSep1Day, kSep1Day + 15 + 0.75);  // the time of day is ignored
    rq.startPageNumber = 3;
    const auto r = svc::showLogBook(rq, f.dialogs, f.generated);
    ASSERT_TRUE(r.ran);
    EXPECT_TRUE(f.dialogs.boxes.empty());
    EXPECT_EQ(r.nextPageNumber, 5);
    ASSERT_EQ(r.files, (std::vector<std::string>{stem(f) + ".pdf", stem(f) + "(1).pdf"}));
    // Both files are registered, in the order they were written.
    EXPECT_EQ(f.generated.paths(), r.files);
    const auto second = pdfWords(r.files[1]);
    bool numbered = false;
    // Looks for the page number among the words extracted from the second page.
    for (const auto& w : second) numbered = numbered || w.text == "4";
    EXPECT_TRUE(numbered) << "the second page carries number 4";
    // Page 2 holds the sixteenth day alone.
    EXPECT_NE(run("pdftotext '" + r.files[1] + "' -").find("16.09.2019"), std::string::npos);
}

TEST(LogbookFlow, RangeChecksAndTheSeventyDayQuestion) {
    {
        Flow f;
        // A first day after the last is refused with an information box, and nothing is generated.
        const auto r = svc::showLogBook(f.request(kSep1Day + 1, kSep1Day), f.dialogs, f.generated);
        EXPECT_FALSE(r.ran);
        ASSERT_EQ(f.dialogs.boxes.size(), 1u);
        EXPECT_EQ(f.dialogs.boxes[0].kind, ScriptedDialogs::Kind::Info);
        EXPECT_EQ(f.dialogs.boxes[0].text, "Начальная дата позже конечной даты");
        EXPECT_TRUE(f.generated.paths().empty());
    }
    {
        Flow f;
        // The scripted answer No declines the question that an 80-day range (last minus first is
        // 79) raises, so the pdf folder stays empty.
        f.dialogs.answers = {false};
        const auto r = svc::showLogBook(f.request(kSep1Day, kSep1Day + 79), f.dialogs, f.generated);
        EXPECT_FALSE(r.ran);
        ASSERT_EQ(f.dialogs.boxes.size(), 1u);
        EXPECT_EQ(f.dialogs.boxes[0].text, "Слишком много страниц журнала, продолжить");
        EXPECT_TRUE(fs::is_empty(f.dir.file("pdf")));
    }
    {
        Flow f;
        f.dialogs.answers = {true};
        const auto r = svc::showLogBook(f.request(kSep1Day, kSep1Day + 79), f.dialogs, f.generated);
        EXPECT_TRUE(r.ran);
        // After Yes the range is cut to its first 70 days, kSep1Day .. kSep1Day + 69. These fill
        // 15 + 15 + 15 + 15 + 10 days, five pages.
        EXPECT_EQ(r.lastDay, kSep1Day + 69) << "the range keeps its first 70 days";
        EXPECT_EQ(r.files.size(), 5u);
    }
    {
        Flow f;  // exactly 70 days after the first: no question
        const auto r = svc::showLogBook(f.request(kSep1Day, kSep1Day + 70), f.dialogs, f.generated);
        EXPECT_TRUE(f.dialogs.boxes.empty());
        // A difference of exactly 70 asks nothing; its 71 days make 15 * 4 + 11, again five pages.
        EXPECT_EQ(r.files.size(), 5u);
    }
}

TEST(LogbookFlow, AMissingDatabaseFileShowsThePlatformErrorAndWritesNothing) {
    Flow f;
    auto rq = f.request(kSep1Day, kSep1Day + 2);
    rq.dbFile = f.dir.file("Data/TH________009999.THD");
    const auto r = svc::showLogBook(rq, f.dialogs, f.generated);
    EXPECT_FALSE(r.ran);
    // The error shows the platform's message text followed by the path, and the run stops before
    // any page is written.
    EXPECT_EQ(f.dialogs.errors(), std::vector<std::string>{"Нет такого файла или каталога: " + rq.dbFile});
    EXPECT_TRUE(fs::is_empty(f.dir.file("pdf")));
}

TEST(LogbookFlow, APageThatCannotBeSavedIsReportedAndNeitherRegisteredNorOpened) {
    Flow f;
    auto rq = f.request(kSep1Day, kSep1Day + 20);
    rq.pdfDir = f.dir.file("missing");  // no such folder
    rq.startPageNumber = 7;
    const auto r = svc::showLogBook(rq, f.dialogs, f.generated);
    EXPECT_FALSE(r.ran);
    // The 21 days need two pages, yet only one failed file is listed, so the run stops at the
    // first page it cannot save. Nothing is registered, and the page counter stays at its start
    // value.
    ASSERT_EQ(r.failedFiles.size(), 1u);
    EXPECT_EQ(f.dialogs.errors(), std::vector<std::string>{"Не удалось записать файл: " + r.failedFiles[0]});
    EXPECT_TRUE(r.files.empty());
    EXPECT_TRUE(f.generated.paths().empty());
    EXPECT_EQ(r.nextPageNumber, 7) << "no page was printed";
}

TEST(LogbookCommand, PrintsThePagesAndAnswersTheQuestionByFlag) {
    Flow f;
    const std::string pdfDir = f.dir.file("new/pdf");  // made by the command
    const std::string thtool = std::string(TH_BINARY_DIR) + "/cli/thtool --data " + f.dir.file("Data") +
                               " --pdf " + pdfDir + " logbook ";
    const std::string stem = pdfDir + "/_Средние_TH________001234_" + svc::pdfDateStamp();
    int rc = -1;
    // 16 days print two page paths, one per line. stderr is merged into the output, so any extra
    // message would break the exact match.
    std::string out = run(thtool + "TH________001234 --from 01.09.2019 --to 16.09.2019 2>&1", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, stem + ".pdf\n" + stem + "(1).pdf\n");

    // Without --yes and with nothing on stdin, the 80-day question is answered No. The command
    // prints the question and exits with 1.
    out = run(thtool + "TH________001234 --from 01.09.2019 --to 19.11.2019 </dev/null 2>&1", &rc);
    EXPECT_EQ(rc, 1) << "no --yes: the question is answered No";
    EXPECT_NE(out.find("Слишком много страниц журнала, продолжить"), std::string::npos) << out;

    // stderr is discarded here, so only the five page paths are counted as lines.
    out = run(thtool + "TH________001234 --from 01.09.2019 --to 19.11.2019 --yes --extended "
                       "--sensor external --no-humidity 2>/dev/null", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5);

    out = run(thtool + "TH________000000 --from 01.09.2019 --to 02.09.2019 2>&1", &rc);
    EXPECT_EQ(rc, 1) << "a logger without a database file";
    // Seven files remain: two from the first run and five from the third. The refused run and the
    // failed run add none, and the third run's names did not overwrite the first run's files.
    EXPECT_EQ(std::distance(fs::directory_iterator(pdfDir), fs::directory_iterator()), 7);
}
