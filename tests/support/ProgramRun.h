#pragma once
// The built program, run as a portable copy in a folder of its own, the way
// a script starts it: no display, its log read back afterwards.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace testsupport {

struct ProgramRun {
    int Status = -1;
    std::vector<std::string> Messages;  // log.txt's lines without their times
};

// How a run is started beside its arguments.
struct ProgramLaunch {
    std::vector<std::string> Env;     // entries added to the environment
    std::vector<std::string> Unset;   // variables taken out of it
    std::vector<std::string> Prefix;  // a command that starts the program (strace ...)
    std::string Ini;                  // its Trackferry.ini; empty: none (it makes one)
};

// The program started and left to run; killed when the object goes while it
// still runs. Standard output goes to a file that can be read meanwhile.
class RunningProgram {
public:
    explicit RunningProgram(const std::vector<std::string>& args, const ProgramLaunch& launch = {}) {
        const std::string exe = Home / "trackferry";
        std::filesystem::copy_file(TRACKFERRY_BIN, exe);
        if (!launch.Ini.empty()) WriteFile(Home / "Trackferry.ini", launch.Ini);
        const std::string out = Home / "out.txt";
        Pid = ::fork();
        if (Pid == 0) {
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
            for (const auto& name : launch.Unset) ::unsetenv(name.c_str());
            for (const auto& entry : launch.Env) ::putenv(const_cast<char*>(entry.c_str()));
            const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(file, 1);
            ::dup2(null, 2);
            std::vector<char*> argv;
            for (const auto& p : launch.Prefix) argv.push_back(const_cast<char*>(p.c_str()));
            argv.push_back(const_cast<char*>(exe.c_str()));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~RunningProgram() {
        if (Pid > 0 && !Done) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    std::string Out() const { return ReadFile(Home / "out.txt"); }
    void Signal(int signal) const { ::kill(Pid, signal); }
    bool Ended() {
        if (!Done && ::waitpid(Pid, &WaitStatus, WNOHANG) == Pid) Done = true;
        return Done;
    }
    // Until `ready` holds, the program ends or `timeout` runs out.
    bool WaitUntil(const std::function<bool()>& ready,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!ready()) {
            if (Ended() || std::chrono::steady_clock::now() > deadline) return ready();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Waits for the end: its exit status and log, or -1 when a signal ended it.
    ProgramRun Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(120000)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!Ended() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!Ended()) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, &WaitStatus, 0);
            Done = true;
        }
        ProgramRun run;
        run.Status = WIFEXITED(WaitStatus) ? WEXITSTATUS(WaitStatus) : -1;
        const std::string text = ReadFile(Home / "log.txt");
        size_t start = 0;
        for (size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2) {
            const std::string line = text.substr(start, pos - start);
            run.Messages.push_back(line.substr(line.find(" - ") + 3));
        }
        return run;
    }

private:
    TempDir Home;
    pid_t Pid = -1;
    bool Done = false;
    int WaitStatus = 0;
};

inline ProgramRun RunProgram(const std::vector<std::string>& args, const ProgramLaunch& launch = {}) {
    return RunningProgram(args, launch).Wait();
}

}  // namespace testsupport
