#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log/Errors.h"
#include "ListFixture.h"
#include "core/platform/Platform.h"
#include "TestSupport.h"
#include "core/model/uAudioFiles.h"
#include "core/log/uLog.h"
#include "core/settings/uSettings.h"

namespace fs = std::filesystem;

namespace {
class SavePlaylistTest : public testsupport::ListTest {
protected:
    // Goes by the Found flag kept in the entry, without asking the disk again, and keeps list
    // order, so the result can be compared item by item with a reloaded playlist.
    std::vector<std::string> FoundPaths(const TAudioFiles& from) const {
        std::vector<std::string> out;
        for (const auto& f : from.GetFiles())
            if (f.Found) out.push_back(f.FilePath);
        return out;
    }
};
}  // namespace

// Nothing read, no length known: -1, as other players write it.
TEST_F(SavePlaylistTest, WritesFoundEntriesWithTheirTitlesAndNoKnownLength) {
    const std::string a = Make("M/a.mp3");
    const std::string c = Make("M/Song, Part 2.mp3");
    list.AddFile(a);
    list.AddFile(dir / "M/b.mp3");  // not found: left out, its number not reused
    list.AddFile(c);
    list.SetChecked(2, false);  // checking plays no part
    const std::string out = dir / "out.m3u";
    list.SavePlaylist(out);
    EXPECT_EQ(testsupport::ReadFile(out),
              "#EXTM3U\r\n#EXTINF:-1,a\r\n" + a + "\r\n#EXTINF:-1,Song, Part 2\r\n" + c + "\r\n");
    EXPECT_EQ(Messages().back(), "Playlist " + out + " saved.");
    EXPECT_EQ(list.Count(), 3);
}

// The title is the name without its extension, however long; the length is
// the one known for the file, in whole seconds.
TEST_F(SavePlaylistTest, TitlesLoseTheirWholeExtensionAndKnownLengthsAreWritten) {
    settings.SetProfileConverts(true);
    const std::pair<const char*, const char*> cases[] = {
        {"01 Intro.flac", "01 Intro"}, {"02 b.opus", "02 b"}, {"03 c.wv", "03 c"},
        {"04 d.e.mp3", "04 d.e"},      {"05 f.aiff", "05 f"},
    };
    std::string expected = "#EXTM3U\r\n";
    for (const auto& [name, title] : cases) {
        list.AddFile(Make(name));
        const std::int64_t seconds = list.Count() == 1 ? -1 : 60 * list.Count() + 1;
        expected += "#EXTINF:" + std::to_string(seconds) + "," + title + "\r\n" + (dir / name) + "\r\n";
    }
    list.SetLengths([](const TAudioFile& f) -> std::int64_t { return f.EntryId == 0 ? -1 : 60 * (f.EntryId + 1) + 1; });
    list.SavePlaylist(dir / "out.m3u");
    EXPECT_EQ(testsupport::ReadFile(dir / "out.m3u"), expected);
}

TEST_F(SavePlaylistTest, EmptyOrAllMissingListWritesTheHeaderOnly) {
    list.SavePlaylist(dir / "empty.m3u");
    EXPECT_EQ(testsupport::ReadFile(dir / "empty.m3u"), "#EXTM3U\r\n");
    list.AddFile(dir / "missing.mp3");
    list.SavePlaylist(dir / "missing.m3u");
    EXPECT_EQ(testsupport::ReadFile(dir / "missing.m3u"), "#EXTM3U\r\n");
}

TEST_F(SavePlaylistTest, OnlyM3uIsWritten) {
    list.AddFile(Make("a.mp3"));
    list.SavePlaylist(dir / "Upper.M3U");
    EXPECT_TRUE(fs::exists(dir / "Upper.M3U"));  // the name keeps its letter case
    // The extension must be .m3u exactly and belong to the last path component: list.m3u8 is too
    // long, m3u has no dot, and in dir.m3u/list the folder carries it.
    for (const std::string name : {"list.pls", "list.wpl", "list", "list.m3u8", "m3u", "dir.m3u/list"}) {
        for (const bool unattended : {false, true}) {
            log = TLog();
            TAudioFiles& files = unattended ? quiet : list;
            if (unattended)
                EXPECT_NO_THROW(files.SavePlaylist(dir / name));
            else
                EXPECT_THROW(files.SavePlaylist(dir / name), TError);
            EXPECT_EQ(Messages(), std::vector<std::string>{"Error: Playlist format not supported."});
            EXPECT_FALSE(fs::exists(dir / name)) << name;
        }
    }
}

TEST_F(SavePlaylistTest, SavedListLoadsBackAsItsFoundEntriesInOrder) {
    // Names that could upset a line-based reader: a comma as in the #EXTINF line, a # as in
    // comment lines, and UTF-8 bytes beyond ASCII.
    for (const char* name : {"z.mp3", "sub/b.ogg", "a, with comma.wav", "caf\xC3\xA9.mp3", "x#ext.mp3"})
        list.AddFile(Make(name, 7));
    list.AddFile(dir / "gone.mp3");
    list.AddFile(Make("m.wma", 1));
    list.SortOnFileName();
    list.SetChecked(0, false);
    const std::string out = dir / "round.m3u";
    list.SavePlaylist(out);

    TAudioFiles back(log, settings);
    back.LoadPlaylist(out);
    EXPECT_EQ(back.GetFilePaths(), FoundPaths(list));
    // Entry 0 was unchecked before saving, yet all entries come back checked, as the playlist
    // carries no check marks.
    EXPECT_EQ(back.CheckedCount(), back.Count());
    EXPECT_EQ(back.GetTotalSize(), list.GetTotalSize());
}

TEST_F(SavePlaylistTest, ReplacesAnExistingFileWhole) {
    const std::string out = dir / "out.m3u";
    testsupport::WriteFile(out, std::string(10000, 'x'));
    ::chmod(out.c_str(), 0640);
    list.AddFile(Make("a.mp3"));
    list.SavePlaylist(out);
    EXPECT_EQ(testsupport::ReadFile(out), "#EXTM3U\r\n#EXTINF:-1,a\r\n" + (dir / "a.mp3") + "\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A link named as the playlist is written through, not replaced.
    const std::string link = dir / "link.m3u";
    fs::create_symlink(out, link);
    list.AddFile(dir / "a.mp3");
    list.SavePlaylist(link);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(testsupport::ReadFile(out).size(), 9 + 2 * (14 + (dir / "a.mp3").size() + 2));
}

TEST_F(SavePlaylistTest, WriteFailureNamesThePathAndLeavesNothingBehind) {
    quiet.AddFile(Make("a.mp3"));
    fs::create_directory(dir / "taken.m3u");
    fs::create_directory(dir / "ro");
    const std::string old = dir / "ro/old.m3u";
    testsupport::WriteFile(old, "old contents");
    ::chmod((dir / "ro").c_str(), 0555);
    std::vector<std::string> targets = {dir / "nofolder/list.m3u", dir / "taken.m3u"};
    if (::geteuid() != 0) targets.push_back(old);  // root writes anywhere
    for (const std::string& target : targets) {
        log = TLog();
        try {
            quiet.SavePlaylist(target);  // file-system errors leave whatever the flag says
            ADD_FAILURE() << "no error for " << target;
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.path1(), target);
        }
        EXPECT_TRUE(log.GetLines().empty());  // no "saved" line
    }
    EXPECT_EQ(testsupport::ReadFile(old), "old contents");
    EXPECT_EQ(testsupport::Names(dir / "ro"), std::vector<std::string>{"old.m3u"});
    // A stray temporary file or a newly made nofolder would show up in this full listing.
    EXPECT_EQ(testsupport::Names(dir.path()), (std::vector<std::string>{"Trackferry.ini", "a.mp3", "ro", "taken.m3u"}));
}

TEST_F(SavePlaylistTest, PathWithALineBreakIsLeftOutAndSaid) {
    const std::string odd = Make("two\nlines.mp3");
    const std::string a = Make("a.mp3");
    list.AddFile(odd);
    list.AddFile(a);
    list.SavePlaylist(dir / "out.m3u");
    EXPECT_EQ(testsupport::ReadFile(dir / "out.m3u"), "#EXTM3U\r\n#EXTINF:-1,a\r\n" + a + "\r\n");
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "Error: File " + (dir / "two\\x0Alines.mp3") +
                                  " left out of the playlist: its path holds a line break.",
                              "Playlist " + (dir / "out.m3u") + " saved."}));
}
