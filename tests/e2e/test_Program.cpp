// The built program, run for real as a user or a script would start it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "TestSupport.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

struct Result {
    int status = -1;  // exit status, or -1 when killed / timed out
    std::string out;
};

// Runs `exe` with `args` in `cwd`; extra environment entries are added.
// Killed after `timeout`.
Result RunProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
           const std::vector<std::string>& env = {}, const std::vector<std::string>& prefix = {},
           std::chrono::seconds timeout = std::chrono::seconds(60)) {
    TempDir outDir;
    const std::string outPath = outDir / "out.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::close(fd);
        }
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const auto& p : prefix) argv.push_back(const_cast<char*>(p.c_str()));
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    Result result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int wstatus = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            ADD_FAILURE() << "program did not end by itself";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    result.out = ReadFile(outPath);
    return result;
}

// A portable copy of the program in its own folder: its ini and log land
// beside it, never beside the build.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home / "bin");
        exe = home / "bin/trackferry";
        fs::copy_file(TRACKFERRY_BIN, exe);
    }
    std::vector<std::string> LogLines() const {
        const std::string text = ReadFile(home / "bin/log.txt");
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
            lines.push_back(text.substr(start, pos - start));
        EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
        return lines;
    }
    static std::string Message(const std::string& line) {
        const auto pos = line.find(" - ");
        return pos == std::string::npos ? line : line.substr(pos + 3);
    }

    TempDir home;
    std::string exe;
};

}  // namespace

TEST_F(ProgramTest, UnattendedRunWithRelativeArgumentsCopiesAndCloses) {
    TempDir work;
    WriteFile(work / "music/a.mp3", std::string(3000, 'a'));
    WriteFile(work / "music/b.ogg", std::string(5000, 'b'));
    WriteFile(work / "music/notes.txt", "not audio");
    // Bare names resolve beside the playlist, wherever the program was started.
    WriteFile(work / "music/list.m3u", "#EXTM3U\r\na.mp3\r\nb.ogg\r\nnotes.txt\r\ngone.mp3\r\n");
    fs::create_directories(work / "stick");

    const Result r = RunProgram(exe, {"music/list.m3u", "stick"}, work.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(work / "stick/a.mp3"), std::string(3000, 'a'));
    EXPECT_EQ(ReadFile(work / "stick/b.ogg"), std::string(5000, 'b'));
    EXPECT_FALSE(fs::exists(work / "stick/notes.txt"));
    for (const auto& e : fs::directory_iterator(work / "stick"))
        EXPECT_NE(e.path().filename().string().front(), '.') << "no temporary file left";

    const auto lines = LogLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(Message(lines.front()), "Trackferry started in unattended mode.");
    EXPECT_EQ(Message(lines.back()), "Trackferry stopped.");
    std::string all;
    for (const auto& l : lines) all += Message(l) + "\n";
    EXPECT_NE(all.find("Playlist " + (work / "music/list.m3u") + " loaded."), std::string::npos) << all;
    EXPECT_NE(all.find("Error: File does not exists " + (work / "music/gone.mp3") + "."), std::string::npos) << all;
    EXPECT_NE(all.find("Copied to " + (work / "stick/a.mp3") + "."), std::string::npos) << all;
    EXPECT_NE(all.find("Finished copying 2 file(s). 0 File(s) already located at the target and 0 could not be found."),
              std::string::npos)
        << all;
    EXPECT_TRUE(fs::exists(home / "bin/Trackferry.ini"));
}

TEST_F(ProgramTest, UnattendedRunWithMissingTargetOnlyLogs) {
    TempDir work;
    WriteFile(work / "music/a.mp3", "x");
    const Result r = RunProgram(exe, {work / "music", work / "no-such-folder"}, work.path());
    EXPECT_EQ(r.status, 0);
    std::string all;
    for (const auto& l : LogLines()) all += Message(l) + "\n";
    EXPECT_NE(all.find("Directory " + (work / "music/") + " loaded."), std::string::npos) << all;
    EXPECT_NE(all.find("Error: Target location does not exists."), std::string::npos) << all;
    EXPECT_EQ(all.find("Copied to"), std::string::npos) << all;
}

TEST_F(ProgramTest, HelpAndVersionPrintAndOpenNoWindow) {
    const Result version = RunProgram(exe, {"--version"}, home.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Trackferry v2.40\n");
    const Result help = RunProgram(exe, {"--help"}, home.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: trackferry"), std::string::npos);
    EXPECT_FALSE(fs::exists(home / "bin/log.txt"));
    EXPECT_FALSE(fs::exists(home / "bin/Trackferry.ini"));
}

TEST_F(ProgramTest, ReadOnlyProgramFolderKeepsFilesInTheConfigFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    // The program folder belongs to root; the run is made as nobody.
    fs::permissions(home.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(home / "bin", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    TempDir config;
    ASSERT_EQ(::chown(config.path().c_str(), 65534, 65534), 0);
    ::chmod(config.path().c_str(), 0755);
    TempDir work;
    WriteFile(work / "music/a.mp3", "x");
    fs::create_directories(work / "stick");
    ASSERT_EQ(::chown((work / "stick").c_str(), 65534, 65534), 0);
    ::chmod(work.path().c_str(), 0755);

    const Result r = RunProgram(exe, {work / "music", work / "stick"}, "/",
                         {"XDG_CONFIG_HOME=" + config.path(), "HOME=" + config.path()},
                         {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    if (r.status == 127) GTEST_SKIP() << "setpriv not available";
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(home / "bin/log.txt"));
    const std::string log = ReadFile(config / "Trackferry/log.txt");
    EXPECT_NE(log.find("Trackferry stopped."), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(config / "Trackferry/Trackferry.ini"));
    EXPECT_EQ(ReadFile(work / "stick/a.mp3"), "x");
}

TEST_F(ProgramTest, ReadOnlyProgramFolderReadsItsOwnIni) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    // A portable copy on a folder its user cannot write to, with its own
    // settings: they are read; only the log goes to the configuration folder.
    const std::string ini = "; mine\r\n[Trackferry]\r\nFilter_Files=.xyz\r\n";
    WriteFile(home / "bin/Trackferry.ini", ini);
    fs::permissions(home.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(home / "bin", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    TempDir config;
    ASSERT_EQ(::chown(config.path().c_str(), 65534, 65534), 0);
    TempDir work;
    WriteFile(work / "music/a.mp3", "x");
    WriteFile(work / "music/b.xyz", "y");
    fs::create_directories(work / "stick");
    ASSERT_EQ(::chown((work / "stick").c_str(), 65534, 65534), 0);
    ::chmod(work.path().c_str(), 0755);

    const Result r = RunProgram(exe, {work / "music", work / "stick"}, "/",
                                {"XDG_CONFIG_HOME=" + config.path(), "HOME=" + config.path()},
                                {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    if (r.status == 127) GTEST_SKIP() << "setpriv not available";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(work / "stick/b.xyz"), "y");
    EXPECT_FALSE(fs::exists(work / "stick/a.mp3"));
    EXPECT_FALSE(fs::exists(config / "Trackferry/Trackferry.ini"));
    EXPECT_EQ(ReadFile(home / "bin/Trackferry.ini"), ini);
    const std::string log = ReadFile(config / "Trackferry/log.txt");
    EXPECT_NE(log.find("Looking for .xyz files."), std::string::npos) << log;
}
