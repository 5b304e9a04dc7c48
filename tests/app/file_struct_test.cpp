// The database file structure viewer window: what it shows, a file it
// cannot read, and thtool's structure beside it.
#include "ui_TfFileStruct.h"

#include <QPlainTextEdit>

#include "app/TfFileStruct.h"
#include "app/qtconv.h"
#include "apptest.h"
#include "reports/reportfixture.h"
#include "service/filestruct.h"

using namespace rtest;

namespace {

class FileStructTest : public WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        start();
        idle();
        dialogs.boxes.clear();  // the first start's question about a PDF viewer
        QDir().mkpath(path("Data"));
        db = DbBuilder().fill(2454360, 2454363, 200, 500).put(measurement(2454400, 200, 500))
                 .write(path("Data/TH________001234.THD").toStdString());
    }
    // Reads the viewer's text straight from its editor, with no trailing newline.
    static QString reText() { return fFileStruct->ui->re->toPlainText(); }

    std::string db;
};

}  // namespace

TEST_F(FileStructTest, ShowsTheHeaderAndTheRunsOfTheFile) {
    EXPECT_EQ(fFileStruct->objectName(), "fFileStruct");
    EXPECT_EQ(fFileStruct->windowTitle(), "Просмотр структуры файла базы данных");
    EXPECT_EQ(fFileStruct->size(), QSize(635, 300));
    ASSERT_TRUE(fFileStruct->browseFileStructure(qs(db)));
    EXPECT_TRUE(fFileStruct->isVisible());
    EXPECT_EQ(fFileStruct->fileName, qs(db));
    EXPECT_EQ(fFileStruct->ui->re->geometry(), QRect(0, 0, 635, 300));
    const QStringList lines = reText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 18 + 2 * 3);
    EXPECT_EQ(lines[3], "Месторасположение Термогигрометра Склад №2");
    EXPECT_EQ(lines[18], "Время начала блока - \tлогическое 01.09.2019 10:00  физическое 01.09.2019 10:00  "
                         ", адрес в файле БД - 0x02573780");
    EXPECT_EQ(lines[22], "Время конца блока - \tлогическое 01.09.2019 10:40  физическое 01.09.2019 10:40  "
                         ", адрес в файле БД - 0x02573A00");
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FileStructTest, AFileThatCannotBeReadLeavesTheWindowAsItWas) {
    ASSERT_TRUE(fFileStruct->browseFileStructure(qs(db)));
    fFileStruct->hide();
    const QString before = reText();
    const QString missing = path("Data/TH________009999.THD");
    // On a read error browseFileStructure returns false, reports the error once, does not show the
    // window and keeps the previous file's text.
    EXPECT_FALSE(fFileStruct->browseFileStructure(missing));
    ASSERT_EQ(dialogs.errors().size(), 1u);
    EXPECT_EQ(qs(dialogs.errors()[0]), "Нет такого файла или каталога: " + missing);
    EXPECT_FALSE(fFileStruct->isVisible());
    EXPECT_EQ(reText(), before);
}

TEST_F(FileStructTest, ThtoolPrintsTheLinesTheWindowShows) {
    ASSERT_TRUE(fFileStruct->browseFileStructure(qs(db)));
    int rc = -1;
    const std::string out = run(std::string(TH_BINARY_DIR) + "/cli/thtool --data '" + path("Data").toStdString() +
                                "' structure TH________001234", &rc);
    EXPECT_EQ(rc, 0);
    // The CLI prints the same lines as the window, plus one final newline.
    EXPECT_EQ(qs(out), reText() + "\n");
}
