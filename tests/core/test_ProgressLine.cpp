// The time left and the progress line a terminal shows on standard error.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/run/uConsole.h"
#include "core/run/uProgressLine.h"

using testsupport::TempDir;

// The expected figures fit elapsed * (1 - fraction) / fraction: 30 seconds for 0.25 gives 30 *
// 0.75 / 0.25 = 90. -1 means no estimate yet, as for a fraction of 0.005 or an elapsed time of 1;
// 0.01 after 2 seconds is already enough and gives 198.
TEST(ProgressLine, TimeLeftOnceItCanBeTold) {
    struct Case {
        double Fraction, Elapsed;
        std::int64_t Left;
    };
    for (const Case& c : {Case{0.0, 10, -1}, Case{0.005, 10, -1}, Case{0.5, 1, -1}, Case{0.5, 10, 10},
                          Case{0.25, 30, 90}, Case{1.0, 5, 0}, Case{0.01, 2, 198}}) {
        EXPECT_EQ(SecondsLeft(c.Fraction, c.Elapsed), c.Left) << c.Fraction << " " << c.Elapsed;
    }
    EXPECT_EQ(DurationText(0), "0:00");
    EXPECT_EQ(DurationText(7), "0:07");
    EXPECT_EQ(DurationText(750), "12:30");
    // 3723 is 3600 + 2 * 60 + 3; once there are hours, the minutes are padded to two digits as
    // well.
    EXPECT_EQ(DurationText(3723), "1:02:03");
}

TEST(ProgressLine, Text) {
    // Without files to convert and without a time left, those parts drop out of the text together
    // with their commas.
    EXPECT_EQ(ProgressLineText({.File = 3, .Files = 16, .DoneKb = 450, .TotalKb = 1000}), "Copying 3/16, 45 %");
    EXPECT_EQ(ProgressLineText({.File = 1,
                                .Files = 16,
                                .Converted = 2,
                                .ToConvert = 16,
                                .Converting = 4,
                                .DoneKb = 5,
                                .TotalKb = 10,
                                .SecondsLeft = 65}),
              "Copying 1/16, converted 2/16 (4 converting), 50 %, 1:05 left");
    // No total yet, or a position past it, never shows a wild figure.
    EXPECT_EQ(ProgressLineText({.File = 0, .Files = 0, .DoneKb = 5, .TotalKb = 0}), "Copying 0/0, 0 %");
    // 20 of 10 kb would be 200 %, so the figure is capped at 100.
    EXPECT_EQ(ProgressLineText({.File = 2, .Files = 2, .DoneKb = 20, .TotalKb = 10}), "Copying 2/2, 100 %");
}

// Drawn in place and cleared before other output; nothing at all where
// standard error is no terminal.
TEST(ProgressLine, TerminalLineDrawnInPlaceAndCleared) {
    TempDir dir;
    for (const int terminal : {1, 0}) {
        const std::string path = dir / ("err" + std::to_string(terminal));
        const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        {
            TTerminalProgress line(terminal, fd);
            TCopyProgress p;
            // The index counts from 0, the line shown from 1.
            p.FileIndex = 0;
            p.FileCount = 2;
            p.AllFilesMax = 100;
            line.FileStarted(p);
            EXPECT_EQ(line.Shown(), terminal == 1);
            line.Clear();
            EXPECT_FALSE(line.Shown());
            line.Clear();  // once only
        }
        ::close(fd);
        // The carriage return goes back to the first column and \x1b[K erases from there to the
        // line's end. A single clearing sequence after the text proves that the second Clear wrote
        // nothing.
        EXPECT_EQ(testsupport::ReadFile(path), terminal == 1 ? "\rCopying 1/2, 0 %\x1b[K\r\x1b[K" : "");
    }
}
