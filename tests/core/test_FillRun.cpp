// The fill run without a window: its steps, the order of their log lines and
// the exit status, as a run from the command line meets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>

#include "LogSupport.h"
#include "Mounts.h"
#include "SmallStick.h"
#include "TestSupport.h"
#include "core/copy/uTargetRecord.h"
#include "core/platform/Platform.h"
#include "core/run/uCoreObjects.h"
#include "core/run/uFillRun.h"
#include "core/run/uProgram.h"

namespace fs = std::filesystem;
using testsupport::MessageTexts;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Answers nothing, shows nothing; hooks for a test to act during the copy.
struct Watcher : IFillObserver {
    std::vector<std::string> Lines;
    std::function<void(const TCopyProgress&)> OnFile;
    int Hosted = 0;
    std::vector<int> Loaded;
    std::function<bool()> StopLoad;
    void LogLine(const std::string& line) override { Lines.push_back(line); }
    void Loading(int added) override { Loaded.push_back(added); }
    bool LoadStopRequested() override { return StopLoad && StopLoad(); }
    void FileStarted(const TCopyProgress& progress) override {
        if (OnFile) OnFile(progress);
    }
    std::function<void(const THostedCopy&)> OnHost;
    void HostCopy(const THostedCopy& copy) override {
        ++Hosted;
        if (OnHost) OnHost(copy);
        IFillObserver::HostCopy(copy);
    }
};

// One unattended run, as the program body makes it, in folders of its own.
class FillRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetDataDirOverride(data.path());
        fs::create_directories(work / "stick");
    }
    void TearDown() override { platform::SetDataDirOverride(""); }

    std::string Album(const std::vector<std::string>& names) {
        for (const auto& name : names) WriteFile(work / ("music/" + name), std::string(3000, 'a'));
        return work / "music";
    }
    int Run(const std::string& source, const std::string& target, TFillOptions options = {},
            const std::function<void(TCoreObjects&)>& before = {}) {
        TCoreObjects core(true);
        TFillRun run(core, watcher, options);
        if (before) before(core);
        run.Run(source, target);
        messages = MessageTexts(core.Log);
        lines = core.Log.GetLines();
        return run.ExitStatus();
    }
    bool Logged(const std::string& text) const {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }
    // The place of the first message that starts with `prefix`; the count
    // of messages when there is none.
    size_t Where(const std::string& prefix) const {
        return static_cast<size_t>(std::find_if(messages.begin(), messages.end(),
                                                [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }) -
                                   messages.begin());
    }

    TempDir data;
    TempDir work;
    testsupport::CwdGuard cwd;
    Watcher watcher;
    std::vector<std::string> messages;
    std::vector<std::string> lines;
};

}  // namespace

TEST(FillExitStatus, SignalThenReachingTheCopyThenErrors) {
    const struct {
        bool copyReached;
        int errors;
        int signal;
        int status;
    } cases[] = {
        {true, 0, 0, 0}, {true, 3, 0, 1}, {false, 0, 0, 2}, {false, 2, 0, 2},
        {true, 0, SIGINT, 130}, {false, 1, SIGTERM, 143},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FillExitStatus(c.copyReached, c.errors, c.signal), c.status)
            << c.copyReached << " " << c.errors << " " << c.signal;
}

// The copy a run hosts is handed the list's own paths by reference: every
// checked row's, once, and no copy of any.
TEST_F(FillRunTest, TheHostedCopyRefersToTheListsOwnPaths) {
    const std::string music = Album({"a.mp3", "b.mp3", "c.mp3", "d.mp3"});
    const TCoreObjects* core = nullptr;
    std::set<const std::string*> handed, rows;
    watcher.OnHost = [&](const THostedCopy& copy) {
        ASSERT_TRUE(copy.Sources);
        for (std::size_t i = 0; i < copy.Sources->size(); ++i) handed.insert(&(*copy.Sources)[i]);
        EXPECT_EQ(handed.size(), copy.Sources->size());
        for (const TAudioFile& file : core->AudioFiles.GetFiles())
            if (file.Checked) rows.insert(&file.FilePath);
    };
    EXPECT_EQ(Run(music, work / "stick", {}, [&](TCoreObjects& made) { core = &made; }), 0);
    EXPECT_EQ(handed.size(), 4u);
    EXPECT_EQ(handed, rows);
}

// The exit status of whole runs: clean, failures in the copy only, an error
// line before the copy, nothing copied, a target that refuses every write,
// and stopped by each signal.
TEST_F(FillRunTest, ExitStatusOfWholeRuns) {
    const struct {
        const char* what;
        int status;
    } cases[] = {
        {"clean", 0}, {"failures only", 1}, {"an error line before the copy", 1},
        {"nothing copied", 2}, {"a target refusing writes", 2}, {"SIGINT", 130}, {"SIGTERM", 143},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        fs::remove_all(work / "music");
        fs::remove_all(work / "stick");
        fs::create_directories(work / "stick");
        std::string source = Album({"a.mp3", "b.mp3"});
        std::string target = work / "stick";
        std::function<void(TCoreObjects&)> before;
        watcher.OnFile = nullptr;
        if (what == "failures only")  // a source gone once the copy has begun
            watcher.OnFile = [&](const TCopyProgress& p) {
                if (p.FileIndex == 0) fs::remove_all(work / "music");
            };
        if (what == "an error line before the copy") {
            WriteFile(work / "music/list.m3u", "a.mp3\r\nb.mp3\r\ngone.mp3\r\n");
            source = work / "music/list.m3u";
        }
        if (what == "nothing copied") target = work / "no-stick";
        std::optional<testsupport::ReadOnlyBind> readOnly;
        if (what == "a target refusing writes") {
            readOnly.emplace(target);
            if (!readOnly->Ok) {
                std::cout << "[  SKIPPED ] the case \"" << what << "\": " << readOnly->Error << "\n";
                continue;
            }
        }
        if (what == "SIGINT") before = [](TCoreObjects& core) { core.Stop.Request(SIGINT); };
        if (what == "SIGTERM") before = [](TCoreObjects& core) { core.Stop.Request(SIGTERM); };
        EXPECT_EQ(Run(source, target, {}, before), c.status);
        if (what == "clean") {
            EXPECT_EQ(testsupport::Names(work / "stick"), (std::vector<std::string>{"a.mp3", "b.mp3"}));
        }
        if (what.rfind("SIG", 0) == 0) {
            // A stop ends the load at its first entry, and the run with it.
            EXPECT_EQ(messages.front(), "Stop requested by " + what + ".");
            EXPECT_TRUE(Logged("Loading was aborted, 0 file(s) were loaded."));
            EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                    [](const std::string& m) { return m.rfind("Target location", 0) == 0; }),
                      0);
            EXPECT_TRUE(fs::is_empty(work / "stick"));
        }
    }
}

// The program's life around its run, the window's and the unattended one
// alike: the start's line first, the stop's last, the log saved with every
// line; only the unattended run has an exit status of its own; a log that
// cannot be saved is raised after its last line.
TEST_F(FillRunTest, TheProgramsLifeAroundItsRun) {
    const std::string source = Album({"a.mp3"});
    for (const bool unattended : {false, true}) {
        SCOPED_TRACE(unattended);
        fs::remove_all(data / "log.txt");
        fs::remove_all(work / "stick");
        {
            TCoreObjects core(unattended);
            TProgramRun program(core, watcher, {});
            program.Start(unattended);
            // A run with no target: nothing copied, which only the unattended run's status tells.
            program.Fill().Run(source, work / "no-stick");
            program.Finish();
            const std::vector<std::string> said = MessageTexts(core.Log);
            EXPECT_EQ(said.front(), unattended ? "Trackferry started in unattended mode." : "Trackferry started.");
            EXPECT_EQ(said.back(), "Trackferry stopped.");
            EXPECT_EQ(program.ExitStatus(), unattended ? 2 : 0);
            const std::string saved = testsupport::ReadFile(data / "log.txt");
            for (const std::string& line : core.Log.GetLines()) EXPECT_NE(saved.find(line), std::string::npos) << line;
        }
        fs::remove_all(data / "log.txt");
        fs::create_directories(data / "log.txt");
        TCoreObjects core(unattended);
        TProgramRun program(core, watcher, {});
        program.Start(unattended);
        EXPECT_ANY_THROW(program.Finish());
        EXPECT_EQ(MessageTexts(core.Log).back(), "Trackferry stopped.");
        fs::remove_all(data / "log.txt");
    }
}

// Every line reaches the observer as it is added, in the log's order; the
// load tells it its count, the last time with every entry.
TEST_F(FillRunTest, ObserverGetsEveryLogLineAndHostsTheCopy) {
    const std::string source = Album({"a.mp3", "b.mp3"});
    EXPECT_EQ(Run(source, work / "stick"), 0);
    EXPECT_EQ(watcher.Lines, lines);
    EXPECT_GT(lines.size(), 3u);
    EXPECT_EQ(watcher.Hosted, 1);
    ASSERT_FALSE(watcher.Loaded.empty());
    EXPECT_EQ(watcher.Loaded.back(), 2);
}

// The host's own stop (a window's Stop) ends the window's load as a signal
// does, keeping what it found; it is no stop of the program: nothing more is
// logged, the exit status keeps clear of it and the next load runs whole.
TEST_F(FillRunTest, HostStopEndsOneLoadOnly) {
    Album({"a.mp3"});
    std::string entries;
    for (int i = 0; i < 500; ++i) entries += "a.mp3\n";
    WriteFile(work / "music/long.m3u", entries);
    TCoreObjects core(false);
    TFillRun run(core, watcher);
    const TBaseFolder base(work / "music/");
    watcher.StopLoad = [&] { return core.AudioFiles.Count() >= 5; };
    core.AudioFiles.LoadPlaylist(work / "music/long.m3u", base);
    EXPECT_EQ(core.AudioFiles.Count(), 5);
    EXPECT_TRUE(core.AudioFiles.LoadStopped());
    EXPECT_EQ(MessageTexts(core.Log).back(), "Loading was aborted, 5 file(s) were loaded.");
    EXPECT_FALSE(core.Stop.IsRequested());

    watcher.StopLoad = nullptr;
    core.AudioFiles.LoadPlaylist(work / "music/long.m3u", base);
    EXPECT_EQ(core.AudioFiles.Count(), 505);
    EXPECT_FALSE(core.AudioFiles.LoadStopped());
}

// A refresh plans its fill first. On a target with room to spare nothing of
// the last copy needs to go: a file checked again stays where it is (one
// count line, not a line per song), the new one is copied, both are on the
// new record, and the summary says what the refresh removed and kept.
TEST_F(FillRunTest, RefreshWithRoomToSpareRemovesNothing) {
    const std::string source = Album({"old.mp3", "new.mp3"});
    fs::copy_file(work / "music/old.mp3", work / "stick/old.mp3");
    TTargetRecord(work / "stick").Write({"old.mp3"});
    TFillOptions options;
    options.Refresh = true;
    EXPECT_EQ(Run(source, work / "stick", options), 0);
    const std::string at = work / "stick/";
    const auto filled = Where("Random number of files");
    const auto stayed = Where("1 file(s) the refresh kept already located at the target.");
    EXPECT_EQ(Where("File not copied, "), messages.size());
    EXPECT_TRUE(Logged("Finished copying 1 file(s). 1 File(s) already located at the target and 0 could not be "
                       "found. The refresh removed 0 file(s) copied here last time, 1 stayed."))
        << testing::PrintToString(messages);
    const auto copiedNew = Where("Copied to " + at + "new.mp3.");
    const auto recorded = Where("Record " + at + "Trackferry.m3u written");
    ASSERT_LT(recorded, messages.size());
    EXPECT_LT(filled, copiedNew);
    EXPECT_LT(stayed, recorded);
    EXPECT_LT(copiedNew, recorded);
    EXPECT_EQ(Where("Removed " + at + "old.mp3"), messages.size());
    const TRecord record = TTargetRecord(work / "stick").Read();
    ASSERT_TRUE(record.IsFound());
    ASSERT_EQ(record.Entries.size(), 2u);
    // In the play order of both, as a fill of the album gives it.
    EXPECT_EQ(record.Entries[0].Name, "new.mp3");
    EXPECT_EQ(record.Entries[1].Name, "old.mp3");
}

// A refresh of a stick with no record (a new one, or one filled by hand)
// says so and fills the room there is, removing nothing: a plug-in refresh
// works from the first stick on.
TEST_F(FillRunTest, RefreshWithoutARecordSaysSoAndFills) {
    const std::string source = Album({"a.mp3", "b.mp3"});
    WriteFile(work / "stick/mine.mp3", "own");
    TFillOptions options;
    options.Refresh = true;
    EXPECT_EQ(Run(source, work / "stick", options), 0) << testing::PrintToString(messages);
    const std::string at = work / "stick/";
    EXPECT_LT(Where("Record " + at + "Trackferry.m3u is missing: nothing is removed, the fill takes the room there "
                    "is."),
              Where("Random number of files"));
    EXPECT_EQ(testsupport::Names(work / "stick"),
              (std::vector<std::string>{"Trackferry.m3u", "a.mp3", "b.mp3", "mine.mp3"}));
}

// A dry refresh lists what it would remove (nothing here), and touches
// nothing.
TEST_F(FillRunTest, DryRefreshChangesNothing) {
    const std::string source = Album({"old.mp3", "new.mp3"});
    fs::copy_file(work / "music/old.mp3", work / "stick/old.mp3");
    TTargetRecord(work / "stick").Write({"old.mp3"});
    const std::string record = testsupport::ReadFile(work / "stick/Trackferry.m3u");
    TFillOptions options;
    options.Refresh = true;
    options.DryRun = true;
    EXPECT_EQ(Run(source, work / "stick", options), 0);
    EXPECT_TRUE(Logged("Would remove 0 file(s) copied here last time, freeing 0 kb."));
    EXPECT_TRUE(Logged("Would copy " + (work / "music/new.mp3") + "."));
    EXPECT_TRUE(Logged("File not copied, " + (work / "stick/old.mp3") + " already located at target."));
    EXPECT_EQ(testsupport::Names(work / "stick"), (std::vector<std::string>{"Trackferry.m3u", "old.mp3"}));
    EXPECT_EQ(testsupport::ReadFile(work / "stick/Trackferry.m3u"), record);
}

// A library that is offline, empty or whose files are gone gives nothing to
// put in place of the last copy: nothing is removed, and one line says so.
TEST_F(FillRunTest, RefreshWithNothingToPutInPlaceLeavesTheTargetAsItWas) {
    const std::string line = "Nothing to put in place of the files copied here last time: the target is left as it was.";
    WriteFile(work / "stick/old.mp3", std::string(3000, 'o'));
    TTargetRecord(work / "stick").Write({"old.mp3"});
    WriteFile(work / "gone/list.m3u", "gone1.mp3\r\ngone2.mp3\r\n");
    fs::create_directories(work / "empty");
    const struct {
        const char* what;
        std::string source;
    } cases[] = {
        {"an offline library", work / "offline"},
        {"an empty folder", work / "empty"},
        {"a playlist whose files are gone", work / "gone/list.m3u"},
    };
    const std::string record = testsupport::ReadFile(work / "stick/Trackferry.m3u");
    TFillOptions options;
    options.Refresh = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Run(c.source, work / "stick", options), 2);
        EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1);
        EXPECT_EQ(Where("Removed "), messages.size());
        EXPECT_EQ(testsupport::Names(work / "stick"), (std::vector<std::string>{"Trackferry.m3u", "old.mp3"}));
        EXPECT_EQ(testsupport::ReadFile(work / "stick/old.mp3"), std::string(3000, 'o'));
        EXPECT_EQ(testsupport::ReadFile(work / "stick/Trackferry.m3u"), record);
    }
}

// On a full stick a refresh removes only what its fill needs room for, the
// oldest on record first; a file the fill checks again stays, and so does
// everything when nothing is checked. The stick: room for four files of the
// last copy (o1 to o4, in that order on record), two units to spare.
TEST_F(FillRunTest, RefreshRemovesOnlyWhatTheFillNeedsOldestFirst) {
    constexpr long long kUnit = 4096;
    constexpr size_t kSize = 100000;  // 25 units
    const struct {
        const char* what;
        std::vector<std::string> library;
        bool dryRun;
        std::vector<std::string> removed;
        std::vector<std::string> onStick;  // afterwards, record and all
        std::vector<std::string> recorded;
    } cases[] = {
        {"two new songs", {"n1.mp3", "n2.mp3"}, false, {"o1.mp3", "o2.mp3"},
         {"Trackferry.m3u", "n1.mp3", "n2.mp3", "o3.mp3", "o4.mp3"}, {"o3.mp3", "o4.mp3", "n1.mp3", "n2.mp3"}},
        {"one new song", {"n1.mp3"}, false, {"o1.mp3"},
         {"Trackferry.m3u", "n1.mp3", "o2.mp3", "o3.mp3", "o4.mp3"}, {"o2.mp3", "o3.mp3", "o4.mp3", "n1.mp3"}},
        {"one new song and one checked again", {"o3.mp3", "n1.mp3"}, false, {"o1.mp3"},
         {"Trackferry.m3u", "n1.mp3", "o2.mp3", "o3.mp3", "o4.mp3"}, {"o2.mp3", "o4.mp3", "o3.mp3", "n1.mp3"}},
        {"nothing to check", {}, false, {},
         {"Trackferry.m3u", "o1.mp3", "o2.mp3", "o3.mp3", "o4.mp3"}, {"o1.mp3", "o2.mp3", "o3.mp3", "o4.mp3"}},
        {"a dry run", {"n1.mp3", "n2.mp3"}, true, {"o1.mp3", "o2.mp3"},
         {"Trackferry.m3u", "o1.mp3", "o2.mp3", "o3.mp3", "o4.mp3"}, {"o1.mp3", "o2.mp3", "o3.mp3", "o4.mp3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::SmallStick stick(1048576 + 4 * 25 * kUnit + 3 * kUnit);
        if (!stick.Missing().empty()) GTEST_SKIP() << stick.Missing();
        fs::remove_all(work / "music");
        fs::create_directories(work / "music");
        for (const std::string name : {"o1.mp3", "o2.mp3", "o3.mp3", "o4.mp3"})
            WriteFile(stick / name, std::string(kSize, name[1]));
        TTargetRecord(stick.Mount()).Write({"o1.mp3", "o2.mp3", "o3.mp3", "o4.mp3"});
        std::string list;
        for (const auto& name : c.library) {
            WriteFile(work / ("music/" + name), std::string(kSize, name[1]));
            list += name + "\r\n";
        }
        WriteFile(work / "music/list.m3u", list);

        TFillOptions options;
        options.Refresh = true;
        options.DryRun = c.dryRun;
        const int status = Run(work / "music/list.m3u", stick.Mount(), options);
        EXPECT_EQ(status, c.library.empty() ? 2 : 0);
        const std::string at = stick.Mount() + "/";
        const char* verb = c.dryRun ? "Would remove " : "Removed ";
        for (const std::string name : {"o1.mp3", "o2.mp3", "o3.mp3", "o4.mp3"}) {
            const bool goes = std::find(c.removed.begin(), c.removed.end(), name) != c.removed.end();
            const size_t where = Where(verb + at + name + ", copied here last time.");
            EXPECT_EQ(where < messages.size(), goes) << name;
            if (goes) {
                EXPECT_LT(Where("Random number of files"), where) << "the fill is planned first";
            }
        }
        EXPECT_EQ(testsupport::Names(stick.Mount()), c.onStick);
        if (!c.dryRun && !c.library.empty()) {
            // The summary counts what went and what stayed; a song checked
            // again is in one count line, never named.
            const std::string removed = std::to_string(c.removed.size());
            const std::string stayed = std::to_string(4 - c.removed.size());
            EXPECT_LT(Where("Finished copying"), messages.size());
            if (Where("Finished copying") < messages.size()) {
                EXPECT_NE(messages[Where("Finished copying")].find(" The refresh removed " + removed +
                                                                   " file(s) copied here last time, " + stayed +
                                                                   " stayed."),
                          std::string::npos);
            }
            EXPECT_EQ(Where("File not copied, "), messages.size());
            const bool again = std::find(c.library.begin(), c.library.end(), "o3.mp3") != c.library.end();
            EXPECT_EQ(Logged("1 file(s) the refresh kept already located at the target."), again);
        }
        std::vector<std::string> recorded;
        for (const auto& e : TTargetRecord(stick.Mount()).Read().Entries) recorded.push_back(e.Name);
        EXPECT_EQ(recorded, c.recorded);
    }
}

// What goes wrong where nobody would see it leaves a line, and the run goes on.
TEST_F(FillRunTest, QuietFailuresLeaveALine) {
    const struct {
        const char* what;
        std::function<std::string()> arrange;  // the line expected
    } cases[] = {
        {"the live log cannot be made",
         [&] {
             fs::create_directories(data / "log.txt");
             return "Log " + (data / "log.txt") + " cannot be written as the run goes (Is a directory); it is "
                                                  "saved when the run ends.";
         }},
        {"the ini cannot be read",
         [&] {
             fs::create_directories(data / "Trackferry.ini");
             return "Settings " + (data / "Trackferry.ini") + " cannot be read (Is a directory); the default "
                                                              "filter is used.";
         }},
        {"the record cannot be read while the fill is sized",
         [&] {
             WriteFile(data / "Trackferry.ini", "[Trackferry]\nWrite_Playlist=1\n");
             fs::create_directories(work / "stick/Trackferry.m3u");
             return "Record " + (work / "stick/") + "Trackferry.m3u cannot be read (it is no plain file); the "
                                                    "room it takes is counted without its entries.";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(data.path());
        fs::create_directories(data.path());
        fs::remove_all(work / "stick");
        fs::create_directories(work / "stick");
        const std::string line = c.arrange();
        Run(Album({"a.mp3"}), work / "stick");
        EXPECT_TRUE(Logged(line)) << testing::PrintToString(messages);
        EXPECT_TRUE(fs::exists(work / "stick/a.mp3")) << "the run went on";
    }
}

// Three albums whose songs share their names all land, the later albums'
// numbered, and a second run finds every one where the first put it. A
// song listed twice fills one place.
TEST_F(FillRunTest, AlbumsSharingTrackNamesLandWhole) {
    std::string list;
    for (int album = 1; album <= 3; ++album)
        for (int track = 1; track <= 5; ++track) {
            const std::string name = "Album " + std::to_string(album) + "/Track 0" + std::to_string(track) + ".mp3";
            WriteFile(work / ("music/" + name), std::string(3000 + 10 * track, static_cast<char>('a' + album)));
            list += name + "\r\n";
        }
    list += "Album 2/../Album 1/Track 01.mp3\r\n";
    WriteFile(work / "music/all.m3u", list);
    EXPECT_EQ(Run(work / "music/all.m3u", work / "stick"), 0);
    EXPECT_TRUE(Logged("Finished copying 15 file(s). 0 File(s) already located at the target and 0 could not be found."))
        << testing::PrintToString(messages);
    const std::string at = work / "stick/";
    EXPECT_TRUE(Logged("Copied to " + at + "Track 01 (3).mp3."));
    for (int track = 1; track <= 5; ++track) {
        const std::string name = "Track 0" + std::to_string(track);
        EXPECT_EQ(testsupport::ReadFile(at + name + ".mp3").front(), 'b');
        EXPECT_EQ(testsupport::ReadFile(at + name + " (2).mp3").front(), 'c');
        EXPECT_EQ(testsupport::ReadFile(at + name + " (3).mp3").front(), 'd');
    }

    EXPECT_EQ(Run(work / "music/all.m3u", work / "stick"), 0);
    EXPECT_TRUE(Logged("Finished copying 0 file(s). 15 File(s) already located at the target and 0 could not be found."))
        << testing::PrintToString(messages);
    EXPECT_EQ(testsupport::Names(work / "stick").size(), 15u);
}

// Songs already on the stick need no room: a copy of them alone is never
// refused for space, and a fill counts only what it would write. The stick
// holds three songs of 25 units and a few units to spare.
TEST_F(FillRunTest, SongsOnTheStickTakeNoRoom) {
    constexpr long long kUnit = 4096;
    constexpr size_t kSize = 100000;  // 25 units
    testsupport::SmallStick stick(1048576 + 3 * 25 * kUnit + 4 * kUnit);
    if (!stick.Missing().empty()) GTEST_SKIP() << stick.Missing();
    for (const std::string name : {"a.mp3", "b.mp3", "c.mp3"}) {
        WriteFile(work / ("music/" + name), std::string(kSize, name[0]));
        fs::copy_file(work / ("music/" + name), stick / name);
    }
    WriteFile(work / "music/small.mp3", std::string(2 * kUnit, 's'));

    // The window's copy of the songs there, the new one unchecked.
    {
        TCoreObjects core(false);
        TFillRun run(core, watcher);
        core.AudioFiles.LoadDirectory(work / "music");
        core.Target.SetPath(stick.Mount());
        core.AudioFiles.CheckFound();
        for (int i = 0; i < core.AudioFiles.Count(); ++i)
            if (core.AudioFiles.GetFiles()[static_cast<size_t>(i)].FilePath.ends_with("small.mp3"))
                core.AudioFiles.SetChecked(i, false);
        EXPECT_NO_THROW(run.CopyCheckedFiles());
        messages = MessageTexts(core.Log);
        EXPECT_TRUE(Logged("Finished copying 0 file(s). 3 File(s) already located at the target and 0 could not be found."))
            << testing::PrintToString(messages);

        // The window's Check Maximal: the songs there and the new one.
        core.AudioFiles.CheckMaximal(run.FillSpace());
        EXPECT_EQ(core.AudioFiles.CheckedCount(), 4);
    }
    // The unattended run fills the same way, and copies the new song.
    EXPECT_EQ(Run(work / "music", stick.Mount()), 0);
    EXPECT_TRUE(Logged("Finished copying 1 file(s). 3 File(s) already located at the target and 0 could not be found."))
        << testing::PrintToString(messages);
    EXPECT_EQ(testsupport::ReadFile(stick / "small.mp3"), std::string(2 * kUnit, 's'));
}
