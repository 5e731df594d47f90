/*
 * Checks that a dry run plans a copy without writing anything, and that its plan and log match
 * what the real copy does. The tests build sources and a target in a temporary folder, call DryRun
 * with a log of their own, then compare the counts, the per-source Plan and the exact messages.
 * Plan entries stand in the order of the sources, so a test looks a file up by its index in the
 * list it passed. One test runs the copy engine on the same input after the dry run and pairs the
 * two logs line by line. The last checks the naming helpers by themselves.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "LogSupport.h"
#include "TestSupport.h"
#include "core/copy/uCopyEngine.h"
#include "core/copy/uDryRun.h"
#include "core/log/uLog.h"

namespace fs = std::filesystem;
using testsupport::MessageTexts;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {
// Every name and its content: what "untouched" means.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    // The iterator throws when the folder does not exist, so the target has to be made before the
    // first snapshot. A folder is entered with empty content, which still shows one that was added
    // or removed.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out[e.path().string()] = e.is_regular_file() ? testsupport::ReadFile(e.path()) : "";
    return out;
}
}  // namespace

TEST(DryRun, ListsWhatTheRunWouldCopyAndTouchesNothing) {
    TempDir dir;
    const std::string target = dir / "stick";
    WriteFile(dir / "a/one.mp3", std::string(3000, '1'));
    WriteFile(dir / "a/two.mp3", std::string(2000, '2'));
    WriteFile(dir / "b/two.mp3", std::string(9000, '2'));  // same name: another song, numbered
    WriteFile(dir / "a/there.mp3", "new");
    WriteFile(target + "/there.mp3", "old");
    const auto before = Snapshot(target);

    TLog log;
    const TDryRunResult r =
        DryRun({dir / "a/one.mp3", dir / "a/two.mp3", dir / "b/two.mp3", dir / "a/there.mp3", dir / "a/gone.mp3",
                dir / "b/../a/one.mp3"},
               target, log);
    EXPECT_EQ(r.Files, 3);
    // 3000 + 2000 + 9000: only files that would be copied count, not the 3 bytes of a/there.mp3.
    // The total line gives 14000 / 1024 rounded down, 13 kb.
    EXPECT_EQ(r.Bytes, 14000);
    EXPECT_EQ(r.AlreadyLocated, 1);
    // The last source spells a/one.mp3 by way of b/.., so comparing the path texts alone would
    // miss the repeat.
    EXPECT_EQ(r.SameFile, 1);
    EXPECT_EQ(r.NotFound, 1);
    EXPECT_EQ(MessageTexts(log), (std::vector<std::string>{
                                     "Would copy " + (dir / "a/one.mp3") + ".",
                                     "Would copy " + (dir / "a/two.mp3") + ".",
                                     "Would copy " + (dir / "b/two.mp3") + ".",
                                     "File not copied, " + target + "/there.mp3 already located at target.",
                                     "Error: Source " + (dir / "a/gone.mp3") + " did not exists.",
                                     "File " + (dir / "b/../a/one.mp3") + " left out: it is the same file as " +
                                         (dir / "a/one.mp3") + ".",
                                     "Dry run: 3 file(s) (=13 kb) would be copied, nothing was copied.",
                                 }));
    ASSERT_EQ(r.Plan.size(), 6u);
    // The log line names only the source, so the numbered name has to be read from the plan.
    EXPECT_EQ(r.Plan[2].Decision.Name, "two (2).mp3");
    EXPECT_EQ(log.ErrorCount(), 1);
    EXPECT_EQ(Snapshot(target), before);
}

// A plan far longer than the stretch its files are measured in ahead: every
// file keeps its own measure, at a stretch's edges too, and a file met again
// many stretches later is still the same file.
TEST(DryRun, ALongPlanDecidesEachFileOnItsOwnMeasure) {
    TempDir dir;
    const std::string target = dir / "stick";
    fs::create_directories(target);
    std::vector<std::string> sources;
    for (int i = 0; i < 50000; ++i) sources.push_back(dir / ("gone " + std::to_string(i) + ".mp3"));
    // Besides the ends of the list, these lie on both sides of 16384 and of its double, 32768,
    // where a slip of one place between a file and its measure would show.
    const std::vector<std::size_t> real{0, 1, 16383, 16384, 16385, 32767, 32768, 49999};
    for (const std::size_t i : real) {
        sources[i] = dir / ("song " + std::to_string(i) + ".mp3");
        // Neighbours get different sizes: 16383, 16384 and 16385 give 4, 5 and 6 bytes, so a
        // measure taken from the next file fails the size check below.
        WriteFile(sources[i], std::string(i % 7 + 1, 'x'));
    }
    // Has to follow the loop, which gives index 16384 its final path. It replaces a missing name,
    // hence the extra 1 taken off NotFound below: 50000 - 8 - 1 = 49991.
    sources[40000] = sources[16384];

    TLog log;
    const TDryRunResult r = DryRun(sources, target, log);
    EXPECT_EQ(r.Files, static_cast<int>(real.size()));
    EXPECT_EQ(r.SameFile, 1);
    EXPECT_EQ(r.NotFound, static_cast<int>(sources.size() - real.size()) - 1);
    ASSERT_EQ(r.Plan.size(), sources.size());
    for (const std::size_t i : real) {
        EXPECT_EQ(r.Plan[i].Decision.Verdict, TCopyVerdict::Copy) << i;
        EXPECT_EQ(r.Plan[i].Decision.Size, static_cast<std::int64_t>(i % 7 + 1)) << i;
    }
    EXPECT_EQ(r.Plan[40000].Decision.Verdict, TCopyVerdict::SameFile);
    EXPECT_EQ(r.Plan[2].Decision.Verdict, TCopyVerdict::NotFound);
}

TEST(DryRun, NothingToCopyStillGivesTheTotal) {
    TempDir dir;
    TLog log;
    const TDryRunResult r = DryRun({}, dir.path(), log);
    EXPECT_EQ(r.Files, 0);
    EXPECT_EQ(MessageTexts(log),
              std::vector<std::string>{"Dry run: 0 file(s) (=0 kb) would be copied, nothing was copied."});
}

// On a FAT-family target the dry run names what the copy would name.
TEST(DryRun, NamesAndLimitsFollowTheTargetsFileSystem) {
    TempDir dir;
    const std::string target = dir / "stick";
    WriteFile(dir / "a/Why?.mp3", "1");
    WriteFile(dir / "b/WHY?.MP3", "2");  // the same name where case does not count: numbered
    WriteFile(dir / "a/huge.wav", "");
    // 2^32 bytes is one more than the limit of 2^32 - 1. The shift needs the wide type, since it
    // would overflow a 32-bit int.
    std::filesystem::resize_file(dir / "a/huge.wav", std::uintmax_t{1} << 32);
    std::filesystem::create_directories(target);
    TLog log;
    // The type is passed in, so the vfat rules apply whatever file system holds the temporary
    // folder.
    const TDryRunResult r = DryRun({dir / "a/Why?.mp3", dir / "b/WHY?.MP3", dir / "a/huge.wav"}, target, log, "vfat");
    EXPECT_EQ(r.Files, 2);
    // The second song clashes with a name planned in this same run, not with a file at the target,
    // so it is numbered rather than counted as located.
    EXPECT_EQ(r.AlreadyLocated, 0);
    EXPECT_EQ(r.Failed, 1);
    ASSERT_EQ(r.Plan.size(), 3u);
    EXPECT_EQ(r.Plan[1].Decision.Name, "WHY_ (2).MP3");
    EXPECT_EQ(MessageTexts(log), (std::vector<std::string>{
                                     "Would copy " + (dir / "a/Why?.mp3") + ".",
                                     "Would copy " + (dir / "b/WHY?.MP3") + ".",
                                     "Error: Copying " + (dir / "a/huge.wav") +
                                         ": File too large for the target's file system (vfat holds at most 4 GiB - 1 "
                                         "byte per file).",
                                     "Dry run: 2 file(s) (=0 kb) would be copied, nothing was copied.",
                                 }));
}

// The dry run and the copy decide each file by one rule: for every kind of
// source, the dry run logs the copy's line, "Would copy" where the copy
// says "Copied to".
TEST(DryRun, SaysFileByFileWhatTheCopyDoes) {
    for (const std::string type : {"ext4", "vfat"}) {
        SCOPED_TRACE(type);
        TempDir dir;
        const std::string stick = dir / "stick";
        WriteFile(stick + "/there.mp3", "old");
        // Matters for vfat only, where a/Why?.mp3 becomes Why_.mp3 and finds its name taken; on
        // ext4 the two names differ.
        WriteFile(stick + "/Why_.mp3", "old");
        std::vector<std::string> sources;
        for (const char* name : {"a/one.mp3", "a/two.mp3", "b/two.mp3", "a/there.mp3", "b/THERE.MP3", "a/Why?.mp3",
                                 "a/Song: Live.mp3", "b/song_ live.MP3", "a/ok.ogg"}) {
            WriteFile(dir / name, name);
            sources.push_back(dir / name);
        }
        std::filesystem::create_directories(dir / "a/folder.mp3");
        sources.push_back(dir / "a/folder.mp3");
        sources.push_back(dir / "a/gone.mp3");
        sources.push_back(dir / "a/..");
        sources.push_back(dir / "b/../a/one.mp3");  // a file listed twice
        if (type == "vfat") {
            WriteFile(dir / "a/huge.wav", "");
            std::filesystem::resize_file(dir / "a/huge.wav", std::uintmax_t{1} << 32);
            sources.push_back(dir / "a/huge.wav");
        }

        TLog dryLog;
        // The dry run has to come before the copy: afterwards the songs would already be at the
        // target and the logs would differ.
        DryRun(sources, stick, dryLog, type);
        TLog copyLog;
        ICopyObserver quiet;
        TCopyEngine engine(TReport(copyLog, true), quiet);
        engine.Options().FileSystemType = type;
        engine.Run(sources, stick, 0);

        std::vector<std::string> dry = MessageTexts(dryLog), copy = MessageTexts(copyLog);
        // Stops the test on a mismatch, as the loop below uses one index for both logs.
        ASSERT_EQ(dry.size(), copy.size());
        dry.pop_back(), copy.pop_back();  // the totals
        int copied = 0;
        for (size_t i = 0; i < dry.size(); ++i) {
            if (dry[i].starts_with("Would copy ")) {
                EXPECT_TRUE(copy[i].starts_with("Copied to ")) << dry[i] << " / " << copy[i];
                ++copied;
            } else {
                EXPECT_EQ(dry[i], copy[i]);
            }
        }
        // On ext4, the nine files written less a/there.mp3, which is already at the target. On
        // vfat a/Why?.mp3 is already there too, and huge.wav fails, which leaves seven.
        EXPECT_EQ(copied, type == "vfat" ? 7 : 8);
    }
}

// The n-th song of a name, and back to the name it came with: only a number
// the copy gives ("(2)" on) is taken off again.
TEST(CopyPlan, NumberedNamesAndBack) {
    const struct {
        const char* name;
        int n;
        const char* numbered;
    } numbered[] = {{"01 Intro.mp3", 2, "01 Intro (2).mp3"}, {"a.b.flac", 3, "a.b (3).flac"},
                    {".hidden", 2, ".hidden (2)"},          {"no extension", 12, "no extension (12)"}};
    // The number goes before the last dot, but a leading dot starts no extension: .hidden becomes
    // .hidden (2).
    for (const auto& c : numbered) {
        EXPECT_EQ(NumberedName(c.name, c.n), c.numbered);
        EXPECT_EQ(UnnumberedName(c.numbered), c.name);
    }
    // Each misses the given form: a number below 2, a leading zero, no space, nothing before the
    // number, no digits, text after the bracket. 12 comes off above but 1999 stays, so a year
    // remains part of the title.
    for (const char* kept : {"x (1).mp3", "x (02).mp3", "x(2).mp3", "(2).mp3", "x ().mp3", "x (2)b.mp3", "Live (1999).mp3"})
        EXPECT_EQ(UnnumberedName(kept), kept);
}
