// A load looks at its files on several threads. Whatever their number, the
// list, its lines and their order are those of a load one file at a time;
// the load tells its progress and can be stopped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "ListFixture.h"
#include "TestSupport.h"
#include "Unprivileged.h"
#include "core/log/Errors.h"
#include "core/model/uAudioFiles.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"

namespace fs = std::filesystem;

namespace {

using TRow = std::tuple<std::string, bool, std::int64_t, bool>;  // path, found, size, checked

class LoadThreadsTest : public testsupport::ListTest {
protected:
    struct TResult {
        std::vector<TRow> Rows;
        std::vector<std::string> Lines;
        bool Loaded = false;
    };

    template <typename Load>
    TResult LoadWith(int threads, Load load) {
        log = TLog();
        list.Clear();
        list.SetLoadThreads(threads);
        load();
        TResult result;
        for (const auto& f : list.GetFiles()) result.Rows.emplace_back(f.FilePath, f.Found, f.FileSize, f.Checked);
        result.Lines = Messages();
        result.Loaded = list.IsLoaded();
        return result;
    }

    // A tree with what a real library holds, in numbers that share it out:
    // a folder larger than a task's share, folders in folders, a folder
    // named like audio, links that lead on, back up and nowhere, a FIFO,
    // hidden names and a deep chain.
    void MakeTree() {
        for (int i = 0; i < 300; ++i) Make("tree/flat/" + std::to_string(i) + (i % 7 == 0 ? ".txt" : ".mp3"), i);
        for (int a = 0; a < 12; ++a)
            for (int b = 0; b < 4; ++b)
                for (int i = 0; i < 5; ++i)
                    Make("tree/A" + std::to_string(a) + "/B" + std::to_string(b) + "/t" + std::to_string(i) + ".ogg",
                         a + b + i);
        Make("tree/album.mp3/inside.wav", 9);
        std::string deep = "tree/deep";
        for (int i = 0; i < 40; ++i) deep += "/d";
        Make(deep + "/bottom.wma", 4);
        Make("tree/.hidden/h.mp3");
        fs::create_directory_symlink("..", dir / "tree/A1/up");
        fs::create_directory_symlink(dir / "tree/A2", dir / "tree/A2again");
        fs::create_symlink(dir / "tree/flat/1.mp3", dir / "tree/link.mp3");
        fs::create_symlink(dir / "tree/nowhere", dir / "tree/dangling.mp3");
        ASSERT_EQ(::mkfifo((dir / "tree/pipe.mp3").c_str(), 0644), 0);
    }
};

// The walk one file at a time, as the standard library lists the folders:
// depth first, each folder in its listing order, a link back to a folder on
// the way down not entered again.
void ExpectedWalk(const fs::path& folder, std::vector<platform::TFileId> up, std::vector<std::string>& paths,
                  std::vector<std::string>& lines) {
    platform::TFileStat self;
    ASSERT_EQ(platform::StatPath(folder.string(), self), 0);
    up.push_back(self.Id);
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.') continue;
        const std::string path = folder.string() + "/" + name;
        const std::string ext = platform::LowerExtension(name);
        if (ext == ".mp3" || ext == ".ogg" || ext == ".wav" || ext == ".wma") {
            paths.push_back(path);
            std::error_code ec;
            // Missing (a dangling link) or there but no file (a FIFO, a folder).
            if (!fs::exists(path, ec))
                lines.push_back("Error: File does not exists " + path + ".");
            else if (!fs::is_regular_file(path, ec))
                lines.push_back("Error: File " + path + " cannot be read: it is not a regular file.");
        }
        platform::TFileStat st;
        std::error_code ec;
        if (fs::is_directory(path, ec) && platform::StatPath(path, st) == 0 &&
            std::find(up.begin(), up.end(), st.Id) == up.end())
            ExpectedWalk(path, up, paths, lines);
    }
}

}  // namespace

TEST_F(LoadThreadsTest, TreeLoadsInTheOrderOfAWalkOneFileAtATime) {
    MakeTree();
    std::vector<std::string> paths, errors;
    ExpectedWalk(dir / "tree", {}, paths, errors);
    ASSERT_GT(paths.size(), 500u);

    const TResult one = LoadWith(1, [&] { list.LoadDirectory(dir / "tree"); });
    std::vector<std::string> loaded;
    for (const auto& row : one.Rows) loaded.push_back(std::get<0>(row));
    EXPECT_EQ(loaded, paths);
    std::vector<std::string> expectedLines{"Looking for .mp3 .ogg .wav .wma files."};
    expectedLines.insert(expectedLines.end(), errors.begin(), errors.end());
    expectedLines.push_back("Directory " + (dir / "tree") + "/ loaded.");
    EXPECT_EQ(one.Lines, expectedLines);

    for (const int threads : {2, 3, 8, 32}) {
        SCOPED_TRACE(threads);
        const TResult many = LoadWith(threads, [&] { list.LoadDirectory(dir / "tree"); });
        EXPECT_EQ(many.Rows, one.Rows);
        EXPECT_EQ(many.Lines, one.Lines);
        EXPECT_TRUE(many.Loaded);
    }
    // However little the threads may find ahead of the list, the walk is
    // the same: the folders they leave are listed in their turn.
    for (const int ahead : {1, 40}) {
        SCOPED_TRACE(ahead);
        list.SetWalkAhead(ahead);
        const TResult bounded = LoadWith(8, [&] { list.LoadDirectory(dir / "tree"); });
        EXPECT_EQ(bounded.Rows, one.Rows);
        EXPECT_EQ(bounded.Lines, one.Lines);
    }
    list.SetWalkAhead(0);
}

TEST_F(LoadThreadsTest, PlaylistLoadsAsAddFileDoesEntryByEntry) {
    MakeTree();
    // Found, missing, relative, repeated, a folder, a FIFO, Windows' way.
    std::vector<std::string> entries;
    for (int i = 0; i < 700; ++i) {
        switch (i % 7) {
            case 0: entries.push_back(dir / ("tree/flat/" + std::to_string(i % 300) + ".mp3")); break;
            case 1: entries.push_back("tree/flat/" + std::to_string(i) + ".mp3"); break;
            case 2: entries.push_back("missing/" + std::to_string(i) + ".mp3"); break;
            case 3: entries.push_back("tree\\A3\\B1\\t" + std::to_string(i % 5) + ".ogg"); break;
            case 4: entries.push_back(dir / "tree/album.mp3"); break;
            case 5: entries.push_back("tree/pipe.mp3"); break;
            default: entries.push_back("notes-" + std::to_string(i) + ".txt"); break;
        }
    }
    std::string m3u = "#EXTM3U\r\n";
    for (const auto& e : entries) m3u += "#EXTINF:1,x\r\n" + e + "\r\n";
    testsupport::WriteFile(dir / "all.m3u", m3u);

    const TResult expected = LoadWith(1, [&] {
        log.Add("Looking for .mp3 .ogg .wav .wma files.");
        for (const auto& e : entries) list.AddFile(e);
        log.Add("Playlist " + (dir / "all.m3u") + " loaded.");
    });
    ASSERT_EQ(expected.Rows.size(), 600u);
    for (const int threads : {1, 2, 8, 32}) {
        SCOPED_TRACE(threads);
        const TResult got = LoadWith(threads, [&] { list.LoadPlaylist(dir / "all.m3u"); });
        EXPECT_EQ(got.Rows, expected.Rows);
        EXPECT_EQ(got.Lines, expected.Lines);
    }
}

TEST_F(LoadThreadsTest, ProgressCountsUpToTheEntriesAdded) {
    MakeTree();
    testsupport::WriteFile(dir / "list.m3u", dir / "tree/flat/1.mp3\n" + dir / "gone.mp3\n");
    for (const bool playlist : {false, true}) {
        SCOPED_TRACE(playlist);
        std::vector<int> seen;
        int before = 0;
        const TResult result = LoadWith(8, [&] {
            list.SetLoadWatch({});
            list.LoadDirectory(dir / "tree/A3");  // what was loaded before counts not
            before = list.Count();
            list.SetLoadWatch({[&](int added) { seen.push_back(added); }, {}});
            playlist ? list.LoadPlaylist(dir / "list.m3u") : list.LoadDirectory(dir / "tree");
        });
        ASSERT_FALSE(seen.empty());
        ASSERT_GT(before, 0);
        EXPECT_EQ(seen.back(), static_cast<int>(result.Rows.size()) - before);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    }
    list.SetLoadWatch({});
}

// A stop asked for between entries ends the load there: what came before
// stays, in order, with one line saying so; no location is recorded, and
// nothing is raised, also with someone there to see it.
TEST_F(LoadThreadsTest, StopEndsTheLoadWithItsLine) {
    MakeTree();
    std::string m3u;
    for (int i = 0; i < 300; ++i) m3u += (i % 3 == 0 ? "gone" : "tree/flat/") + std::to_string(i) + ".mp3\n";
    testsupport::WriteFile(dir / "list.m3u", m3u);
    const std::string tree = dir / "tree";
    const std::string playlist = dir / "list.m3u";

    for (const auto& source : {tree, playlist}) {
        const bool isTree = source == tree;
        const auto load = [&] { isTree ? list.LoadDirectory(source) : list.LoadPlaylist(source); };
        const TResult whole = LoadWith(8, load);
        for (const int stopAt : {0, 1, 57, 200}) {
            SCOPED_TRACE(source + " stopped at " + std::to_string(stopAt));
            int asked = 0;
            list.SetLoadWatch({{}, [&] {
                                   ++asked;
                                   return list.Count() >= stopAt;
                               }});
            const TResult stopped = LoadWith(8, load);
            list.SetLoadWatch({});
            EXPECT_TRUE(list.LoadStopped());
            EXPECT_FALSE(stopped.Loaded);
            EXPECT_GT(asked, stopAt);
            ASSERT_EQ(stopped.Rows.size(), static_cast<size_t>(stopAt));
            EXPECT_TRUE(std::equal(stopped.Rows.begin(), stopped.Rows.end(), whole.Rows.begin()));
            // The lines of the entries before the stop, then the stop's own.
            std::vector<std::string> expected{whole.Lines.front()};
            for (size_t i = 0; i < stopped.Rows.size(); ++i)
                if (!std::get<1>(stopped.Rows[i]))
                    expected.push_back("Error: File does not exists " + std::get<0>(stopped.Rows[i]) + ".");
            expected.push_back("Loading was aborted, " + std::to_string(stopAt) + " file(s) were loaded.");
            EXPECT_EQ(stopped.Lines, expected);
        }
        // The next load goes to its end again.
        const TResult again = LoadWith(8, load);
        EXPECT_FALSE(list.LoadStopped());
        EXPECT_EQ(again.Rows, whole.Rows);
        EXPECT_TRUE(again.Loaded);
    }
}

// An unreadable file ends the load with the file layer's error, after the
// entries before it, whatever the threads found after it. (Run as nobody
// where the tests run as root.)
TEST_F(LoadThreadsTest, ErrorOfAFileEndsTheLoadAtItsPlace) {
    MakeTree();
    const std::string locked = dir / "tree/flat/150.mp3";
    ::chmod(locked.c_str(), 0);
    ::chmod(dir.path().c_str(), 0755);
    std::vector<std::string> paths, errors;
    ExpectedWalk(dir / "tree", {}, paths, errors);
    const size_t at = std::find(paths.begin(), paths.end(), locked) - paths.begin();
    ASSERT_LT(at, paths.size());
    for (const int threads : {1, 8}) {
        const std::string got = testsupport::AsUnprivileged([&] {
            // Unattended: file-system errors leave whatever the flag says.
            quiet.Clear();
            quiet.SetLoadThreads(threads);
            try {
                quiet.LoadDirectory(dir / "tree");
            } catch (const fs::filesystem_error& e) {
                return e.path1().string() + " " + e.code().message() + " after " + std::to_string(quiet.Count()) +
                       (quiet.IsLoaded() ? " loaded" : "");
            }
            return std::string("no error");
        });
        EXPECT_EQ(got, locked + " Permission denied after " + std::to_string(at)) << threads;
    }
}
