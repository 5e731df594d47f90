/*
 * Checks how partial copies left behind by earlier runs are recognised and cleared. The first test
 * pins down the name pattern and the process id read from it. The second builds a folder of near
 * misses around two real leftovers, then compares the count returned and the names that remain.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "TestSupport.h"
#include "core/copy/uLeftovers.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::Names;
using testsupport::TempDir;
using testsupport::WriteFile;

using testsupport::DeadPid;

// Both numbers must be present and all digits, and the match covers the whole name, case included.
// The second number may be as large as 18446744073709551615, the 64-bit unsigned maximum, while an
// eleven-digit process id is refused.
TEST(Leftovers, OnlyTheCopysOwnDotFileNames) {
    const struct {
        const char* name;
        bool leftover;
    } cases[] = {
        {".trackferry-1234-0.part", true},
        {".trackferry-1-18446744073709551615.part", true},
        {"trackferry-1234-0.part", false},
        {".trackferry-1234-0.part.mp3", false},
        {".trackferry-1234-0.PART", false},
        {".trackferry-1234-0", false},
        {".trackferry--0.part", false},
        {".trackferry-1234-.part", false},
        {".trackferry-12a4-0.part", false},
        {".trackferry-1234-0-1.part", false},
        {".trackferry-12345678901-0.part", false},
        {".trackferry-1234-0.part/", false},
        {"song.mp3", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsLeftoverName(c.name), c.leftover) << c.name;
    long pid = 0;
    ASSERT_TRUE(IsLeftoverName(".trackferry-4321-7.part", &pid));
    EXPECT_EQ(pid, 4321);
}

TEST(Leftovers, RemovesRegularDotFilesOfEndedRunsDirectlyInTheFolderOnly) {
    TempDir dir;
    const std::string target = dir / "stick";
    // The id in the name decides whether a file may go, so the test needs one of a process that
    // has ended.
    const std::string dead = std::to_string(DeadPid());
    const std::string live = std::to_string(::getpid());
    WriteFile(target + "/.trackferry-" + dead + "-0.part", "half");
    WriteFile(target + "/.trackferry-" + dead + "-1.part", "");
    WriteFile(target + "/song.mp3", "kept");
    WriteFile(target + "/.trackferry-" + dead + "-2.part.mp3", "not ours");
    // A run still going (this process) may be writing there.
    WriteFile(target + "/.trackferry-" + live + "-0.part", "busy");
    // Only directly in the folder, and only regular files.
    WriteFile(target + "/sub/.trackferry-" + dead + "-3.part", "deeper");
    fs::create_directories(target + "/.trackferry-" + dead + "-4.part");
    WriteFile(dir / "outside.mp3", "outside");
    fs::create_symlink(dir / "outside.mp3", target + "/.trackferry-" + dead + "-5.part");

    // Only -0 and the empty -1 count; size plays no part.
    EXPECT_EQ(RemoveLeftovers(target), 2);
    std::vector<std::string> kept = {".trackferry-" + dead + "-2.part.mp3",
                                     ".trackferry-" + dead + "-4.part",
                                     ".trackferry-" + dead + "-5.part",
                                     ".trackferry-" + live + "-0.part",
                                     "song.mp3",
                                     "sub"};
    // Ids compare as text here, so 999 sorts after 1234 and the dead and live names have no fixed
    // order.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Names(target), kept);
    EXPECT_EQ(ReadFile(dir / "outside.mp3"), "outside");
    EXPECT_TRUE(fs::exists(target + "/sub/.trackferry-" + dead + "-3.part"));
    // Nothing removable is left, and a missing folder also gives 0 rather than an error.
    EXPECT_EQ(RemoveLeftovers(target), 0);
    EXPECT_EQ(RemoveLeftovers(dir / "missing"), 0);
}
