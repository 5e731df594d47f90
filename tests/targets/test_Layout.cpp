// A stick laid out for a car stereo, on a real exFAT image: numbered folders
// within the profile's limits, every folder in the record's order after a
// fill and two refreshes, and --check, which finds nothing there and finds
// each fault on a stick made wrong by hand. Directory order is read after
// unmounting and mounting again (a live exfat-fuse mount lists its cache).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "FileSystemImage.h"
#include "LogSupport.h"
#include "ProgramRun.h"
#include "TestSupport.h"
#include "core/copy/uCopyEngine.h"
#include "core/copy/uTargetRecord.h"
#include "core/log/uLog.h"
#include "core/platform/Platform.h"
#include "core/run/uCheck.h"
#include "core/run/uCoreObjects.h"
#include "core/run/uFillRun.h"

namespace fs = std::filesystem;
using testsupport::FileSystemImage;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

constexpr int kSongsPerFolder = 25;
constexpr int kFoldersPerLevel = 4;
constexpr int kDepth = 3;

TProfile StickProfile() {
    TProfile profile;
    profile.Name = "stick";
    profile.Layout.Folders = TFolderScheme::Numbered;
    profile.Layout.SongsPerFolder = kSongsPerFolder;
    profile.Layout.FoldersPerLevel = kFoldersPerLevel;
    profile.Layout.MaxDepth = kDepth;
    return profile;
}

// Names of mixed lengths: from one name slot on the volume to several.
std::vector<std::string> SongNames(int count) {
    static const char* const words[] = {"City", "Echo", "Nightfall", "Über", "a", "Long Way Home",
                                        "Rain", "x",    "Ünïcödé",   "Fire", "Paper Planes and Other Things"};
    std::mt19937 gen(11);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string name = std::to_string(i);
        for (auto w = gen() % 6; w > 0; --w) name += std::string(" ") + words[gen() % std::size(words)];
        names.push_back(name + ".mp3");
    }
    return names;
}

struct TFolderLook {
    int Files = 0;
    int Folders = 0;
    int Depth = 0;
    std::vector<std::string> Listed;  // readdir order
};

// Every folder below `root` (hidden ones passed by), by its path relative to it.
void Look(const fs::path& root, const std::string& rel, int depth, std::map<std::string, TFolderLook>& out) {
    TFolderLook& look = out[rel];
    look.Depth = depth;
    for (const auto& e : fs::directory_iterator(rel.empty() ? root : root / rel)) {
        const std::string name = e.path().filename().string();
        look.Listed.push_back(name);
        if (name.starts_with('.')) continue;
        if (e.is_directory()) {
            ++look.Folders;
            Look(root, rel.empty() ? name : rel + "/" + name, depth + 1, out);
        } else if (name != kRecordFileName) {
            ++look.Files;
        }
    }
}

class ExfatLayout : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = FileSystemImage::Missing(FileSystemImage::Kind::Exfat);
        if (!missing.empty()) GTEST_SKIP() << "no exFAT image: " << missing;
        // 600 songs of 30 to 40 kB; the stick holds about a third of them.
        stick = std::make_unique<FileSystemImage>(FileSystemImage::Kind::Exfat, 10 << 20, 4096);
        ASSERT_TRUE(stick->Ready()) << stick->Error();
        platform::SetDataDirOverride(data.path());
        names = SongNames(600);
        for (size_t i = 0; i < names.size(); ++i)
            WriteFile(music / names[i], std::string(30000 + (i * 7919) % 10000, static_cast<char>('a' + i % 26)));
    }
    void TearDown() override { platform::SetDataDirOverride(""); }

    // `trackferry --refresh MUSIC STICK` with the profile's layout.
    int Refresh() {
        TCoreObjects core(true);
        IFillObserver observer;
        TFillOptions options;
        options.Refresh = true;
        options.Layout = StickProfile().Layout;
        TFillRun run(core, observer, options);
        run.Run(music.path(), stick->Mount());
        messages = testsupport::MessageTexts(core.Log);
        return run.ExitStatus();
    }

    std::vector<std::string> Check(const TProfile& profile, int& status) {
        std::vector<std::string> lines;
        status = CheckTarget(stick->Mount(), profile, [&](const std::string& line) { lines.push_back(line); });
        return lines;
    }

    // What every fill must leave, read from the disk itself.
    void ExpectLaidOut(const char* when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(stick->Remount()) << stick->Error();
        const TRecord record = TTargetRecord(stick->Mount()).Read();
        ASSERT_TRUE(record.IsFound());
        std::map<std::string, TFolderLook> folders;
        Look(stick->Mount(), "", 0, folders);

        int depth = 0;
        std::set<std::string> songsOnStick;
        for (const auto& [rel, look] : folders) {
            EXPECT_LE(look.Files, kSongsPerFolder) << rel;
            EXPECT_LE(look.Folders, kFoldersPerLevel) << rel;
            depth = std::max(depth, look.Depth);
            for (const auto& name : look.Listed)
                if (name.ends_with(".mp3") && name != "mine.mp3") songsOnStick.insert(rel.empty() ? name : rel + "/" + name);
        }
        EXPECT_LE(depth, kDepth);
        EXPECT_EQ(depth, 2) << "about 200 songs in folders of 25, four to a level";

        std::set<std::string> recorded;
        // Each folder's entries as the record first reaches them.
        std::map<std::string, std::vector<std::string>> wanted;
        std::map<std::string, std::set<std::string>> seen;
        for (const auto& entry : record.Entries) {
            recorded.insert(entry.Name);
            std::string folder;
            for (size_t start = 0;;) {
                const size_t slash = entry.Name.find('/', start);
                const std::string part = entry.Name.substr(start, slash == std::string::npos ? slash : slash - start);
                if (seen[folder].insert(part).second) wanted[folder].push_back(part);
                if (slash == std::string::npos) break;
                folder = entry.Name.substr(0, slash);
                start = slash + 1;
            }
        }
        EXPECT_EQ(recorded, songsOnStick) << "the record names every song on the stick";
        EXPECT_GT(recorded.size(), 150u);
        EXPECT_LT(recorded.size(), 250u);
        for (const auto& [folder, order] : wanted) {
            std::vector<std::string> listed;
            for (const auto& name : folders[folder].Listed)
                if (seen[folder].count(name) != 0) listed.push_back(name);
            EXPECT_EQ(listed, order) << "directory order of '" << folder << "'";
        }

        int status = -1;
        const auto lines = Check(StickProfile(), status);
        EXPECT_EQ(status, kCheckAllWell) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines.size(), 1u);
    }

    std::unique_ptr<FileSystemImage> stick;
    TempDir data;
    TempDir music;
    testsupport::CwdGuard cwd;
    std::vector<std::string> names;
    std::vector<std::string> messages;
};

}  // namespace

// A fill, then two refreshes with a user's file added between them.
TEST_F(ExfatLayout, FillAndTwoRefreshesKeepFoldersOrderAndRecord) {
    ASSERT_EQ(Refresh(), 0) << ::testing::PrintToString(messages);
    ExpectLaidOut("after the fill");

    ASSERT_EQ(Refresh(), 0) << ::testing::PrintToString(messages);
    ExpectLaidOut("after the first refresh");
    WriteFile(*stick / "mine.mp3", "the user's own");
    WriteFile(*stick / "01/notes.txt", "the user's, in a folder the program made");
    // A song the user deleted by hand, and another system's hidden file in
    // its place: the folder stays, with gaps before and after that file.
    {
        std::vector<std::string> inLeaf;
        for (const auto& e : fs::directory_iterator(*stick / "01/01")) inLeaf.push_back(e.path().filename().string());
        ASSERT_GT(inLeaf.size(), 6u);
        fs::remove(*stick / ("01/01/" + inLeaf[5]));
        WriteFile(*stick / "01/01/.DS_Store", "another system's");
    }

    ASSERT_EQ(Refresh(), 0) << ::testing::PrintToString(messages);
    ExpectLaidOut("after the second refresh");

    // A library of little more than what is on the stick: the next refresh
    // keeps most songs where they are and puts a few new ones in the room
    // the removals leave, folder by folder.
    std::set<std::string> onStick;
    for (const auto& entry : TTargetRecord(stick->Mount()).Read().Entries)
        onStick.insert(fs::path(entry.Name).filename().string());
    int newLeft = 30;
    for (const auto& name : names)
        if (onStick.count(name) == 0 && newLeft-- <= 0) fs::remove(music / name);
    ASSERT_EQ(Refresh(), 0) << ::testing::PrintToString(messages);
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.find(" File(s) already located at the target") != std::string::npos &&
               m.find(" 0 File(s) already located") == std::string::npos;
    })) << "songs stay: " << ::testing::PrintToString(messages);
    ExpectLaidOut("after a refresh that keeps most songs");
    EXPECT_EQ(testsupport::ReadFile(*stick / "mine.mp3"), "the user's own");
    EXPECT_EQ(testsupport::ReadFile(*stick / "01/notes.txt"), "the user's, in a folder the program made");
    EXPECT_EQ(testsupport::ReadFile(*stick / "01/01/.DS_Store"), "another system's");

    // The program says the same: nothing for the copy profile either.
    EXPECT_EQ(testsupport::RunProgram({"--check", stick->Mount()}).Status, 0);
}

// Made wrong on purpose: a folder re-ordered by hand, a recorded file gone,
// a folder over the limit. Each is one line, and the status is 1; a target
// that cannot be read gives 2.
TEST_F(ExfatLayout, CheckFindsAStickMadeWrongByHand) {
    ASSERT_EQ(Refresh(), 0) << ::testing::PrintToString(messages);
    ASSERT_TRUE(stick->Remount()) << stick->Error();
    const std::string root = stick->Mount() + "/";
    const fs::path leaf = *stick / "01/02";
    std::vector<std::string> inLeaf;
    for (const auto& e : fs::directory_iterator(leaf)) inLeaf.push_back(e.path().filename().string());
    ASSERT_EQ(inLeaf.size(), static_cast<size_t>(kSongsPerFolder));
    // Out and back in backwards: the folder now plays from its end.
    for (const auto& name : inLeaf) fs::rename(leaf / name, *stick / ("moved " + name));
    for (auto it = inLeaf.rbegin(); it != inLeaf.rend(); ++it) fs::rename(*stick / ("moved " + *it), leaf / *it);
    fs::remove(*stick / "01/01" / fs::directory_iterator(*stick / "01/01")->path().filename());
    const std::string missing = [&] {
        for (const auto& e : TTargetRecord(stick->Mount()).Read().Entries)
            if (!fs::exists(*stick / e.Name)) return e.Name;
        return std::string();
    }();
    ASSERT_FALSE(missing.empty());
    WriteFile(*stick / "01/03/extra 1.mp3", "one over");
    ASSERT_TRUE(stick->Remount()) << stick->Error();

    int status = -1;
    const auto lines = Check(StickProfile(), status);
    EXPECT_EQ(status, kCheckFound);
    const auto has = [&](const std::string& start) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
    };
    EXPECT_TRUE(has("Directory order of " + root + "01/02 differs from the record's: ")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has("Recorded file missing: " + root + missing));
    EXPECT_TRUE(has("Folder " + root + "01/03 holds 26 files, more than 25."));
    EXPECT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);

    EXPECT_EQ(testsupport::RunProgram({"--check", stick->Mount()}).Status, 1);
    EXPECT_EQ(testsupport::RunProgram({"--check", stick->Mount() + "/no such folder"}).Status, 2);
}

// Every folder a fill makes takes a cluster of its own: a stick with large
// clusters, filled as full as it goes with songs two to a folder, takes all
// it was given without running out of room.
TEST(ExfatFolders, AFillIntoManyFoldersFitsItsStick) {
    const std::string missing = FileSystemImage::Missing(FileSystemImage::Kind::Exfat);
    if (!missing.empty()) GTEST_SKIP() << "no exFAT image: " << missing;
    FileSystemImage stick(FileSystemImage::Kind::Exfat, 16 << 20, 128 << 10);
    ASSERT_TRUE(stick.Ready()) << stick.Error();
    TempDir data;
    TempDir music;
    testsupport::CwdGuard cwd;
    platform::SetDataDirOverride(data.path());
    for (int i = 0; i < 150; ++i) WriteFile(music / ("song " + std::to_string(i) + ".mp3"), std::string(60000, 'x'));

    TCoreObjects core(true);
    IFillObserver observer;
    TFillOptions options;
    options.Layout.Folders = TFolderScheme::Numbered;
    options.Layout.SongsPerFolder = 2;
    TFillRun run(core, observer, options);
    run.Run(music.path(), stick.Mount());
    const auto messages = testsupport::MessageTexts(core.Log);
    platform::SetDataDirOverride("");
    EXPECT_EQ(run.ExitStatus(), 0) << ::testing::PrintToString(messages);
    const int checked = core.AudioFiles.CheckedCount();
    EXPECT_GT(checked, 55) << "a fill that leaves room unused";
    int copied = 0;
    for (const auto& e : fs::recursive_directory_iterator(stick.Mount()))
        if (e.is_regular_file()) ++copied;
    EXPECT_EQ(copied, checked);
}

// Inside a song folder: songs deleted by hand leave holes, the user puts a
// file of their own there, and the next fill's song goes into that folder.
// Read from the disk, the folder plays the songs in the record's order, the
// user's file where it lies before the first song out of place; the new song
// does not land in a hole among the old.
TEST(ExfatFolders, ASongFolderKeepsTheRecordsOrderAroundTheUsersFile) {
    const std::string missing = FileSystemImage::Missing(FileSystemImage::Kind::Exfat);
    if (!missing.empty()) GTEST_SKIP() << "no exFAT image: " << missing;
    FileSystemImage stick(FileSystemImage::Kind::Exfat, 8 << 20, 4096);
    ASSERT_TRUE(stick.Ready()) << stick.Error();
    TempDir music;
    std::vector<std::string> sources;
    for (const char* name : {"Alpha Song", "Bravo", "Charlie Tune", "Delta", "Echo Echo", "Foxtrot", "Golf Hits",
                             "Hotel"}) {
        sources.push_back(music / (std::string(name) + ".mp3"));
        WriteFile(sources.back(), name);
    }
    const auto copy = [&](const std::vector<std::string>& list) {
        TLog log;
        ICopyObserver observer;
        TCopyEngine engine(TReport(log, true), observer);
        engine.Options().WriteRecord = true;
        TLayout layout;
        layout.Folders = TFolderScheme::Numbered;
        layout.SongsPerFolder = 4;
        layout.BackslashPaths = true;  // read back as '/' by the second copy
        engine.Options().Layout = layout;
        return engine.Run(list, stick.Mount(), 0);
    };
    ASSERT_EQ(copy({sources.begin(), sources.begin() + 7}).Copied, 7);
    ASSERT_TRUE(stick.Remount()) << stick.Error();
    fs::remove(stick / "01/Bravo.mp3");
    fs::remove(stick / "01/Charlie Tune.mp3");
    WriteFile(stick / "01/mine.txt", "the user's own");
    ASSERT_TRUE(stick.Remount()) << stick.Error();

    std::vector<std::string> list = {sources[0], sources[3], sources[4], sources[5], sources[6], sources[7]};
    const TCopyResult second = copy(list);
    EXPECT_EQ(second.Copied, 1);
    EXPECT_EQ(second.AlreadyLocated, 5);
    ASSERT_TRUE(stick.Remount()) << stick.Error();
    std::vector<std::string> inRecord;
    for (const auto& entry : TTargetRecord(stick.Mount()).Read().Entries)
        if (entry.Name.starts_with("01/")) inRecord.push_back(entry.Name.substr(3));
    EXPECT_EQ(inRecord, (std::vector<std::string>{"Alpha Song.mp3", "Delta.mp3", "Hotel.mp3"}));
    EXPECT_NE(testsupport::ReadFile(stick / kRecordFileName).find("\r\n01\\Hotel.mp3\r\n"), std::string::npos);
    std::vector<std::string> listed;
    for (const auto& e : fs::directory_iterator(stick / "01")) listed.push_back(e.path().filename().string());
    EXPECT_EQ(listed, (std::vector<std::string>{"Alpha Song.mp3", "mine.txt", "Delta.mp3", "Hotel.mp3"}));
}
