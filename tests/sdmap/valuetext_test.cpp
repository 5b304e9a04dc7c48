#include "sdmap/valuetext.h"

#include <gtest/gtest.h>

using namespace th;

TEST(ValueText, TenthsValues) {
    struct Case { int v; const char* text; };
    const Case cases[] = {{235, "23.5"}, {5, ".5"}, {-5, "-.5"}, {-15, "-1.5"}, {-50, "-5.0"}, {0, "  0.0"}, {1023, "102.3"}};
    for (const auto& c : cases) {
        std::string s = "x";
        dataToStr(c.v, s);
        EXPECT_EQ(s, std::string("x    ") + c.text);
        std::string t = "y";
        addDataValue(c.v, t);
        EXPECT_EQ(t, std::string("y\t") + c.text);
    }
}

TEST(ValueText, Thresholds) {
    EXPECT_EQ(thresholdText(-110), " 0 ");
    EXPECT_EQ(thresholdText(-5), "-5");
    EXPECT_EQ(thresholdPairText(-110, 25), " 0-0 ");
    EXPECT_EQ(thresholdPairText(2, -110), " 0-0 ");
    EXPECT_EQ(thresholdPairText(2, 8), "2-8");
}

TEST(Reformat, TabStops) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"no tabs", "no tabs"},
        {"a\tb", "ab"},
        // second tab at position 18 after the first was removed: 5 blanks
        {"01.09.2019 10:00 \t\t23.5", "01.09.2019 10:00 " + std::string(5, ' ') + "23.5"},
        // text already past the stop: the tab just goes
        {"\t" + std::string(30, 'x') + "\ty", std::string(30, 'x') + "y"},
        {"\ta\tb\tc", "a" + std::string(21, ' ') + "b" + std::string(15, ' ') + "c"},
        // Cyrillic letters count as one character each
        {"\tДа\tz", "Да" + std::string(20, ' ') + "z"},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        reformat(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
    // More tabs than stops: the extra tabs are removed.
    std::string s = "\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10";
    reformat(s);
    EXPECT_EQ(s.find('\t'), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 3), "910");
}

TEST(IncCurrentMin, VersionsAndEmptyHour) {
    std::uint32_t cur = 100, counter = 0;
    incCurrentMin(cur, 0, 0, 0, counter);
    EXPECT_EQ(cur, 101u);

    cur = 6000;
    counter = 0;
    for (int i = 0; i < 62; ++i) incCurrentMin(cur, 1, 0, 0, counter);
    EXPECT_EQ(cur, 6060u);  // 62 empty slots advance one hour
    EXPECT_EQ(counter, 0u);

    cur = 500;
    incCurrentMin(cur, 1, 500, 1, counter);
    EXPECT_EQ(cur, 501u);
    incCurrentMin(cur, 1, 900, 0, counter);
    EXPECT_EQ(cur, 900u);  // jumps without adding 1
    incCurrentMin(cur, 1, 900, 2, counter);
    EXPECT_EQ(cur, 900u);  // threshold record
    incCurrentMin(cur, 7, 0, 0, counter);
    EXPECT_EQ(cur, 900u);
}
