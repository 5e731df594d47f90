#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "Platform.h"
#include "TestSupport.h"
#include "uLog.h"

TEST(Log, LinesCarryTimeKindAndMessageUnchanged) {
    TLog log;
    log.Add("Trackferry started.");
    log.AddError("Playlist does not exists.");
    log.Add("");
    log.AddError("");
    log.Add("100%s %d done");
    log.Add("100%s %d done");
    const auto& lines = log.GetLines();
    ASSERT_EQ(lines.size(), 6u);
    const std::string time = platform::LongTimeText();
    ASSERT_FALSE(time.empty());
    // The time part is whatever the locale's long time gives, then the kind.
    const auto check = [](const std::string& line, const std::string& tail) {
        ASSERT_GE(line.size(), tail.size());
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
        EXPECT_FALSE(line.substr(0, line.size() - tail.size()).empty()) << line;
    };
    check(lines[0], " - Trackferry started.");
    check(lines[1], " - Error: Playlist does not exists.");
    check(lines[2], " - ");
    check(lines[3], " - Error: ");
    check(lines[4], " - 100%s %d done");
    EXPECT_EQ(lines[4].substr(lines[4].find(" - ")), lines[5].substr(lines[5].find(" - ")));
    EXPECT_EQ(&lines, &log.GetLines());  // the log's own list
}

TEST(Log, SaveWritesEveryLineWithCrLfAndReplacesTheFile) {
    testsupport::TempDir dir;
    const std::string path = dir / "log.txt";
    testsupport::WriteFile(path, std::string(10000, 'x'));  // longer than the new content
    TLog log;
    log.Add("one");
    log.AddError("two");
    log.SaveToFile(path);
    const std::string content = testsupport::ReadFile(path);
    const std::string expected = log.GetLines()[0] + "\r\n" + log.GetLines()[1] + "\r\n";
    EXPECT_EQ(content, expected);

    log.Add("three");
    log.SaveToFile(path);
    const std::string second = testsupport::ReadFile(path);
    EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 3);
    EXPECT_EQ(std::count(second.begin(), second.end(), '\r'), 3);

    TLog empty;
    empty.SaveToFile(path);
    EXPECT_EQ(testsupport::ReadFile(path), "");
}

TEST(Log, DefaultSaveGoesToTheDataFolder) {
    testsupport::TempDir dir;
    platform::SetDataDirOverride(dir.path());
    TLog log;
    log.Add("x");
    log.SaveToFile();
    platform::SetDataDirOverride("");
    EXPECT_EQ(testsupport::ReadFile(dir / "log.txt"), log.GetLines()[0] + "\r\n");
}

TEST(Log, FailedSaveNamesThePathAndReason) {
    testsupport::TempDir dir;
    TLog log;
    log.Add("kept");
    const std::string path = dir / "missing-folder/log.txt";
    try {
        log.SaveToFile(path);
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(path), std::string::npos) << what;
        EXPECT_NE(what.find("No such file"), std::string::npos) << what;
    }
    EXPECT_EQ(log.GetLines().size(), 1u);
}

TEST(Log, MillionLinesSaved) {
    testsupport::TempDir dir;
    TLog log;
    for (int i = 0; i < 1000000; ++i) log.Add("line");
    log.SaveToFile(dir / "big.txt");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "big.txt").c_str(), &st), 0);
    std::size_t expected = 0;
    for (const auto& l : log.GetLines()) expected += l.size() + 2;
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), expected);
}
