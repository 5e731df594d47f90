#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "LogSupport.h"
#include "core/platform/Platform.h"
#include "TestSupport.h"
#include "core/log/uLog.h"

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

// Whatever a message holds, a line is valid UTF-8 without control
// characters: what is not is shown as \xNN, byte by byte.
TEST(Log, LinesAreValidUtf8WithControlBytesEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain \\ text ~", "plain \\ text ~"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"\xE9t\xE9.mp3", "\\xE9t\\xE9.mp3"},                       // Windows 1252 bytes
        {"line\nbreak\r\ttab\x1B[31m", "line\\x0Abreak\\x0D\\x09tab\\x1B[31m"},  // a terminal's escapes too
        {std::string("nul\0byte", 8) + "\x7F", "nul\\x00byte\\x7F"},
        {"c1 \xC2\x85 next", "c1 \\xC2\\x85 next"},                   // U+0085 is a control character
        {"cut \xE2\x82", "cut \\xE2\\x82"},                            // a sequence cut short
        {"overlong \xC0\xAF surrogate \xED\xA0\x80", "overlong \\xC0\\xAF surrogate \\xED\\xA0\\x80"},
    };
    for (const auto& [message, shown] : cases) {
        EXPECT_EQ(EscapeForLog(message), shown);
        TLog log;
        std::vector<std::string> sunk;
        log.SetSink([&](const std::string& line) { sunk.push_back(line); });
        log.AddError(message);
        ASSERT_EQ(sunk.size(), 1u);
        EXPECT_EQ(sunk[0], log.GetLines()[0]);
        const std::string tail = " - Error: " + shown;
        EXPECT_EQ(log.GetLines()[0].substr(log.GetLines()[0].size() - tail.size()), tail);
        EXPECT_TRUE(platform::IsWellFormedUtf8(log.GetLines()[0]));
    }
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

TEST(Log, SinkGetsEachLineAsItIsAddedAndErrorsAreCounted) {
    TLog log;
    std::vector<std::string> seen;
    log.SetSink([&](const std::string& line) {
        seen.push_back(line);
        // The line is already held when the sink hears of it.
        EXPECT_EQ(log.GetLines().back(), line);
    });
    log.Add("one");
    log.AddError("two");
    log.AddError("");
    log.Add("four");
    EXPECT_EQ(seen, log.GetLines());
    EXPECT_EQ(log.ErrorCount(), 2);
    log.SetSink(nullptr);
    log.Add("five");
    EXPECT_EQ(seen.size(), 4u);
}

// A sink attached after lines were logged gets them first, in order, then a
// flush; a line is never passed on twice, and the lines logged while no
// sink was attached reach the next one.
TEST(Log, SinkAttachedLateGetsTheEarlierLinesOnce) {
    TLog log;
    std::vector<std::string> events;
    const auto sink = [&](const std::string& line) { events.push_back(line.substr(line.rfind(' ') + 1)); };
    log.Add("one");
    log.AddError("two");
    log.SetSinkFlush([&] { events.emplace_back("|"); });
    log.SetSink(sink);
    log.Add("three");
    log.SetSink(nullptr);
    log.Add("four");
    log.SetSink(sink);
    log.SetSink(sink);
    EXPECT_EQ(events, (std::vector<std::string>{"one", "two", "|", "three", "|", "|", "four", "|"}));
}

TEST(Log, LiveFileHoldsTheLogSoFarAsSaveWritesIt) {
    testsupport::TempDir dir;
    const std::string live = dir / "log.txt";
    const std::string saved = dir / "saved.txt";
    testsupport::WriteFile(live, std::string(5000, 'x'));  // the last run's log is replaced
    TLog log;
    log.Add("before");
    log.StartFile(live);
    EXPECT_TRUE(log.HasFile());
    for (const char* message : {"one", "100%s done", ""}) {
        log.Add(message);
        log.AddError(message);
        // After every line, the file is what a save would write now.
        log.SaveToFile(saved);
        EXPECT_EQ(testsupport::ReadFile(live), testsupport::ReadFile(saved));
    }
    // The final save over the live file gives the same bytes, and lines added
    // afterwards still follow.
    log.SaveToFile(live);
    log.Add("after");
    log.SaveToFile(saved);
    EXPECT_EQ(testsupport::ReadFile(live), testsupport::ReadFile(saved));
    log.StopFile();
    EXPECT_FALSE(log.HasFile());
    log.Add("not written");
    EXPECT_EQ(testsupport::ReadFile(live), testsupport::ReadFile(saved));
}

TEST(Log, LiveFileThatCannotBeMadeNamesThePath) {
    testsupport::TempDir dir;
    TLog log;
    const std::string path = dir / "missing-folder/log.txt";
    try {
        log.StartFile(path);
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_FALSE(log.HasFile());
    log.Add("still kept");
    EXPECT_EQ(log.GetLines().size(), 1u);
}

// Two runs from one program folder: the second never cuts the first's
// log.txt. It writes log.1.txt (a third log.2.txt) and says so; once the
// first is done, log.txt is free again.
TEST(Log, RunsAtOnceNeverCutEachOthersLog) {
    testsupport::TempDir dir;
    const std::string path = dir / "log.txt";
    const auto messages = [](const std::string& text) {
        std::vector<std::string> out;
        for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
            out.push_back(text.substr(at, end - at).substr(text.substr(at, end - at).find(" - ") + 3));
        return out;
    };
    TLog first, second, third;
    first.Add("first started");
    first.StartFile(path);
    EXPECT_EQ(first.FilePath(), path);
    second.Add("second started");
    second.StartFile(path);
    EXPECT_EQ(second.FilePath(), dir / "log.1.txt");
    first.Add("first goes on");
    second.Add("second goes on");
    third.Add("a window closing");
    third.SaveToFile(path);

    EXPECT_EQ(messages(testsupport::ReadFile(path)), (std::vector<std::string>{"first started", "first goes on"}));
    EXPECT_EQ(messages(testsupport::ReadFile(dir / "log.1.txt")),
              (std::vector<std::string>{"second started", path + " is in use by another run; this run's log is " +
                                                              (dir / "log.1.txt") + ".",
                                        "second goes on"}));
    EXPECT_EQ(messages(testsupport::ReadFile(dir / "log.2.txt")), std::vector<std::string>{"a window closing"});

    // The first run's last save goes to its own file, the second's to its own.
    first.Add("first stopped");
    first.SaveToFile(path);
    second.SaveToFile(path);
    EXPECT_EQ(messages(testsupport::ReadFile(path)).back(), "first stopped");
    EXPECT_EQ(messages(testsupport::ReadFile(dir / "log.1.txt")).back(), "second goes on");
    first.StopFile();
    third.SaveToFile(path);
    EXPECT_EQ(messages(testsupport::ReadFile(path)), std::vector<std::string>{"a window closing"});
}

// A batch's lines reach the live file together when the batch ends (a
// thousand copies cost one write); the sink still hears of each at once.
TEST(Log, BatchedLinesReachTheLiveFileWhenTheBatchEnds) {
    testsupport::TempDir dir;
    const std::string live = dir / "log.txt";
    const std::string saved = dir / "saved.txt";
    TLog log;
    std::vector<std::string> seen;
    log.SetSink([&](const std::string& line) { seen.push_back(line); });
    log.Add("before");
    log.StartFile(live);
    const std::string beforeBatch = testsupport::ReadFile(live);
    {
        TLog::TBatch batch(log);
        log.Add("one");
        {
            TLog::TBatch inner(log);
            log.AddError("two");
        }
        EXPECT_EQ(testsupport::ReadFile(live), beforeBatch) << "held until the outer batch ends";
        EXPECT_EQ(seen.size(), 3u);
    }
    log.SaveToFile(saved);
    EXPECT_EQ(testsupport::ReadFile(live), testsupport::ReadFile(saved));
    log.Add("after");
    log.SaveToFile(saved);
    EXPECT_EQ(testsupport::ReadFile(live), testsupport::ReadFile(saved));
}

// A sink that gathers lines is told when to pass them on: after a line of
// its own, and once at the end of a batch, so standard output too gets a
// batch of copies' lines in one write.
TEST(Log, SinkIsFlushedAfterALoneLineAndOncePerBatch) {
    TLog log;
    std::vector<std::string> events;
    log.SetSink([&](const std::string& line) { events.push_back(line.substr(line.rfind(' ') + 1)); });
    log.SetSinkFlush([&] { events.emplace_back("|"); });
    log.Add("alone");
    {
        TLog::TBatch batch(log);
        log.Add("one");
        {
            TLog::TBatch inner(log);
            log.AddError("two");
        }
        log.Add("three");
    }
    log.Add("after");
    EXPECT_EQ(events, (std::vector<std::string>{"alone", "|", "one", "two", "three", "|", "after", "|"}));
    log.SetSinkFlush(nullptr);
    log.Add("unflushed");
    EXPECT_EQ(events.back(), "unflushed");
}

// A live file that cannot take more (a full disk, a size limit) stops with a
// line saying so; the lines stay, and the save at the end writes them all.
TEST(Log, LiveFileThatFailsLaterSaysSo) {
    testsupport::TempDir dir;
    const std::string live = dir / "log.txt";
    TLog log;
    std::vector<std::string> seen;
    log.SetSink([&](const std::string& line) { seen.push_back(line); });
    log.StartFile(live);
    log.Add("one");
    const auto size = static_cast<rlim_t>(std::filesystem::file_size(live));
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = size;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    log.Add("two");
    {
        TLog::TBatch batch(log);  // no second line once the file is gone
        log.Add("three");
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    const std::string stopped =
        " - Log " + live + " could not be written further (File too large); it is saved when the run ends.";
    EXPECT_EQ(testsupport::Messages(log), (std::vector<std::string>{" - one", " - two", stopped, " - three"}));
    EXPECT_EQ(seen.size(), 4u) << "the line reaches the watcher too";
    EXPECT_FALSE(log.HasFile());
    log.SaveToFile(live);
    EXPECT_NE(testsupport::ReadFile(live).find(stopped.substr(3)), std::string::npos);
}

// Lines are kept as what they share with the line before and the rest:
// whatever lies around them, each one reads back byte for byte, in order and
// one by one, across the whole-line steps and a block's end.
TEST(LogLines, EveryLineReadsBackAsAdded) {
    std::vector<std::string> added;
    const std::string longest(3 << 20, 'x');  // larger than a block
    for (int i = 0; i < 70; ++i) {
        const std::string n = std::to_string(i);
        added.push_back("12:00:00 - Copying /music/Artist " + n + "/Album/" + n + " - Track.mp3.");
        if (i % 7 == 0) added.push_back(added.back());  // shares all of it
        if (i % 9 == 0) added.push_back("");            // shares nothing
        if (i % 11 == 0) added.push_back(added.back().substr(0, 20));  // a start of the one before
        if (i == 30) added.push_back(longest + "\xC3\xA9");
        if (i == 31) added.push_back(std::string(1 << 19, '\0') + "nul");
    }
    TLogLines lines;
    for (std::size_t i = 0; i < added.size(); ++i) {
        lines.push_back(added[i]);
        ASSERT_EQ(lines.size(), i + 1);
        ASSERT_EQ(lines.back(), added[i]);
    }
    EXPECT_EQ(std::vector<std::string>(lines), added);
    for (std::size_t i = added.size(); i-- > 0;) ASSERT_EQ(lines[i], added[i]) << i;
    EXPECT_EQ(lines.at(added.size() - 1), added.back());
    EXPECT_THROW(lines.at(added.size()), std::out_of_range);
    EXPECT_TRUE(TLogLines().empty());
    EXPECT_EQ(TLogLines().begin(), TLogLines().end());
}

// The save writes each line as the sink heard it when it was added, a
// run of lines that share their starts among them.
TEST(Log, SavedFileHoldsEveryLineOfALongRun) {
    testsupport::TempDir dir;
    TLog log;
    std::string heard;
    log.SetSink([&](const std::string& line) { heard += line + "\r\n"; });
    for (int i = 0; i < 1000; ++i) {
        log.Add("Copying /music/Artist " + std::to_string(i / 10) + "/" + std::to_string(i) + ".mp3.");
        if (i % 100 == 0) log.AddError("Copying \x01 failed.");
    }
    log.SaveToFile(dir / "log.txt");
    EXPECT_EQ(testsupport::ReadFile(dir / "log.txt"), heard);
    EXPECT_EQ(log.GetLines().size(), 1010u);
    EXPECT_NE(heard.find(" - Copying /music/Artist 99/999.mp3.\r\n"), std::string::npos);
    EXPECT_NE(heard.find(" - Error: Copying \\x01 failed.\r\n"), std::string::npos);
}
