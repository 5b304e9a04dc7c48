// thtool's card commands on card images.
#include <gtest/gtest.h>

#include "card/params.h"
#include "cardtest.h"

using namespace th::card;
using cardtest::TempDir;

namespace {

// TH_BINARY_DIR points to the build tree, so the test runs the thtool that was just built.
std::string thtool() { return std::string(TH_BINARY_DIR) + "/cli/thtool"; }

// Runs thtool in `dir` with stdin from /dev/null (no terminal to ask on).
int tool(const TempDir& dir, const std::string& args, std::string* out) {
    // The command changes to `dir` so that "Cards" and any OK.txt resolve there. cardtest::run
    // adds 2>&1, so `out` holds both output streams, and only the exit code is returned.
    return cardtest::run("cd " + cardtest::shellQuoted(dir.path().string()) + " && " + thtool() +
                             " --cards Cards " + args + " </dev/null",
                         out);
}

}  // namespace

TEST(CardCommands, InitialiseInspectAndClearAnImage) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "Cards");
    // The 24 MiB sparse image is still unformatted, so fsck.exfat reports it as not clean.
    const std::string img = cardtest::makeSparseImage(dir, "Cards/card.img", 24 << 20);
    std::string out;
    ASSERT_EQ(tool(dir, "drives", &out), 0) << out;
    // Removable devices of this machine come first; the image is the last row.
    ASSERT_GT(out.size(), 2u);
    // Searching from size-2 skips the output's final newline and finds the start of the last row.
    // If there is only one row, the whole output is used.
    const std::size_t nl = out.rfind('\n', out.size() - 2);
    const std::string row = nl == std::string::npos ? out : out.substr(nl + 1);
    ASSERT_EQ(row.substr(1, 12), ":\\ 0,0 Gb, #") << out;
    const std::string D(1, row[0]);

    // No terminal and no --yes: the warning is refused, nothing is written.
    EXPECT_EQ(tool(dir, "init-card " + D, &out), 1) << out;
    EXPECT_NE(out.find("отказ"), std::string::npos) << out;
    EXPECT_FALSE(cardtest::fsckClean(img));

    // The drive is given as the lower-case letter with a colon. For example, if D is "E", the
    // argument is "e:".
    EXPECT_EQ(tool(dir, "init-card " + std::string(1, static_cast<char>(D[0] - 'A' + 'a')) + ": --percent 0 --yes", &out), 0) << out;
    EXPECT_NE(out.find("Выполнено 100%, Создание файла завершено"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "OK.txt"));
    EXPECT_TRUE(cardtest::fsckClean(img));

    EXPECT_EQ(tool(dir, "card-info " + cardtest::shellQuoted(img), &out), 0) << out;
    // row.size()-1 drops the row's trailing newline, which is kept by substr.
    EXPECT_NE(out.find("Выбрано <" + row.substr(0, row.size() - 1) + ">\nНачальный сектор файла - "), std::string::npos) << out;
    EXPECT_NE(out.find("Информация о SD\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Блок данных пуст\n"), std::string::npos) << out;

    EXPECT_EQ(tool(dir, "clear-card " + D, &out), 1) << out;  // refused without --yes
    EXPECT_EQ(tool(dir, "clear-card " + D + " --yes", &out), 0) << out;

    // A percent of 101 is rejected with exit code 2, which differs from the code 1 returned for a
    // refusal.
    EXPECT_EQ(tool(dir, "init-card " + D + " --percent 101 --yes", &out), 2) << out;
    EXPECT_EQ(tool(dir, "card-info " + cardtest::shellQuoted(dir.file("missing.img")), &out), 1) << out;
}

TEST(CardCommands, CardInfoOfAnUninitialisedCardFails) {
    TempDir dir;
    // The image holds a real exFAT file system with no card data, so card-info fails with exit
    // code 1.
    const std::string img = cardtest::makeExfatImage(dir, "plain.img", 16 << 20);
    std::string out;
    EXPECT_EQ(tool(dir, "card-info " + cardtest::shellQuoted(img), &out), 1) << out;
    EXPECT_NE(out.find("SD карта не инициализирована"), std::string::npos) << out;
}
