// The copy's progress meter on its own: what the overall bar counts, and
// when a quiet run's observer hears of it, on a clock the test steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/copy/uCopyMeter.h"

namespace {

struct TRecordingObserver : ICopyObserver {
    std::vector<TCopyProgress> Heard;
    int Events = 0;
    int Started = 0;
    void ProgressChanged(const TCopyProgress& progress) override { Heard.push_back(progress); }
    void ProcessEvents() override { ++Events; }
    void FileStarted(const TCopyProgress&) override { ++Started; }
};

constexpr std::int64_t kBlock = TCopyMeter::kBlockSize;

}  // namespace

TEST(CopyMeter, TheOverallBarCountsWholeBlocksAndAShortLastBlockOnceTheFileIsDone) {
    struct TCase {
        std::int64_t Pos, Size, Kb;
    };
    const TCase cases[] = {
        {0, 0, 0},                            // an empty file adds nothing
        {0, 10 * kBlock, 0},                  // nothing written yet
        {kBlock - 1, 10 * kBlock, 0},         // a block under way counts nothing
        {kBlock, 10 * kBlock, 2},             // each whole block: 2049 / 1024
        {10 * kBlock, 10 * kBlock, 20},       // a file of whole blocks
        {1000, 1000, 0},                      // a short file under 1 KiB
        {3000, 3000, 2},                      // one block, then 951 bytes: under 1 KiB
        {2 * kBlock + 2048, 2 * kBlock + 2048, 6},  // the last short block's 2 KiB once done
        {2 * kBlock + 2047, 2 * kBlock + 2048, 4},  // ...and nothing of it before
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TCopyMeter::BlockKb(c.Pos, c.Size), c.Kb) << c.Pos << " of " << c.Size;
}

TEST(CopyMeter, AQuietRunHearsOfProgressWhenDueAndGetsTheLastFiguresAtTheEnd) {
    TRecordingObserver observer;
    std::int64_t now = 1000;
    TCopyMeter meter(observer, [&] { return now; });
    const std::int64_t size = 8 * kBlock;
    meter.Start(1, size, 5);
    ASSERT_EQ(observer.Heard.size(), 1u);  // the start is always told
    meter.Turn(0, "/music/Album/01 Song.mp3");
    EXPECT_EQ(observer.Started, 1);
    EXPECT_EQ(observer.Heard.size(), 1u);
    EXPECT_EQ(observer.Events, 1);  // the first event of the run is due at once
    meter.Begin(size);
    EXPECT_EQ(observer.Heard.size(), 1u);  // not yet 5 ms since that event
    // Eight blocks, 2 ms apart: told at 5 ms steps only.
    for (std::int64_t block = 0; block < 8; ++block) {
        now += 2;
        meter.Moved(block * kBlock, (block + 1) * kBlock, size);
    }
    const std::size_t told = observer.Heard.size();
    EXPECT_GE(told, 1u + 2u);
    EXPECT_LE(told, 1u + 4u);
    EXPECT_LT(observer.Heard.back().CurrentFilePos, size);  // the last move fell between events
    meter.Finish();
    EXPECT_EQ(observer.Heard.back().CurrentFilePos, size);
    EXPECT_EQ(observer.Heard.back().AllFilesPos, 16);
    EXPECT_EQ(observer.Heard.back().FileName, "01 Song.mp3");
    EXPECT_EQ(meter.Progress().AllFilesPos, 16);
}

TEST(CopyMeter, AWindowHearsEveryMoveAndARewindPutsTheBarBack) {
    TRecordingObserver observer;
    TCopyMeter meter(observer, [] { return std::int64_t{0}; });  // time stands still
    const std::int64_t size = 4 * kBlock;
    meter.Start(2, 2 * size, 0);
    meter.Turn(0, "a.mp3");
    const std::int64_t before = meter.Position();
    meter.Begin(size);
    for (std::int64_t block = 0; block < 4; ++block) meter.Moved(block * kBlock, (block + 1) * kBlock, size);
    EXPECT_EQ(observer.Heard.size(), 1u + 1u + 4u);  // start, begin, each block
    EXPECT_EQ(meter.Progress().AllFilesPos, 8);
    // The file is tried again: its blocks must not count twice.
    meter.Rewind(before);
    EXPECT_EQ(meter.Progress().AllFilesPos, 0);
    meter.Pass(size);  // a file not written still moves the overall bar
    EXPECT_EQ(meter.Progress().AllFilesPos, size / 1024);
    const std::size_t heard = observer.Heard.size();
    meter.Finish();
    EXPECT_EQ(observer.Heard.size(), heard);  // a window has had every figure already
}
