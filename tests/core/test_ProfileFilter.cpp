// What a load takes follows the profile: a profile that converts reads
// every format FFmpeg decodes well, unless the user set a filter of his own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ListFixture.h"
#include "TestSupport.h"
#include "core/model/uAudioFiles.h"
#include "core/platform/Platform.h"
#include "core/settings/uSettings.h"

namespace fs = std::filesystem;

namespace {
const char* kPassedFlac = "2 .flac file(s) passed over: .flac is not among the accepted extensions.";
const char* kPassedOpus = "1 .opus file(s) passed over: .opus is not among the accepted extensions.";

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
}  // namespace

TEST(ProfileFilter, ListInForceTable) {
    testsupport::TempDir dir;
    struct Case {
        const char* filter;  // nullptr: no ini at all
        bool converts;
        bool users;
        bool flac, aiff, mp3, txt, passedOverFlac;
    } cases[] = {
        {nullptr, false, false, false, false, true, false, false},
        {nullptr, true, false, true, true, true, false, false},
        // The default written at start is no choice of the user's, in any spelling.
        {".mp3;.wma;.wav;.ogg", true, false, true, true, true, false, false},
        {" .OGG, .wav;.Mp3;.wma ", true, false, true, true, true, false, false},
        // A filter of the user's holds with every profile.
        {".mp3;.wv", true, true, false, false, true, false, true},
        {".mp3;.flac", false, true, true, false, true, false, false},
        {".txt", true, true, false, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter ? c.filter : "no ini");
        const std::string ini = dir / "Trackferry.ini";
        fs::remove(ini);
        if (c.filter) testsupport::WriteFile(ini, std::string("[Trackferry]\nFilter_Files=") + c.filter + "\n");
        TSettings settings(ini);
        settings.SetProfileConverts(c.converts);
        EXPECT_EQ(settings.IsAccepted(".flac"), c.flac);
        EXPECT_EQ(settings.IsAccepted(".aiff"), c.aiff);
        EXPECT_EQ(settings.IsAccepted(".mp3"), c.mp3);
        EXPECT_EQ(settings.IsAccepted(".txt"), c.txt);
        EXPECT_EQ(settings.IsPassedOver(".flac"), c.passedOverFlac);
        EXPECT_FALSE(settings.IsPassedOver(".jpg")) << "no audio a profile reads";
        EXPECT_EQ(settings.IsUserFilter(), c.users);
        if (!c.converts && !c.filter) {
            EXPECT_EQ(settings.GetExtensionList(), " .mp3 .ogg .wav .wma");
            EXPECT_EQ(settings.FilterTextInForce(false), ".mp3;.wma;.wav;.ogg");
        }
    }
}

TEST(ProfileFilter, ConvertingListHoldsWhatItMustAndUntilToldFollowsTheProfileName) {
    testsupport::TempDir dir;
    TSettings settings(dir / "Trackferry.ini", false);
    settings.SetProfile("car");
    for (const char* ext : {".flac", ".opus", ".ogg", ".oga", ".m4a", ".mp4", ".aac", ".wav", ".aif", ".aiff", ".wv",
                            ".ape", ".mpc", ".wma", ".mp3", ".mp2"})
        EXPECT_TRUE(settings.IsAccepted(ext)) << ext;
    EXPECT_NE(settings.GetExtensionList().find(" .flac"), std::string::npos);
    settings.SetProfileConverts(false);  // the run chose "copy" after all
    EXPECT_FALSE(settings.IsAccepted(".flac"));
}

class ProfileFilterLoad : public testsupport::ListTest {
protected:
    void SetUp() override {
        ListTest::SetUp();
        for (const char* name : {"a.mp3", "b.flac", "sub/c.flac", "sub/d.opus", "cover.jpg", "e.ogg"}) {
            const fs::path path = fs::path(dir / "music") / name;
            fs::create_directories(path.parent_path());
            testsupport::WriteFile(path.string(), "x");
        }
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const TAudioFile& f : list.GetFiles()) out.push_back(fs::path(f.FilePath).filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(ProfileFilterLoad, UsersFilterHoldsAndEachExtensionPassedOverIsSaidOnce) {
    settings.SetUserFilterText(".mp3;.ogg");
    settings.SetProfileConverts(true);
    list.LoadDirectory(dir / "music");
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.mp3", "e.ogg"}));
    const auto lines = Messages();
    EXPECT_TRUE(Has(lines, kPassedFlac)) << testing::PrintToString(lines);
    EXPECT_TRUE(Has(lines, kPassedOpus));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("passed over") != std::string::npos; }),
              2);

    // A playlist's entries, and a file on its own, are counted the same way.
    testsupport::WriteFile(dir / "list.m3u", "music/b.flac\nmusic/sub/c.flac\nmusic/a.mp3\nmusic/cover.jpg\n");
    log = TLog();
    list.LoadPlaylist(dir / "list.m3u");
    EXPECT_TRUE(Has(Messages(), kPassedFlac)) << testing::PrintToString(Messages());
    log = TLog();
    list.LoadFile(dir / "music/sub/d.opus");
    EXPECT_TRUE(Has(Messages(), kPassedOpus));
}

TEST_F(ProfileFilterLoad, CopyProfileSaysNothingOfWhatItPassesOver) {
    settings.SetProfileConverts(false);
    list.LoadDirectory(dir / "music");
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.mp3", "e.ogg"}));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Looking for .mp3 .ogg .wav .wma files.",
                                                    "Directory " + (dir / "music/") + " loaded."}));
}

TEST_F(ProfileFilterLoad, AnotherProfileAppliesToTheLoadedListWithoutDuplicates) {
    settings.SetProfileConverts(false);
    testsupport::WriteFile(dir / "one.m3u", "music/a.mp3\nmusic/b.flac\nmusic/sub/d.opus\nmusic/e.ogg\n");
    testsupport::WriteFile(dir / "two.m3u", "music/sub/c.flac\nmusic/a.mp3\nmusic/a.mp3\n");
    list.LoadPlaylist(dir / "one.m3u");
    list.LoadPlaylist("two.m3u");  // named from the current folder, which then changes
    ASSERT_EQ(list.Count(), 4);    // a, e from the first; a twice from the second
    list.SetChecked(0, false);
    const std::int32_t firstId = list.At(0).EntryId;
    EXPECT_FALSE(list.ApplyFilter()) << "nothing changed";

    settings.SetProfileConverts(true);
    platform::SetCurrentDir("/");
    ASSERT_TRUE(list.ApplyFilter());
    std::vector<std::string> paths = list.GetFilePaths();
    for (std::string& p : paths) p = p.substr(dir.path().size() + 1);
    // In the sources' order, each row as often as its source names it.
    EXPECT_EQ(paths, (std::vector<std::string>{"music/a.mp3", "music/b.flac", "music/sub/d.opus", "music/e.ogg",
                                               "music/sub/c.flac", "music/a.mp3", "music/a.mp3"}))
        << testing::PrintToString(paths);
    EXPECT_FALSE(list.At(0).Checked) << "the user's check is kept";
    EXPECT_EQ(list.At(0).EntryId, firstId);
    EXPECT_EQ(list.GetTotalSize(), 7);
    EXPECT_EQ(list.GetLocations().size(), 2u);

    settings.SetProfileConverts(false);
    ASSERT_TRUE(list.ApplyFilter());
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.At(0).EntryId, firstId);
    EXPECT_EQ(list.GetTotalSize(), 4);
}

// Rows a new filter lets in from a folder belong to that folder's load, as
// if it had been loaded so, so a play order in the sources' order takes
// them in among its songs; a folder that gave none before is a load too.
TEST_F(ProfileFilterLoad, RowsThatJoinFromAFolderBelongToItsLoad) {
    for (const char* name : {"x.flac", "y.flac"}) testsupport::WriteFile(dir / ("lossless/" + std::string(name)), "x");
    settings.SetProfileConverts(false);
    list.LoadDirectory(dir / "music");
    list.LoadDirectory(dir / "lossless");
    list.AddFile(dir / "music/a.mp3");  // on its own: no folder's
    ASSERT_EQ(list.Count(), 3);
    const std::int32_t music = list.FolderLoadOf(list.At(0).EntryId);
    ASSERT_GE(music, 0);
    ASSERT_LT(list.FolderLoadOf(list.At(2).EntryId), 0);

    settings.SetProfileConverts(true);
    ASSERT_TRUE(list.ApplyFilter());
    std::map<std::string, std::vector<std::int32_t>> loads;  // folder → its rows' loads
    for (const TAudioFile& f : list.GetFiles()) {
        const std::string folder = f.FilePath.find("/lossless/") != std::string::npos ? "lossless" : "music";
        loads[folder].push_back(list.FolderLoadOf(f.EntryId));
    }
    ASSERT_EQ(loads["music"].size(), 6u);  // five from the folder, and the lone a.mp3
    EXPECT_EQ(std::count(loads["music"].begin(), loads["music"].end(), music), 5);
    EXPECT_EQ(std::count(loads["music"].begin(), loads["music"].end(), -1), 1);
    ASSERT_EQ(loads["lossless"].size(), 2u);
    EXPECT_GE(loads["lossless"][0], 0);
    EXPECT_NE(loads["lossless"][0], music);
    EXPECT_EQ(loads["lossless"][0], loads["lossless"][1]);
}
