// The fill run without a window: its steps, the order of their log lines and
// the exit status, as a run from the command line meets them.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>

#include "LogSupport.h"
#include "Mounts.h"
#include "TestSupport.h"
#include "core/copy/uTargetRecord.h"
#include "core/platform/Platform.h"
#include "core/run/uCoreObjects.h"
#include "core/run/uFillRun.h"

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
    void LogLine(const std::string& line) override { Lines.push_back(line); }
    void FileStarted(const TCopyProgress& progress) override {
        if (OnFile) OnFile(progress);
    }
    void HostCopy(const std::function<void(ICopyObserver&)>& copy) override {
        ++Hosted;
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
            EXPECT_EQ(messages.front(), "Stop requested by " + what + ".");
            EXPECT_TRUE(Logged("Copying was aborted, 0 file(s) were copied. 0 File(s) already located at the target "
                               "and 0 could not be found."));
            EXPECT_TRUE(fs::is_empty(work / "stick"));
        }
    }
}

// Every line reaches the observer as it is added, in the log's order.
TEST_F(FillRunTest, ObserverGetsEveryLogLineAndHostsTheCopy) {
    const std::string source = Album({"a.mp3"});
    EXPECT_EQ(Run(source, work / "stick"), 0);
    EXPECT_EQ(watcher.Lines, lines);
    EXPECT_GT(lines.size(), 3u);
    EXPECT_EQ(watcher.Hosted, 1);
}

// A refresh plans from the record, removes, fills with what was not there
// first, copies and records, in that order.
TEST_F(FillRunTest, RefreshRemovesThenFillsThenCopiesAndRecords) {
    const std::string source = Album({"old.mp3", "new.mp3"});
    fs::copy_file(work / "music/old.mp3", work / "stick/old.mp3");
    TTargetRecord(work / "stick").Write({"old.mp3"});
    TFillOptions options;
    options.Refresh = true;
    EXPECT_EQ(Run(source, work / "stick", options), 0);
    const std::string at = work / "stick/";
    auto where = [&](const std::string& prefix) {
        return std::find_if(messages.begin(), messages.end(),
                            [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }) -
               messages.begin();
    };
    const auto removed = where("Removed " + at + "old.mp3, copied here last time.");
    const auto filled = where("Random number of files");
    const auto copiedNew = where("Copied to " + at + "new.mp3.");
    const auto recorded = where("Record " + at + "Trackferry.m3u written");
    ASSERT_LT(recorded, static_cast<long>(messages.size()));
    EXPECT_LT(removed, filled);
    EXPECT_LT(filled, copiedNew);
    EXPECT_LT(copiedNew, recorded);
    EXPECT_TRUE(TTargetRecord(work / "stick").Read().IsFound());
}

// A dry refresh lists what it would remove, counts its room as free, and
// touches nothing.
TEST_F(FillRunTest, DryRefreshChangesNothing) {
    const std::string source = Album({"old.mp3", "new.mp3"});
    fs::copy_file(work / "music/old.mp3", work / "stick/old.mp3");
    TTargetRecord(work / "stick").Write({"old.mp3"});
    const std::string record = testsupport::ReadFile(work / "stick/Trackferry.m3u");
    TFillOptions options;
    options.Refresh = true;
    options.DryRun = true;
    EXPECT_EQ(Run(source, work / "stick", options), 0);
    EXPECT_TRUE(Logged("Would remove " + (work / "stick/old.mp3") + ", copied here last time."));
    EXPECT_TRUE(Logged("Would copy " + (work / "music/old.mp3") + "."));  // its name counts as free
    EXPECT_EQ(testsupport::Names(work / "stick"), (std::vector<std::string>{"Trackferry.m3u", "old.mp3"}));
    EXPECT_EQ(testsupport::ReadFile(work / "stick/Trackferry.m3u"), record);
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
