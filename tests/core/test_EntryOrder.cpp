#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "TestSupport.h"
#include "core/copy/uEntryOrder.h"
#include "core/copy/uLeftovers.h"
#include "core/platform/FileSystem.h"

namespace fs = std::filesystem;
using testsupport::Names;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

using testsupport::DeadPid;

TEST(EntryOrder, StagingNamesAreShortAndTheirOwn) {
    const struct {
        const char* name;
        bool staging;
    } cases[] = {
        {".tf-1234-o", true},
        {".tf-1234-s", true},
        {".tf-1-p", true},
        {".tf-1234-x", false},
        {".tf--o", false},
        {".tf-12a4-o", false},
        {".tf-1234-oo", false},
        {"tf-1234-o", false},
        {".tf-1234", false},
        {".TF-1234-o", false},
        {".tf-12345678901-o", false},
        {".tf-1234-t", true},
        {".tf-1234-p0zpp", true},
        {".tf-1234-pQ", false},
        {".tf-1234-t0", false},
        {".tf-1234-t7", true},
        {".tf-1234-t128", true},
        {".tf-1234-t1a", false},
        {".tf-1234-o1", false},
        {".tf-1234-f3", true},
        {".tf-1234-f", false},
        {".tf-1234-f0", false},
        {".tf-1234-f2b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsStagingName(c.name), c.staging) << c.name;
    // What waits for its name is removed by a clean-up, not put back.
    for (const char* name : {".tf-1234-t", ".tf-1234-t7", ".tf-1234-f3"}) EXPECT_TRUE(IsWaitingName(name)) << name;
    for (const char* name : {".tf-1234-o", ".tf-1234-s", ".tf-1-p", ".tf-1234-f", "song.mp3"})
        EXPECT_FALSE(IsWaitingName(name)) << name;
    long pid = 0;
    ASSERT_TRUE(IsStagingName(".tf-4194304-s", &pid));
    EXPECT_EQ(pid, 4194304);
    // One name slot on exFAT (15 UTF-16 units), one long-name slot on FAT (13).
    EXPECT_LE(std::string(".tf-4194304-s").size(), 13u);
}

// Every entry goes out and comes back: names, contents and folders as they
// were, nothing left of the staging.
TEST(EntryOrder, RepackKeepsEveryEntryAndLeavesNothingBehind) {
    TempDir dir;
    const std::string folder = dir / "stick";
    WriteFile(folder + "/b.mp3", "b");
    WriteFile(folder + "/a.mp3", "a");
    WriteFile(folder + "/mine.txt", "the user's");
    WriteFile(folder + "/Sub Folder/inner.mp3", "inner");
    WriteFile(folder + "/.trackferry-" + std::to_string(::getppid()) + "-3.part", "another run's, still running");
    const platform::TFd fd = platform::OpenFolder(folder);
    int steps = 0;
    const TRepackResult r = RepackFolder(fd.get(), {"b.mp3", "gone.mp3", "a.mp3"}, [&] { ++steps; });
    EXPECT_TRUE(r.Done) << r.Problem;
    EXPECT_TRUE(r.Stranded.empty());
    EXPECT_EQ(Names(folder), (std::vector<std::string>{".trackferry-" + std::to_string(::getppid()) + "-3.part",
                                                       "Sub Folder", "a.mp3", "b.mp3", "mine.txt"}));
    EXPECT_EQ(ReadFile(folder + "/Sub Folder/inner.mp3"), "inner");
    EXPECT_EQ(ReadFile(folder + "/a.mp3"), "a");
    EXPECT_EQ(steps, 2 * 4 + 1);  // four out and back, the staging folder once
}

// What a killed re-pack left aside goes back, a name taken meanwhile
// excepted: that one stays aside rather than replace anything.
TEST(EntryOrder, RestoreBringsBackWhatAKilledRepackLeftAside) {
    TempDir dir;
    const std::string folder = dir / "stick";
    const std::string dead = std::to_string(DeadPid());
    const std::string live = std::to_string(::getppid());
    WriteFile(folder + "/.tf-" + dead + "-s/.tf-" + dead + "-o/one.mp3", "one");
    WriteFile(folder + "/.tf-" + dead + "-s/.tf-" + dead + "-o/taken.mp3", "ours");
    fs::create_directories(folder + "/.tf-" + dead + "-s/.tf-" + dead + "-o/Album");
    WriteFile(folder + "/.tf-" + dead + "-o/two.mp3", "two");
    WriteFile(folder + "/.tf-" + dead + "-p", "");
    WriteFile(folder + "/.tf-" + live + "-o/busy.mp3", "a running re-pack's");
    WriteFile(folder + "/taken.mp3", "theirs");

    EXPECT_EQ(RemoveLeftovers(folder), 0);  // restores first; no dot-file of a copy to remove
    std::vector<std::string> expected = {".tf-" + dead + "-s", ".tf-" + live + "-o", "Album",
                                         "one.mp3",            "taken.mp3",          "two.mp3"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(folder), expected);
    EXPECT_EQ(ReadFile(folder + "/taken.mp3"), "theirs");
    EXPECT_EQ(ReadFile(folder + "/.tf-" + dead + "-s/.tf-" + dead + "-o/taken.mp3"), "ours");
    EXPECT_EQ(ReadFile(folder + "/two.mp3"), "two");
}

// Where the volume says where each entry lies, only the entries from the
// first one out of place on go out and back, each free run among those that
// stay filled meanwhile; a folder that reads out of order afterwards gets the
// whole re-pack; one in order is left alone.
TEST(EntryOrder, WithTheVolumesLayoutOnlyWhatIsOutOfPlaceMoves) {
    using TSlots = std::vector<std::pair<std::string, std::uint32_t>>;  // name, first entry; 3 entries each
    const auto layout = [](const TSlots& lying) {
        TFolderSlots slots;
        std::uint32_t end = 0;
        for (const auto& [name, slot] : lying) {
            if (slot > end) slots.Free.push_back({end, slot - end});
            slots.Entries.push_back({name, slot, 3, slot - end});
            end = slot + 3;
        }
        return slots;
    };
    const std::vector<std::string> ordered = {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"};
    const TSlots inOrder = {{"a.mp3", 0}, {"mine.txt", 3}, {"b.mp3", 6}, {"c.mp3", 9}, {"d.mp3", 12}, {"e.mp3", 15}};
    const struct {
        const char* what;
        TSlots before;
        TSlots after;  // what the volume says once the moves are done
        int moved;
        int plugs;
    } cases[] = {
        {"in order, the user's file among the songs", inOrder, inOrder, 0, 0},
        {"d ahead of c", {{"a.mp3", 0}, {"mine.txt", 3}, {"b.mp3", 6}, {"d.mp3", 9}, {"c.mp3", 12}, {"e.mp3", 15}},
         inOrder, 3, 0},
        {"a gap among those that stay",
         {{"a.mp3", 0}, {"mine.txt", 6}, {"b.mp3", 9}, {"d.mp3", 12}, {"c.mp3", 15}, {"e.mp3", 18}}, inOrder, 3, 1},
        {"still out of order after: all of it", {{"b.mp3", 0}, {"a.mp3", 3}, {"mine.txt", 6}, {"c.mp3", 9}, {"d.mp3", 12}, {"e.mp3", 15}},
         {{"a.mp3", 0}, {"b.mp3", 3}, {"e.mp3", 6}, {"c.mp3", 9}, {"d.mp3", 12}, {"mine.txt", 15}}, 6 + 6, 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string folder = dir / "stick";
        for (const auto& [name, slot] : c.before) WriteFile(folder + "/" + name, name);
        const platform::TFd fd = platform::OpenFolder(folder);
        int reads = 0;
        const TSlotReader reader = [&](TFolderSlots& out) {
            out = layout(reads++ == 0 ? c.before : c.after);
            return true;
        };
        int plugsSeen = 0;
        const std::string plug = ".tf-" + std::to_string(::getpid()) + "-p";
        const TRepackResult r = RepackFolder(fd.get(), ordered, [&] {
            int plugs = 0;
            for (const std::string& name : Names(folder))
                if (name.starts_with(plug) && name.size() > plug.size()) ++plugs;  // a tagged placeholder
            plugsSeen = std::max(plugsSeen, plugs);
        }, reader);
        EXPECT_TRUE(r.Done) << c.what << ": " << r.Problem;
        EXPECT_EQ(r.Moved, c.moved) << c.what;
        EXPECT_EQ(plugsSeen, c.plugs) << c.what;
        EXPECT_EQ(Names(folder), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3", "mine.txt"}))
            << c.what << ": every entry back, no staging nor placeholder left";
    }
}
