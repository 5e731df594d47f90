// The built program, run for real as a user or a script would start it: from
// a shell with no display, as cron, ssh or a service starts it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "AudioFixtures.h"
#include "AudioReadBack.h"
#include "ProgramRun.h"
#include "TestSupport.h"
#include "core/platform/Text.h"
#include "core/uVersion.h"

namespace fs = std::filesystem;
using testsupport::Names;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using namespace std::chrono_literals;

namespace {

using testsupport::Launch;
using testsupport::Program;
using testsupport::Result;
using testsupport::RunProgram;

// Cuts text at each end mark and drops the mark. With "a\r\nb\r\n" start moves 0, 3, 6 and ends at
// the size of the text; a last line without its end leaves start short of it and fails the test
// that called. Empty text gives no lines and passes.
std::vector<std::string> SplitLines(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t pos; (pos = text.find(end, start)) != std::string::npos; start = pos + end.size())
        lines.push_back(text.substr(start, pos - start));
    EXPECT_EQ(start, text.size()) << "every line ends in the line end";
    return lines;
}

// Drops what stands before the first " - ", the part of a log line that changes from run to run. A
// later " - " inside the message stays, and a line without one comes back whole.
std::string Message(const std::string& line) {
    const auto pos = line.find(" - ");
    return pos == std::string::npos ? line : line.substr(pos + 3);
}

// Puts a newline after each message, so a test can search for text up to the end of a line, as
// with "Trackferry stopped.\n", and not match a longer one.
std::string Messages(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += Message(l) + "\n";
    return all;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every case runs against both programs: the windowed one, and
// trackferry-cli (TRACKFERRY_PROGRAM names it), which has no window at all.
std::string ProgramPath() {
    const char* other = std::getenv("TRACKFERRY_PROGRAM");
    return other != nullptr && *other != '\0' ? other : testsupport::BuiltProgram("trackferry");
}
std::string ProgramName() { return fs::path(ProgramPath()).filename().string(); }
bool Windowless() { return ProgramName() == "trackferry-cli"; }

// The hidden names in `dir`, sorted.
std::vector<std::string> DotFiles(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& name : Names(dir))
        if (name.front() == '.') out.push_back(name);
    return out;
}

// Maps each path below dir to its content, so comparing two snapshots shows files added, removed
// or changed. Folders are listed with empty content; times and permissions are not compared.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out[e.path().string()] = e.is_regular_file() ? ReadFile(e.path()) : "";
    return out;
}

// `count` audio files of `size` bytes each in `dir`, and a playlist of them.
std::string BigAlbum(const std::string& dir, int count, size_t size) {
    std::string list = "#EXTM3U\r\n";
    for (int i = 0; i < count; ++i) {
        // Counting from 10 keeps the numbers at two digits for up to 90 files, so sorting by name
        // gives the order of the playlist.
        const std::string name = "track" + std::to_string(10 + i) + ".mp3";
        WriteFile(dir + "/" + name, std::string(size, static_cast<char>('a' + i % 26)));
        list += name + "\r\n";
    }
    WriteFile(dir + "/list.m3u", list);
    return dir + "/list.m3u";
}

// A portable copy of the program in its own folder: its ini and log land
// beside it, never beside the build. Lock files go to a folder of the test.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home / "bin");
        exe = home / ("bin/" + ProgramName());
        fs::copy_file(ProgramPath(), exe);
    }
    // Each copy keeps its own log; `name` makes another one.
    std::string OtherCopy(const std::string& name) const {
        fs::create_directories(home / name);
        fs::copy_file(ProgramPath(), home / (name + "/" + ProgramName()));
        return home / (name + "/" + ProgramName());
    }
    std::vector<std::string> LogLines(const std::string& folder = "bin") const {
        return SplitLines(ReadFile(home / (folder + "/log.txt")), "\r\n");
    }
    std::string LogMessages(const std::string& folder = "bin") const { return Messages(LogLines(folder)); }
    Launch Env(std::vector<std::string> more = {}) const {
        more.push_back("XDG_RUNTIME_DIR=" + runtime.path());
        return {more, {}};
    }
    Result Run(const std::vector<std::string>& args, const std::string& cwd) const {
        return RunProgram(exe, args, cwd, Env().env);
    }

    TempDir home;
    TempDir runtime;
    std::string exe;
};

// Runs as nobody with the program's files in a folder nobody may write, and
// a configuration folder, a lock folder and a stick of nobody's own; skipped
// when this cannot be arranged.
class NobodyTest : public ProgramTest {
protected:
    // A skip returns from SetUp at once, and the test body is then not run. The base SetUp has to
    // come first, since the permissions below are set on the folders it makes.
    void SetUp() override {
        ProgramTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
        if (::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv not available";
        // The folder above the program must be open to others for entering and reading, or the
        // program could not even be started by another user.
        fs::permissions(home.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        // Others may read and enter but not write here, and the folder stays root's. That forces
        // the program to look elsewhere for a place to keep its files.
        fs::permissions(home / "bin", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        ASSERT_EQ(::chown(config.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(runtime.path().c_str(), 65534, 65534), 0);
        ::chmod(config.path().c_str(), 0755);
        ::chmod(work.path().c_str(), 0755);
        // Of the work folder only the stick is handed over; sources made there by a test stay
        // root's and are readable or not as the test sets them.
        fs::create_directories(work / "stick");
        ASSERT_EQ(::chown((work / "stick").c_str(), 65534, 65534), 0);
    }
    // Starts in "/", so callers pass absolute paths. setpriv changes user and group and also
    // clears the extra groups, which would otherwise remain root's and could still open files.
    // HOME and XDG_CONFIG_HOME both lead to the folder owned by the new user.
    Result RunAsNobody(const std::vector<std::string>& args) const {
        return RunProgram(
            exe, args, "/",
            {"XDG_CONFIG_HOME=" + config.path(), "HOME=" + config.path(), "XDG_RUNTIME_DIR=" + runtime.path()},
            {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, 30s);
    }
    std::string NobodyLog() const { return ReadFile(config / "Trackferry/log.txt"); }

    TempDir config;
    TempDir work;
};

}  // namespace

TEST_F(ProgramTest, CleanRunPrintsTheLogAsItGoesAndExits0) {
    TempDir work;
    WriteFile(work / "music/a.mp3", std::string(3000, 'a'));
    WriteFile(work / "music/b.ogg", std::string(5000, 'b'));
    fs::create_directories(work / "stick");

    const Result r = Run({"music", "stick"}, work.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(work / "stick/a.mp3"), std::string(3000, 'a'));
    EXPECT_EQ(ReadFile(work / "stick/b.ogg"), std::string(5000, 'b'));
    // Standard output has the very lines of log.txt, in order, ended by LF.
    const auto lines = LogLines();
    // Compares whole lines with whatever stands before the message, not just the messages; only
    // the line ends differ, LF here and CR LF in the file.
    EXPECT_EQ(SplitLines(r.out, "\n"), lines);
    // Guards front() and back() below, which need at least one line.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(Message(lines.front()), "Trackferry started in unattended mode.");
    EXPECT_TRUE(Contains(LogMessages(),
                         "Finished copying 2 file(s). 0 File(s) already located at the target and 0 "
                         "could not be found.\n"))
        << LogMessages();
    EXPECT_EQ(Message(lines.back()), "Trackferry stopped.");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_empty(runtime.path())) << "the lock is gone with the run";
}

// Started by a service with no standard output, or into a pipe whose
// reader has gone (| head): the run and its log.txt are the same.
TEST_F(ProgramTest, ClosedOrBrokenStandardOutputDoesNotStopTheRun) {
    TempDir work;
    WriteFile(work / "music/a.mp3", "a");
    for (const auto output : {Launch::Output::Closed, Launch::Output::BrokenPipe}) {
        // Starts with an empty stick each time, otherwise a.mp3 of the first round would satisfy
        // the check of the second.
        fs::remove_all(work / "stick");
        fs::create_directories(work / "stick");
        Launch launch = Env();
        launch.output = output;
        Program run(exe, {"music", "stick"}, work.path(), launch);
        EXPECT_EQ(run.Wait(), 0) << run.Err();
        EXPECT_EQ(ReadFile(work / "stick/a.mp3"), "a");
        const std::string log = ReadFile(home / "bin/log.txt");
        // As many CR as LF: losing standard output must not disturb the line ends of the file.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), std::count(log.begin(), log.end(), '\r')) << log;
        EXPECT_EQ(Message(LogLines().back()), "Trackferry stopped.");
    }
}

TEST_F(ProgramTest, UnattendedRunWithRelativeArgumentsCopiesAndCloses) {
    TempDir work;
    WriteFile(work / "music/a.mp3", std::string(3000, 'a'));
    WriteFile(work / "music/b.ogg", std::string(5000, 'b'));
    WriteFile(work / "music/notes.txt", "not audio");
    // Bare names resolve beside the playlist, wherever the program was started.
    WriteFile(work / "music/list.m3u", "#EXTM3U\r\na.mp3\r\nb.ogg\r\nnotes.txt\r\ngone.mp3\r\n");
    fs::create_directories(work / "stick");

    const Result r = Run({"music/list.m3u", "stick"}, work.path());
    // The copy ran, and an entry was not found: 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(work / "stick/a.mp3"), std::string(3000, 'a'));
    EXPECT_EQ(ReadFile(work / "stick/b.ogg"), std::string(5000, 'b'));
    // notes.txt is on the playlist and exists, but is not an audio file, so it is passed over
    // without counting as missing.
    EXPECT_FALSE(fs::exists(work / "stick/notes.txt"));
    EXPECT_TRUE(DotFiles(work / "stick").empty()) << "no temporary file left";

    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(Message(lines.front()), "Trackferry started in unattended mode.");
    EXPECT_EQ(Message(lines.back()), "Trackferry stopped.");
    const std::string all = Messages(lines);
    EXPECT_NE(all.find("Playlist " + (work / "music/list.m3u") + " loaded."), std::string::npos) << all;
    EXPECT_NE(all.find("Error: File does not exists " + (work / "music/gone.mp3") + "."), std::string::npos) << all;
    EXPECT_NE(all.find("Copied to " + (work / "stick/a.mp3") + "."), std::string::npos) << all;
    // The count of files not found is 0 although gone.mp3 is missing: that entry was reported
    // while the playlist loaded and never came to the copy. The exit status of 1 still tells of
    // it.
    EXPECT_NE(all.find("Finished copying 2 file(s). 0 File(s) already located at the target and 0 could not be found."),
              std::string::npos)
        << all;
    EXPECT_TRUE(fs::exists(home / "bin/Trackferry.ini"));
}

TEST_F(ProgramTest, UnattendedRunWithMissingTargetOnlyLogs) {
    TempDir work;
    WriteFile(work / "music/a.mp3", "x");
    const Result r = Run({work / "music", work / "no-such-folder"}, work.path());
    EXPECT_EQ(r.status, 2);
    const std::string all = LogMessages();
    // The source is loaded and logged although the target is missing, so a failed run shows both
    // results.
    EXPECT_NE(all.find("Directory " + (work / "music/") + " loaded."), std::string::npos) << all;
    EXPECT_NE(all.find("Error: Target location does not exists."), std::string::npos) << all;
    EXPECT_EQ(all.find("Copied to"), std::string::npos) << all;
}

// Nothing reaches the copy: 2, and the start folder is never taken for an
// empty argument.
TEST_F(ProgramTest, RunsThatCannotReachTheCopyExit2) {
    TempDir work;
    WriteFile(work / "music/a.mp3", "a");
    WriteFile(work / "music/list.m3u", "a.mp3\r\n");
    WriteFile(work / "started-here.mp3", "must stay where it is");
    fs::create_directories(work / "stick");
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {"missing source", {"music/gone.m3u", "stick"}, "Error: Playlist does not exists."},
        {"missing target", {"music/list.m3u", "no-stick"}, "Error: Target location does not exists."},
        {"empty source", {"", "stick"}, "Error: Playlist does not exists."},
        {"empty target", {"music/list.m3u", ""}, "Error: Target location does not exists."},
        {"an audio file as source", {"music/a.mp3", "stick"}, "Error: Playlist format not supported."},
    };
    const auto before = Snapshot(work.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = Run(c.args, work.path());
        EXPECT_EQ(r.status, 2);
        const std::string all = LogMessages();
        EXPECT_TRUE(Contains(all, std::string(c.error) + "\n")) << all;
        EXPECT_FALSE(Contains(all, "Copied to")) << all;
        EXPECT_FALSE(Contains(all, "Finished copying")) << all;
        EXPECT_TRUE(Contains(r.out, c.error)) << r.out;
    }
    // A profile named by a path that is no file ends the run by itself, with
    // its line: a FIFO would hang a reader, a device fill its memory.
    ASSERT_EQ(::mkfifo((work / "pipe.ini").c_str(), 0644), 0);
    for (const std::string& profile : {work / "pipe.ini", std::string("/dev/zero")}) {
        SCOPED_TRACE(profile);
        const Result r = Run({"--profile", profile, "music/list.m3u", "stick"}, work.path());
        EXPECT_EQ(r.status, 2);
        const std::string line = "Error: Profile " + profile + " cannot be read: it is not a regular file.";
        EXPECT_TRUE(Contains(LogMessages(), line + "\n")) << LogMessages();
        EXPECT_FALSE(Contains(LogMessages(), "Copied to")) << LogMessages();
    }
    fs::remove(work / "pipe.ini");
    // A source that is there but no file, or whose path is longer than the
    // system looks up, says why: never "does not exists", never a hang.
    ASSERT_EQ(::mkfifo((work / "pipe.ini").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((work / "music/pipe.m3u").c_str(), 0644), 0);
    std::string tooLong = work.path();
    while (tooLong.size() <= PATH_MAX) tooLong += "/" + std::string(200, 'd');
    tooLong += "/list.m3u";
    const struct {
        std::string source;
        std::string line;
    } sources[] = {
        {work / "pipe.ini", "Error: File " + (work / "pipe.ini") + " cannot be read: it is not a regular file."},
        {"music/pipe.m3u", "Error: File " + (work / "music/pipe.m3u") + " cannot be read: it is not a regular file."},
        {"/dev/null", "Error: File /dev/null cannot be read: it is not a regular file."},
        {tooLong, "Error: File " + tooLong + " cannot be read: " + std::strerror(ENAMETOOLONG) + "."},
    };
    for (const auto& c : sources) {
        SCOPED_TRACE(c.source.substr(0, 80));
        const Result r = Run({c.source, "stick"}, work.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(Contains(LogMessages(), c.line + "\n")) << LogMessages();
        EXPECT_FALSE(Contains(LogMessages(), "does not exists")) << LogMessages();
        EXPECT_FALSE(Contains(LogMessages(), "Copied to")) << LogMessages();
    }
    fs::remove(work / "pipe.ini");
    fs::remove(work / "music/pipe.m3u");
    EXPECT_EQ(Snapshot(work.path()), before);
}

// What the settings log as the program starts, before the run is under
// way, reaches standard output as every later line does: each once, in order.
TEST_F(ProgramTest, LinesLoggedAtStartReachStandardOutput) {
    TempDir work;
    WriteFile(work / "music/a.mp3", "a");
    fs::create_directories(work / "stick");
    const std::string ini = home / "bin/Trackferry.ini";
    const struct {
        const char* what;
        std::function<void()> make;
        std::string line;
    } cases[] = {
        {"an ini that is a FIFO", [&] { ASSERT_EQ(::mkfifo(ini.c_str(), 0644), 0); },
         "Settings " + ini + " cannot be read ("},
        {"an ini value its key does not take", [&] { WriteFile(ini, "[Trackferry]\nPlay_Order=album\n"); },
         "Settings " + ini + ": Play_Order=album is not one of "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(ini);
        c.make();
        const Result r = Run({"-n", work / "music", work / "stick"}, work.path());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const auto lines = LogLines();
        EXPECT_TRUE(Contains(Messages(lines), c.line)) << Messages(lines);
        EXPECT_EQ(SplitLines(r.out, "\n"), lines);
    }
    fs::remove(ini);
}

TEST_F(ProgramTest, DryRunListsAndLeavesTheTargetUntouched) {
    TempDir work;
    WriteFile(work / "music/a.mp3", std::string(3000, 'a'));
    WriteFile(work / "music/b.mp3", std::string(5000, 'b'));
    // 13 bytes against 5000 in the source: the dry run calls it already located although size and
    // content differ.
    WriteFile(work / "stick/b.mp3", "already there");
    // A dot-file of a killed run: only a real run, holding the lock, removes it.
    WriteFile(work / "stick/.trackferry-999999999-0.part", "left over");
    const auto before = Snapshot(work / "stick");

    for (const char* option : {"--dry-run", "-n"}) {
        SCOPED_TRACE(option);
        const Result r = Run({option, "music", "stick"}, work.path());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(Snapshot(work / "stick"), before);
        const std::string all = LogMessages();
        EXPECT_TRUE(Contains(all, "Random number of files (=")) << all;
        EXPECT_TRUE(Contains(all, "Would copy " + (work / "music/a.mp3") + ".\n")) << all;
        EXPECT_TRUE(Contains(all, "File not copied, " + (work / "stick/b.mp3") + " already located at target.\n"))
            << all;
        // Only a.mp3 is counted: 3000 bytes are 2.9 times 1024, shown rounded down as 2 kb.
        EXPECT_TRUE(Contains(all, "Dry run: 1 file(s) (=2 kb) would be copied, nothing was copied.\n")) << all;
        EXPECT_FALSE(Contains(all, "Removed")) << all;
        // Holds in the second round as well, so log.txt starts anew with each run and does not
        // grow.
        EXPECT_EQ(SplitLines(r.out, "\n"), LogLines());
    }

    // After --, a name like an option is a path: here a real run.
    fs::create_directories(work / "--dry-run");
    // The folder itself is called --dry-run, so a program that still read it as an option would be
    // left with one path and copy nothing.
    WriteFile(work / "--dry-run/c.mp3", "c");
    const Result r = Run({"--", "--dry-run", "stick"}, work.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(work / "stick/c.mp3"), "c");
}

TEST_F(ProgramTest, SigtermStopsBeforeTheNextFileAndSavesTheLog) {
    TempDir work;
    constexpr int kFiles = 10;
    constexpr size_t kSize = 20 << 20;
    const std::string list = BigAlbum(work / "music", kFiles, kSize);
    fs::create_directories(work / "stick");

    Program run(exe, {list, work / "stick"}, work.path(), Env());
    // Copying has begun once anything shows in the target.
    ASSERT_TRUE(run.WaitUntil([&] { return !fs::is_empty(work / "stick"); }, {work / "stick"})) << run.Out();
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 143) << run.Out() << run.Err();

    const std::string all = LogMessages();
    EXPECT_TRUE(Contains(all, "Stop requested by SIGTERM.\n")) << all;
    EXPECT_TRUE(Contains(all, "Copying was aborted, ")) << all;
    EXPECT_EQ(Message(LogLines().back()), "Trackferry stopped.");
    // Whatever has a real name is whole; nothing half-written is left.
    EXPECT_TRUE(DotFiles(work / "stick").empty());
    const auto names = Names(work / "stick");
    EXPECT_GE(names.size(), 1u);
    EXPECT_LT(names.size(), static_cast<size_t>(kFiles)) << "stopped before the last file";
    for (const auto& name : names) EXPECT_EQ(fs::file_size(work / ("stick/" + name)), kSize) << name;
    EXPECT_TRUE(Contains(all, "Copying was aborted, " + std::to_string(names.size()) + " file(s) were copied.")) << all;
}

// A stop is heard while a long playlist loads, not only once the copy has
// begun: the load ends at its next entry and the run with it, its lines in
// order.
TEST_F(ProgramTest, StopDuringALongLoadEndsTheRun) {
    TempDir work;
    // Many entries for one small file make the load slow without needing many files on disk.
    // Lowering the number may let the load end before the signal arrives.
    constexpr int kEntries = 300000;
    WriteFile(work / "music/a.mp3", "a");
    std::string list;
    list.reserve(kEntries * 7);
    for (int i = 0; i < kEntries; ++i) list += "a.mp3\n";
    WriteFile(work / "music/long.m3u", list);
    fs::create_directories(work / "stick");

    Program run(exe, {work / "music/long.m3u", work / "stick"}, work.path(), Env());
    // This line is logged before the entries are read, so the signal is sent while the load has
    // still most of its work to do.
    ASSERT_TRUE(run.WaitUntil([&] { return Contains(run.Out(), "Looking for"); })) << run.Out();
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 143) << run.Out() << run.Err();

    const auto lines = LogLines();
    std::vector<std::string> messages;
    for (const auto& line : lines) messages.push_back(Message(line));
    // Gives the index of the first message that begins with prefix, or messages.size() if there is
    // none. That lets the checks below compare positions as well as absence.
    const auto at = [&](const std::string& prefix) {
        return std::find_if(messages.begin(), messages.end(),
                            [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }) -
               messages.begin();
    };
    const auto stop = at("Stop requested by SIGTERM.");
    const auto aborted = at("Loading was aborted, ");
    // Has to stop the test when the line is absent, because the index is used to read messages
    // further down.
    ASSERT_LT(aborted, static_cast<long>(messages.size())) << Messages(lines);
    EXPECT_LT(stop, aborted);
    EXPECT_EQ(messages.back(), "Trackferry stopped.");
    // stoi reads the digits right after the prefix and stops at the first other character, which
    // yields the number of entries loaded.
    const int loaded = std::stoi(messages[static_cast<size_t>(aborted)].substr(std::string("Loading was aborted, ").size()));
    EXPECT_LT(loaded, kEntries) << "stopped within the load";
    EXPECT_EQ(at("Target location"), static_cast<long>(messages.size())) << "nothing after the stop";
    EXPECT_TRUE(fs::is_empty(work / "stick"));
}

TEST_F(ProgramTest, SigintExits130) {
    TempDir work;
    const std::string list = BigAlbum(work / "music", 4, 20 << 20);
    fs::create_directories(work / "stick");
    Program run(exe, {list, work / "stick"}, work.path(), Env());
    ASSERT_TRUE(run.WaitUntil([&] { return !fs::is_empty(work / "stick"); }, {work / "stick"})) << run.Out();
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(), 130) << run.Out() << run.Err();
    EXPECT_TRUE(Contains(LogMessages(), "Stop requested by SIGINT.\n"));
    EXPECT_TRUE(DotFiles(work / "stick").empty());
}

TEST_F(ProgramTest, KilledRunLeavesItsLogAndTheNextRunCleansUp) {
    TempDir work;
    const std::string list = BigAlbum(work / "music", 1, 200 << 20);
    fs::create_directories(work / "stick");
    {
        Program run(exe, {list, work / "stick"}, work.path(), Env());
        ASSERT_TRUE(run.WaitUntil([&] { return !DotFiles(work / "stick").empty(); }, {work / "stick"})) << run.Out();
        run.Signal(SIGKILL);
        run.Wait();
        EXPECT_EQ(run.TermSignal(), SIGKILL);
    }
    // The log up to the kill, every line whole.
    const auto lines = LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Message(lines.front()), "Trackferry started in unattended mode.");
    EXPECT_TRUE(Contains(Messages(lines), "Random number of files (=")) << Messages(lines);
    EXPECT_FALSE(Contains(Messages(lines), "Trackferry stopped.")) << Messages(lines);
    const auto left = DotFiles(work / "stick");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(Names(work / "stick") == left) << "no half file under a real name";

    WriteFile(work / "more/x.mp3", "x");
    const Result next = Run({work / "more", work / "stick"}, work.path());
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_TRUE(Contains(LogMessages(), "Removed 1 temporary file(s) left by an earlier run.\n")) << LogMessages();
    EXPECT_EQ(Names(work / "stick"), std::vector<std::string>{"x.mp3"});
}

// Whoever cannot wait for a long file to finish signals again: the program
// ends at once, and the next run cleans up after it.
TEST_F(ProgramTest, SecondStopSignalEndsAtOnce) {
    TempDir work;
    const std::string list = BigAlbum(work / "music", 1, 200 << 20);
    fs::create_directories(work / "stick");
    Program run(exe, {list, work / "stick"}, work.path(), Env());
    ASSERT_TRUE(run.WaitUntil([&] { return !DotFiles(work / "stick").empty(); }, {work / "stick"})) << run.Out();
    run.Signal(SIGTERM);
    ASSERT_TRUE(run.WaitUntil([&] { return Contains(run.Out(), "Stop requested by SIGTERM."); })) << run.Out();
    // Held still, so the second signal surely comes while the file is copied.
    run.Signal(SIGSTOP);
    if (!Contains(run.Out(), "Copying was aborted")) {
        run.Signal(SIGINT);
        run.Signal(SIGCONT);
        run.Wait();
        EXPECT_EQ(run.TermSignal(), SIGINT) << run.Out();
        EXPECT_FALSE(Contains(LogMessages(), "Trackferry stopped.")) << LogMessages();
    } else {
        run.Signal(SIGCONT);
        run.Wait();
        GTEST_SKIP() << "the file was done before the second signal";
    }
}

TEST_F(ProgramTest, SecondRunIntoTheSameTargetIsRefused) {
    TempDir work;
    const std::string list = BigAlbum(work / "music", 4, 20 << 20);
    WriteFile(work / "other/y.mp3", "y");
    fs::create_directories(work / "stick");
    // The second run names the target through a link, so it is refused only if the lock goes by
    // the folder and not by the path as typed.
    fs::create_directory_symlink(work / "stick", work / "same-stick");

    Program first(exe, {list, work / "stick"}, work.path(), Env());
    // Held still while it holds the target.
    ASSERT_TRUE(first.WaitUntil([&] { return Contains(first.Out(), "Target location "); })) << first.Out();
    // A stopped process keeps its locks, so the second run surely meets a target in use however
    // quickly the first one copies.
    first.Signal(SIGSTOP);
    const std::string second = OtherCopy("second");
    // Env gives it the same lock folder as the first run; with one of its own it would not see
    // that the target is taken.
    const Result r = RunProgram(second, {work / "other", work / "same-stick"}, work.path(), Env().env);
    // Sent before the checks, so the first run can go on and finish whatever the second one
    // returned.
    first.Signal(SIGCONT);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(Contains(r.out, " - Error: Target location is in use by another run.\n")) << r.out;
    EXPECT_TRUE(Contains(LogMessages("second"), "Error: Target location is in use by another run.\n"));
    EXPECT_FALSE(Contains(r.out, "Copied to")) << r.out;

    EXPECT_EQ(first.Wait(), 0) << first.Out();
    EXPECT_FALSE(fs::exists(work / "stick/y.mp3"));
    EXPECT_EQ(Names(work / "stick").size(), 4u);
}

TEST_F(ProgramTest, WithoutADisplayTheWindowSaysSoAndExits2) {
    TempDir work;
    WriteFile(work / "music/list.m3u", "");
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"music/list.m3u"}, {"a", "b", "c"}}) {
        const Result r = Run(args, work.path());
        EXPECT_EQ(r.status, 2) << args.size();
        EXPECT_EQ(r.out, "");
        // The program without windows has none to need a display for: its
        // usage error is one line and the hint to --help.
        if (!Windowless()) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_TRUE(Contains(r.err, "needs a display")) << r.err;
        } else {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
            EXPECT_TRUE(Contains(r.err, ProgramName() + " --help")) << r.err;
            // Too many is not too few.
            EXPECT_EQ(Contains(r.err, "3 paths given"), args.size() == 3) << r.err;
        }
        EXPECT_TRUE(Contains(r.err, "SOURCE and TARGET")) << r.err;
    }
    EXPECT_FALSE(fs::exists(home / "bin/log.txt"));
}

// An X display number nobody serves here: no socket in its folder.
std::string GoneDisplay() {
    // Counts up from 99 and returns the first number without a socket, for example ":99". There is
    // no upper limit, since some number is bound to be free.
    for (int n = 99;; ++n)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) return ":" + std::to_string(n);
}

// A DISPLAY left in a crontab, a closed ssh -X, a platform with no display
// behind it: a run with a source and a target copies, prints its log and
// exits 0 as without any display. No toolkit platform is ever loaded, so no
// window can be made (Qt names every plugin it looks for under
// QT_DEBUG_PLUGINS, and standard error stays empty).
TEST_F(ProgramTest, TwoArgumentRunNeedsNoUsableDisplay) {
    TempDir work;
    WriteFile(work / "music/a.mp3", std::string(3000, 'a'));
    const std::string gone = GoneDisplay();
    // Covers a local display, the same number in host form (":99" becomes "localhost:99.0"),
    // platforms chosen by name with and without a display, and both display variables together.
    // Each has to give the same result as no display.
    const std::vector<std::vector<std::string>> environments = {
        {"DISPLAY=" + gone},
        {"DISPLAY=localhost:" + gone.substr(1) + ".0"},
        {"QT_QPA_PLATFORM=wayland"},
        {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=wayland-9"},
        {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + gone},
        {"QT_QPA_PLATFORM=offscreen"},
        {"QT_QPA_PLATFORM=minimal"},
        {"WAYLAND_DISPLAY=wayland-9", "DISPLAY=" + gone},
    };
    for (const auto& environment : environments) {
        SCOPED_TRACE(environment.front());
        fs::remove_all(work / "stick");
        fs::create_directories(work / "stick");
        std::vector<std::string> more = environment;
        // Makes Qt write to standard error as soon as it looks for a plugin, so the empty standard
        // error checked below becomes proof and not just silence.
        more.push_back("QT_DEBUG_PLUGINS=1");
        Program run(exe, {"music", "stick"}, work.path(), Env(more));
        EXPECT_EQ(run.Wait(), 0) << run.Out() << run.Err();
        EXPECT_EQ(ReadFile(work / "stick/a.mp3"), std::string(3000, 'a'));
        const auto lines = LogLines();
        EXPECT_EQ(SplitLines(run.Out(), "\n"), lines);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(Message(lines.front()), "Trackferry started in unattended mode.");
        EXPECT_EQ(Message(lines.back()), "Trackferry stopped.");
        EXPECT_EQ(run.Err(), "") << "no toolkit platform was looked for";
    }
}

// The window itself cannot do without a display: one that is gone is named,
// where the toolkit would have ended the program.
TEST_F(ProgramTest, WindowOnADisplayThatIsGoneSaysSoAndExits2) {
    if (Windowless()) GTEST_SKIP() << "no window to show";
    TempDir work;
    WriteFile(work / "music/list.m3u", "");
    const std::string gone = GoneDisplay();
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"music/list.m3u"}}) {
        const Result r = RunProgram(exe, args, work.path(), Env({"DISPLAY=" + gone}).env);
        EXPECT_EQ(r.status, 2) << args.size();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(Contains(r.err, "DISPLAY=" + gone + ") does not answer")) << r.err;
        EXPECT_TRUE(Contains(r.err, "SOURCE and TARGET")) << r.err;
    }
    EXPECT_FALSE(fs::exists(home / "bin/log.txt"));
}

TEST_F(ProgramTest, UsageErrorsExit2WithAHint) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--fast", "a", "b"}, {"-n", "a"}, {"a", "-n", "b"}}) {
        const Result r = Run(args, home.path());
        EXPECT_EQ(r.status, 2) << args.front();
        EXPECT_TRUE(Contains(r.err, ProgramName() + " --help")) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(home / "bin/log.txt"));
}

TEST_F(ProgramTest, HelpAndVersionPrintAndOpenNoWindow) {
    const Result version = RunProgram(exe, {"--version"}, home.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("Trackferry ") + txt::Version + "\n");
    const Result help = RunProgram(exe, {"--help"}, home.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: " + ProgramName() + " "), std::string::npos) << help.out;
    for (const char* part : {"--dry-run", "Exit status", "143"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    EXPECT_FALSE(fs::exists(home / "bin/log.txt"));
    EXPECT_FALSE(fs::exists(home / "bin/Trackferry.ini"));
}

// A portable copy in a folder nobody may write, run as nobody: its files go
// to the configuration folder.
TEST_F(NobodyTest, ReadOnlyProgramFolderKeepsFilesInTheConfigFolder) {
    WriteFile(work / "music/a.mp3", "x");
    const Result r = RunAsNobody({work / "music", work / "stick"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(home / "bin/log.txt"));
    const std::string log = NobodyLog();
    EXPECT_NE(log.find("Trackferry stopped."), std::string::npos) << log;
    // The ini goes to the same folder as the log when the program's folder has none and cannot be
    // written.
    EXPECT_TRUE(fs::exists(config / "Trackferry/Trackferry.ini"));
    EXPECT_EQ(ReadFile(work / "stick/a.mp3"), "x");
}

TEST_F(NobodyTest, ReadOnlyProgramFolderReadsItsOwnIni) {
    // With settings of its own: they are read; only the log goes to the
    // configuration folder.
    const std::string ini = "; mine\r\n[Trackferry]\r\nFilter_Files=.xyz\r\n";
    // Written by root, so the program running as another user can read it but not change it.
    WriteFile(home / "bin/Trackferry.ini", ini);
    WriteFile(work / "music/a.mp3", "x");
    WriteFile(work / "music/b.xyz", "y");
    const Result r = RunAsNobody({work / "music", work / "stick"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(work / "stick/b.xyz"), "y");
    // With Filter_Files=.xyz an mp3 is no longer wanted. b.xyz copied and a.mp3 left out together
    // show that this ini was used and not built-in settings.
    EXPECT_FALSE(fs::exists(work / "stick/a.mp3"));
    // A second ini in the configuration folder would compete with the one beside the program, so
    // none may be made.
    EXPECT_FALSE(fs::exists(config / "Trackferry/Trackferry.ini"));
    EXPECT_EQ(ReadFile(home / "bin/Trackferry.ini"), ini);
    const std::string log = NobodyLog();
    EXPECT_NE(log.find("Looking for .xyz files."), std::string::npos) << log;
}

// No folder for the ini file and the log: the run still ends by itself, with
// its errors on standard output.
TEST_F(NobodyTest, NoWritableDataFolderIsLoggedNotShown) {
    WriteFile(work / "music/a.mp3", "a");
    TempDir readOnly;
    ::chmod(readOnly.path().c_str(), 0755);  // root's: nobody may write there
    // HOME leads to the closed folder as well as XDG_CONFIG_HOME, so there is no other place to
    // fall back on. The lock folder stays writable, so the run can still take its target.
    const Result r = RunProgram(
        exe, {work / "music", work / "stick"}, "/",
        {"XDG_CONFIG_HOME=" + readOnly.path(), "HOME=" + readOnly.path(), "XDG_RUNTIME_DIR=" + runtime.path()},
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, 30s);
    // 1 and not 2: the copy took place, as the last check confirms, and only the program's own
    // files could not be written.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, " - Error: Unable to write to " + readOnly.path())) << r.out;
    EXPECT_TRUE(Contains(r.out, " - Error: Cannot write " + readOnly.path() + "/Trackferry/log.txt")) << r.out;
    EXPECT_EQ(ReadFile(work / "stick/a.mp3"), "a");
}

// Files nobody may read: the run logs the error, ends by itself with its log,
// and nothing is copied.
TEST_F(NobodyTest, UnreadableSourcesEndTheRunWithItsLog) {
    WriteFile(work / "tree/a.mp3", "a");
    WriteFile(work / "tree/sub/locked.mp3", "secret");
    ::chmod((work / "tree/sub/locked.mp3").c_str(), 0000);
    WriteFile(work / "lists/ok.mp3", "ok");
    WriteFile(work / "lists/entry.m3u", "ok.mp3\r\n" + (work / "tree/sub/locked.mp3") + "\r\n");
    WriteFile(work / "lists/locked.m3u", "ok.mp3\r\n");
    ::chmod((work / "lists/locked.m3u").c_str(), 0000);
    WriteFile(work / "closed/a.mp3", "a");
    ::chmod((work / "closed").c_str(), 0000);
    // The error column holds the path the log has to name, so a message that reports a failure
    // without saying where does not pass. The mode 0000 set above stops the program because it
    // does not run as root here.
    const struct {
        const char* what;
        std::string source;
        std::string error;
    } cases[] = {
        {"an unreadable file in a source tree", work / "tree", work / "tree/sub/locked.mp3"},
        {"an unreadable playlist entry", work / "lists/entry.m3u", work / "tree/sub/locked.mp3"},
        {"an unreadable playlist", work / "lists/locked.m3u", work / "lists/locked.m3u"},
        {"an unreadable source folder", work / "closed", "Directory " + (work / "closed/") + " cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = RunAsNobody({c.source, work / "stick"});
        // A single locked file among readable ones is enough to keep the whole run from copying;
        // a.mp3 and ok.mp3 stay behind too.
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        const auto lines = SplitLines(NobodyLog(), "\r\n");
        const std::string all = Messages(lines);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(Message(lines.back()), "Trackferry stopped.");
        EXPECT_TRUE(Contains(all, "Error: ")) << all;
        EXPECT_TRUE(Contains(all, c.error)) << all;
        EXPECT_TRUE(Contains(all, "Permission denied")) << all;
        // The target is still checked and logged after the source has failed, so one log shows the
        // state of both.
        EXPECT_TRUE(Contains(all, "Target location " + (work / "stick/") + " selected")) << all;
        EXPECT_EQ(SplitLines(r.out, "\n"), lines);
        // As nothing is copied in any case, the stick needs no clearing between the rounds.
        EXPECT_TRUE(fs::is_empty(work / "stick"));
    }
}

// Killed while it converts for the car: the stick holds only whole songs
// under their names (and a dot-file), the cache only whole conversions (and
// a temporary file); the next run clears both away and fills the stick.
TEST_F(ProgramTest, KilledWhileConvertingLeavesNoPartialFileNorCacheEntry) {
    TempDir work;
    TempDir cache;
    fs::create_directories(work / "music");
    for (int i = 0; i < 4; ++i)
        testsupport::MakeAudio(work / ("music/song" + std::to_string(i) + ".flac"), testsupport::TFixtureFormat::Flac,
                               {.Seconds = 40.0, .Frequency = 300.0 + 50 * i});
    fs::create_directories(work / "stick");
    WriteFile(home / "bin/Trackferry.ini", "[Trackferry]\nFilter_Files=.flac\n");
    const std::string converted = cache / "trackferry/converted";
    const auto entries = [&] {
        std::vector<std::string> whole;
        if (fs::exists(converted))
            for (const auto& name : Names(converted))
                if (name.front() != '.') whole.push_back(name);
        return whole;
    };
    const Launch launch = Env({"XDG_CACHE_HOME=" + cache.path()});
    {
        Program run(exe, {"--profile", "car", work / "music", work / "stick"}, work.path(), launch);
        ASSERT_TRUE(run.WaitUntil([&] { return !entries().empty(); }, {converted}, 120s)) << run.Out();
        run.Signal(SIGKILL);
        run.Wait();
        EXPECT_EQ(run.TermSignal(), SIGKILL);
    }
    for (const auto& name : Names(work / "stick")) {
        if (name.front() == '.') continue;
        const auto read = testsupport::ReadBack(work / ("stick/" + name));
        EXPECT_NEAR(read.Seconds, 40.0, 0.1) << name;
        EXPECT_EQ(read.DecodeErrors, 0) << name;
    }
    for (const auto& name : entries()) {
        const auto read = testsupport::ReadBack(converted + "/" + name);
        EXPECT_NEAR(read.Seconds, 40.0, 0.1) << name;
        EXPECT_EQ(read.DecodeErrors, 0) << name;
    }

    const Result next = RunProgram(exe, {"--profile", "car", work / "music", work / "stick"}, work.path(), launch.env);
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(Names(work / "stick"),
              (std::vector<std::string>{"Trackferry.m3u", "song0.mp3", "song1.mp3", "song2.mp3", "song3.mp3"}));
    EXPECT_EQ(Names(converted), entries()) << "no temporary file left in the cache";
}

// A new user's first fill: no Trackferry.ini at all, a library of FLAC, Opus
// and AAC, and the car profile named on the command line. Every song loads
// and lands; the ini the run creates still holds the default filter.
TEST_F(ProgramTest, ConvertingProfileOnDefaultsLoadsEveryFormatItReads) {
    TempDir work;
    TempDir cache;
    using testsupport::TFixtureFormat;
    const std::pair<const char*, TFixtureFormat> songs[] = {{"music/Band/One/01 a.flac", TFixtureFormat::Flac},
                                                            {"music/Band/One/02 b.opus", TFixtureFormat::Opus},
                                                            {"music/Band/Two/01 c.m4a", TFixtureFormat::AacLc},
                                                            {"music/Band/Two/02 d.m4a", TFixtureFormat::Alac}};
    for (const auto& [name, format] : songs) {
        fs::create_directories(fs::path(work / name).parent_path());
        testsupport::MakeAudio(work / name, format, {.Seconds = 0.5});
    }
    fs::create_directories(work / "stick");
    ASSERT_FALSE(fs::exists(home / "bin/Trackferry.ini"));
    const Result r = RunProgram(exe, {"--profile", "car", work / "music", work / "stick"}, work.path(),
                                Env({"XDG_CACHE_HOME=" + cache.path()}).env);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string log = LogMessages();
    EXPECT_TRUE(Contains(log, "Looking for .aac ")) << log;
    EXPECT_EQ(log.find("passed over"), std::string::npos) << log;
    std::vector<std::string> landed;
    for (const auto& entry : fs::recursive_directory_iterator(work / "stick"))
        if (entry.is_regular_file() && entry.path().extension() != ".m3u")
            landed.push_back(entry.path().filename().string());
    std::sort(landed.begin(), landed.end());
    EXPECT_EQ(landed, (std::vector<std::string>{"01 a.mp3", "01 c.mp3", "02 b.mp3", "02 d.mp3"})) << log;
    EXPECT_TRUE(Contains(ReadFile(home / "bin/Trackferry.ini"), "Filter_Files=.mp3;.wma;.wav;.ogg"));
}

// Names as a stick or an old library may hold them: bytes that are not
// UTF-8 and a terminal's escape. Standard output and log.txt hold only
// valid UTF-8 without control bytes, and the files still land byte for byte.
TEST_F(ProgramTest, StandardOutputAndTheLogAreValidUtf8WhateverTheNames) {
    TempDir work;
    const std::string odd[] = {"caf\xE9.mp3", "red\x1B[31m.mp3"};
    for (const std::string& name : odd) WriteFile(work / ("music/" + name), "abc");
    WriteFile(work / "music/list.m3u", "missing\x01\xFF.mp3\n" + odd[0] + "\n");
    fs::create_directories(work / "stick");
    fs::create_directories(work / "other");
    for (const auto& args : {std::vector<std::string>{"music", "stick"},
                             std::vector<std::string>{"music/list.m3u", "other"}}) {
        const Result r = Run(args, work.path());
        SCOPED_TRACE(args.front());
        const std::string log = ReadFile(home / "bin/log.txt");
        for (const std::string& text : {r.out, log}) {
            EXPECT_TRUE(platform::IsWellFormedUtf8(text));
            for (const char c : text)
                EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\r') << text;
        }
        EXPECT_TRUE(Contains(r.out, "caf\\xE9.mp3")) << r.out;
    }
    EXPECT_TRUE(Contains(ReadFile(home / "bin/log.txt"), "missing\\x01\xC3\xBF.mp3")) << "read in the code page";
    for (const std::string& name : odd) EXPECT_EQ(ReadFile(work / ("stick/" + name)), "abc");
}

// A cover.jpg that is a FIFO and a Folder.jpg linked to /dev/zero neither
// hang the fill nor fill its memory: each song converts for the car without
// a cover, and its line says which file was passed over.
TEST_F(ProgramTest, CoversThatAreNoFilesLeaveTheSongConvertedWithALine) {
    TempDir work;
    TempDir cache;
    for (const char* album : {"music/A", "music/B"}) fs::create_directories(work / album);
    testsupport::MakeAudio(work / "music/A/one.flac", testsupport::TFixtureFormat::Flac, {.Seconds = 1.0});
    testsupport::MakeAudio(work / "music/B/two.flac", testsupport::TFixtureFormat::Flac, {.Seconds = 1.0, .Frequency = 660});
    ASSERT_EQ(::mkfifo((work / "music/A/cover.jpg").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", work / "music/B/Folder.jpg");
    fs::create_directories(work / "stick");
    WriteFile(home / "bin/Trackferry.ini", "[Trackferry]\nFilter_Files=.flac\n");
    const Result r = RunProgram(exe, {"--profile", "car", work / "music", work / "stick"}, work.path(),
                                Env({"XDG_CACHE_HOME=" + cache.path()}).env, {}, 60s);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Names(work / "stick"), (std::vector<std::string>{"Trackferry.m3u", "one.mp3", "two.mp3"}));
    const std::string all = LogMessages();
    EXPECT_TRUE(Contains(all, "Cover picture of " + (work / "music/A/one.flac") +
                                  " passed over: cover.jpg: it is not a regular file.")) << all;
    EXPECT_TRUE(Contains(all, "Cover picture of " + (work / "music/B/two.flac") +
                                  " passed over: Folder.jpg: it is not a regular file.")) << all;
}

// On a new user's defaults, Artist/Album folders whose albums share track
// names land whole: every song once, the later ones of a name numbered, and
// a second run finds them all where the first put them.
TEST_F(ProgramTest, AlbumsSharingTrackNamesLandWholeOnTheDefaults) {
    TempDir work;
    const struct {
        const char* path;
        double seconds;
    } songs[] = {{"music/Band/Album One/01 Intro.mp3", 0.3},
                 {"music/Band/Album Two/01 Intro.mp3", 0.6},
                 {"music/Other/Live/01 Intro.mp3", 0.9},
                 {"music/Other/Live/02 Outro.mp3", 0.4}};
    for (const auto& song : songs) {
        fs::create_directories(fs::path(work / song.path).parent_path());
        testsupport::MakeAudio(work / song.path, testsupport::TFixtureFormat::Mp3Cbr, {.Seconds = song.seconds});
    }
    fs::create_directories(work / "stick");
    const Result r = Run({"music", "stick"}, work.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(LogMessages(), "Finished copying 4 file(s). 0 File(s) already located at the target")) << r.out;
    const std::vector<std::string> landed = Names(work / "stick");
    EXPECT_EQ(landed, (std::vector<std::string>{"01 Intro (2).mp3", "01 Intro (3).mp3", "01 Intro.mp3", "02 Outro.mp3"}));
    // Each song of the name once, whichever the folder walk met first.
    std::vector<long> lengths;
    for (const std::string& name : landed)
        lengths.push_back(std::lround(testsupport::ReadBack(work / ("stick/" + name)).Seconds * 10));
    std::sort(lengths.begin(), lengths.end());
    EXPECT_EQ(lengths, (std::vector<long>{3, 4, 6, 9}));

    const Result again = Run({"music", "stick"}, work.path());
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(Contains(LogMessages(), "Finished copying 0 file(s). 4 File(s) already located at the target"))
        << again.out;
    EXPECT_EQ(Names(work / "stick"), landed);
}

// On a new user's defaults, two albums' songs of one name and one size are
// two songs: a refresh from the other album after a fill of one copies its
// song beside the first, and the stick checks clean. Which song is which, the tags read back tell.
TEST_F(ProgramTest, SongsOfOneNameAndSizeFromTwoAlbumsBothLand) {
    TempDir work;
    const struct {
        const char* path;
        const char* artist;
        const char* album;
    } songs[] = {{"one/Ann/X/01 Intro.mp3", "Ann", "X"}, {"other/Bob/Y/01 Intro.mp3", "Bob", "Y"}};
    for (const auto& song : songs) {
        fs::create_directories(fs::path(work / song.path).parent_path());
        testsupport::MakeAudio(work / song.path, testsupport::TFixtureFormat::Mp3Cbr, {.Seconds = 0.5});
        testsupport::TFixtureTags tags;
        tags.Artist = song.artist;
        tags.Album = song.album;
        tags.Title = "Intro";
        testsupport::WriteTags(work / song.path, tags);
    }
    ASSERT_EQ(fs::file_size(work / songs[0].path), fs::file_size(work / songs[1].path));
    fs::create_directories(work / "stick");
    const Result first = Run({"--profile", "car", "one", "stick"}, work.path());
    ASSERT_EQ(first.status, 0) << first.out;

    const Result refresh = Run({"--refresh", "other", "stick"}, work.path());
    EXPECT_EQ(refresh.status, 0) << refresh.out;
    EXPECT_TRUE(Contains(LogMessages(), "Finished copying 1 file(s). 0 File(s) already located at the target"))
        << refresh.out;
    EXPECT_EQ(Names(work / "stick"), (std::vector<std::string>{"01 Intro (2).mp3", "01 Intro.mp3", "Trackferry.m3u"}));
    std::set<std::string> artists;
    for (const char* name : {"01 Intro.mp3", "01 Intro (2).mp3"}) {
        const TagLib::FileRef landed((work / (std::string("stick/") + name)).c_str());
        if (landed.tag() != nullptr) artists.insert(landed.tag()->artist().to8Bit(true));
    }
    EXPECT_EQ(artists, (std::set<std::string>{"Ann", "Bob"}));
    const Result check = Run({"--check", "stick"}, work.path());
    EXPECT_TRUE(Contains(check.out, "0 finding(s)")) << check.out;
}

// A stop while one long packet is being converted ends the run by itself
// (the conversion is stopped between two slices of the packet, not at its
// end): the stop line, the status of a stop, and nothing on the stick. The
// conversion is under way once the program holds its output, a file
// without a name in the cache's folder.
TEST_F(ProgramTest, StopDuringOneLongPacketEndsTheRun) {
    TempDir work;
    TempDir cache;
    fs::create_directories(work / "music");
    testsupport::MakeOnePacketPcm(work / "music/one.mka", 300);
    fs::create_directories(work / "stick");
    WriteFile(home / "bin/Trackferry.ini", "[Trackferry]\nFilter_Files=.mka\n");
    Program run(exe, {"--profile", "car", work / "music", work / "stick"}, work.path(),
                Env({"XDG_CACHE_HOME=" + cache.path()}));
    const std::string fds = "/proc/" + std::to_string(run.Pid()) + "/fd";
    const auto converting = [&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fds, ec)) {
            const std::string to = fs::read_symlink(entry.path(), ec).string();
            if (!ec && to.starts_with(cache.path()) && to.ends_with("(deleted)")) return true;
        }
        return false;
    };
    ASSERT_TRUE(run.WaitUntil(converting, {cache / "trackferry/converted"}, 120s)) << run.Out();
    const auto stopped = std::chrono::steady_clock::now();
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 143) << run.Out() << run.Err();
    std::printf("[ stop ] the run ended %.2f s after SIGTERM\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count());
    EXPECT_TRUE(Contains(LogMessages(), "Stop requested by SIGTERM.\n")) << LogMessages();
    EXPECT_TRUE(Names(work / "stick").empty() || Names(work / "stick") == std::vector<std::string>{"Trackferry.m3u"})
        << "nothing converted lands";
    EXPECT_TRUE(DotFiles(work / "stick").empty());
}

// On a new user's defaults the stick playlist is what it always was: none
// without a profile, and with the built-in car profile Trackferry.m3u, the
// record itself, byte for byte; no other playlist and no hidden record.
TEST_F(ProgramTest, TheDefaultPlaylistIsTheRecordAsItWas) {
    TempDir work;
    const std::string names[] = {"#1 Hit.mp3", "Caf\xC3\xA9.mp3"};
    fs::create_directories(work / "music");
    for (const std::string& name : names)
        testsupport::MakeAudio(work / ("music/" + name), testsupport::TFixtureFormat::Mp3Cbr, {.Seconds = 0.3});
    fs::create_directories(work / "plain");
    fs::create_directories(work / "car");
    ASSERT_FALSE(fs::exists(home / "bin/Trackferry.ini"));
    Result r = Run({"music", "plain"}, work.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Names(work / "plain"), (std::vector<std::string>{names[0], names[1]}));

    TempDir cache;
    r = RunProgram(exe, {"--profile", "car", work / "music", work / "car"}, work.path(),
                   Env({"XDG_CACHE_HOME=" + cache.path()}).env);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Names(work / "car"), (std::vector<std::string>{names[0], names[1], "Trackferry.m3u"}));
    std::string expected = "#EXTM3U\r\n#EXTTRACKFERRY:record=1,files=2,profile=car\r\n";
    for (const std::string& name : names) {
        struct stat st {};
        ASSERT_EQ(::stat((work / ("car/" + name)).c_str(), &st), 0);
        char nsec[16];
        std::snprintf(nsec, sizeof nsec, "%09ld", static_cast<long>(st.st_mtim.tv_nsec));
        expected += "#EXTTRACKFERRY:size=" + std::to_string(st.st_size) + ",mtime=" + std::to_string(st.st_mtim.tv_sec) +
                    "." + nsec + "\r\n#EXTINF:-1," + name.substr(0, name.size() - 4) + "\r\n" +
                    (name.front() == '#' ? "./" : "") + name + "\r\n";
    }
    EXPECT_EQ(ReadFile(work / "car/Trackferry.m3u"), expected);
}

// A car stick whose record was cut short: below its first two lines, the
// refresh still fills it for the car and the record names the car again;
// within them, the refresh says so on one line, exits 2 and touches
// nothing, never falling back to copying raw files.
TEST_F(ProgramTest, ARefreshOfADamagedRecordKeepsTheProfileOrStops) {
    TempDir work;
    fs::create_directories(work / "music");
    testsupport::MakeAudio(work / "music/a.flac", testsupport::TFixtureFormat::Flac, {.Seconds = 0.3});
    testsupport::MakeAudio(work / "music/b.flac", testsupport::TFixtureFormat::Flac, {.Seconds = 0.4});
    const std::string record = work / "stick/Trackferry.m3u";
    for (const bool headerIntact : {true, false}) {
        SCOPED_TRACE(headerIntact ? "cut below the header" : "cut within the header");
        fs::remove_all(work / "stick");
        fs::create_directories(work / "stick");
        ASSERT_EQ(Run({"--profile", "car", "music", "stick"}, work.path()).status, 0);
        const std::string text = ReadFile(record);
        WriteFile(record, text.substr(0, headerIntact ? text.size() - 3 : text.find("files=") + 3));
        const auto before = Snapshot(work / "stick");

        const Result r = Run({"--refresh", "music", "stick"}, work.path());
        const std::string damaged = "Error: Record " + fs::canonical(record).string() + " is damaged";
        if (headerIntact) {
            EXPECT_EQ(r.status, 1) << r.out;  // the damaged record's line
            EXPECT_TRUE(Contains(r.out, damaged)) << r.out;
            EXPECT_FALSE(fs::exists(work / "stick/a.flac")) << r.out;
            EXPECT_NE(ReadFile(record).find("profile=car\r\n"), std::string::npos) << ReadFile(record);
            continue;
        }
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_TRUE(Contains(r.out, damaged + " (it does not end with a whole line) and does not say which profile "
                                              "filled the target; nothing was done."))
            << r.out;
        EXPECT_FALSE(Contains(r.out, "Looking for")) << r.out;
        EXPECT_EQ(Snapshot(work / "stick"), before);
    }
}

// A stick folder inside the library it is filled from: a later run loads the
// stick's own files with the library, and finds them on the stick rather
// than copying each as a numbered twin of itself.
TEST_F(ProgramTest, ATargetInsideTheSourceIsNotFilledWithItsOwnFiles) {
    TempDir work;
    TempDir cache;
    const char* songs[] = {"music/Band/One/01 Intro.mp3", "music/Band/Two/01 Intro.flac",
                           "music/Other/Live/02 Outro.mp3"};
    for (const char* song : songs) {
        fs::create_directories(fs::path(work / song).parent_path());
        const bool flac = fs::path(song).extension() == ".flac";
        testsupport::MakeAudio(work / song,
                               flac ? testsupport::TFixtureFormat::Flac : testsupport::TFixtureFormat::Mp3Cbr,
                               {.Seconds = 0.4});
    }
    const Launch env = Env({"XDG_CACHE_HOME=" + cache.path()});
    for (const char* profile : {"copy", "car"}) {
        SCOPED_TRACE(profile);
        fs::remove_all(work / "music/stick");
        fs::create_directories(work / "music/stick");
        const Result first = RunProgram(exe, {"--profile", profile, "music", "music/stick"}, work.path(), env.env);
        EXPECT_EQ(first.status, 0) << first.out;
        const std::vector<std::string> landed = Names(work / "music/stick");
        ASSERT_FALSE(landed.empty());
        for (int run = 0; run < 2; ++run) {
            const Result dry =
                RunProgram(exe, {"--dry-run", "--profile", profile, "music", "music/stick"}, work.path(), env.env);
            EXPECT_TRUE(Contains(dry.out, "Dry run: 0 file(s) (=0 kb) would be copied")) << dry.out;
            const Result again = RunProgram(exe, {"--profile", profile, "music", "music/stick"}, work.path(), env.env);
            EXPECT_EQ(again.status, 0) << again.out;
            EXPECT_TRUE(Contains(again.out, "Finished copying 0 file(s).")) << again.out;
            EXPECT_EQ(Names(work / "music/stick"), landed);
        }
    }
}
