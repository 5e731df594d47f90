// Start-up of a run with a source and a target and no display: the run on
// standard output, which loads no toolkit platform and makes no window,
// against the way it started before (the windows hosting the same run on
// Qt's offscreen platform), the program printing its version, and `true`.
// Prints figures and ratios; never fails on time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/platform/Platform.h"
#include "core/run/uCoreObjects.h"
#include "gui/common/uApplication.h"
#include "gui/uMain.h"
#include "gui/uWindows.h"

extern char** environ;

namespace {

constexpr int kRounds = 15;

// The program as it started before: the windows on the offscreen platform,
// the run hosted by them, started at once.
int TheOldWay(char** argv, const std::string& source, const std::string& target, const std::string& data) {
    platform::SetDataDirOverride(data);
    int argc = 1;
    TApplication app(argc, argv);
    TCoreObjects core(true);
    TRunOptions options;
    options.Fill.DryRun = true;
    options.EchoToStdout = true;
    options.StartAtOnce = true;
    TfrmMain window(core, {source, target}, options);
    BuildWindows(window);
    window.Start();
    window.show();
    app.exec();
    return window.ExitStatus();
}

// The environment of a cron job or a service: no display at all, plus `extra`.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            entry.rfind("QT_QPA_PLATFORM=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Seconds from spawning `args` to its end, its output thrown away.
double Timed(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) ::waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1 ? seconds : -1;
}

struct TPeer {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::string> Env;
    std::vector<double> Times;
    double Best() const { return *std::min_element(Times.begin(), Times.end()); }
    double Median() const {
        std::vector<double> t = Times;
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--the-old-way") == 0) return TheOldWay(argv, argv[2], argv[3], argv[4]);

    testsupport::TempDir dir;
    const std::string exe = dir / "trackferry";
    std::filesystem::copy_file(testsupport::BuiltProgram("trackferry"), exe);
    for (int i = 0; i < 20; ++i) testsupport::WriteFile(dir / ("music/" + std::to_string(i) + ".mp3"), "x");
    std::filesystem::create_directories(dir / "stick");
    const std::string self = std::filesystem::canonical("/proc/self/exe");

    std::vector<TPeer> peers = {
        {"true", {"true"}, Environment({}), {}},
        {"trackferry --version", {exe, "--version"}, Environment({}), {}},
        {"run, no display (DISPLAY unset)", {exe, "-n", dir / "music", dir / "stick"}, Environment({}), {}},
        {"run, display gone (DISPLAY=:99)", {exe, "-n", dir / "music", dir / "stick"},
         Environment({"DISPLAY=:99"}), {}},
        {"the old way (windows, offscreen)", {self, "--the-old-way", dir / "music", dir / "stick", dir / "old"},
         Environment({"QT_QPA_PLATFORM=offscreen"}), {}},
    };
    std::filesystem::create_directories(dir / "old");
    // Rounds interleave the peers, so whatever else the machine does weighs
    // on each alike.
    for (int round = 0; round < kRounds; ++round)
        for (TPeer& peer : peers) {
            const double t = Timed(peer.Args, peer.Env);
            if (t < 0) {
                std::printf("%s failed\n", peer.Name);
                return 1;
            }
            peer.Times.push_back(t);
        }
    const TPeer& old = peers.back();
    const TPeer& headless = peers[2];
    std::printf("start-up to the end of a dry run of 20 files, best and median of %d:\n", kRounds);
    for (const TPeer& peer : peers)
        std::printf("  %-36s %7.3f s  %7.3f s\n", peer.Name, peer.Best(), peer.Median());
    std::printf("ratio run without display / the old way: %.2f (best), %.2f (median)\n",
                headless.Best() / old.Best(), headless.Median() / old.Median());
    std::printf("run without display less `true`: %.3f s (before: 0.05 to 0.07 s, the old way less `true`: %.3f s)\n",
                headless.Best() - peers[0].Best(), old.Best() - peers[0].Best());
    return 0;
}
