#pragma once
// The built program started for real, as a user or a script starts it: no
// display, its standard output and error in files, killed when the test
// lets go of it still running. RunProgram({args}) runs a portable copy in a
// folder of its own and reads its log back.
#include <fcntl.h>
#include <gtest/gtest.h>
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

struct Launch {
    std::vector<std::string> env;     // entries added to the environment
    std::vector<std::string> prefix;  // a command that starts the program (setpriv ...)
    enum class Output { File, Closed, BrokenPipe } output = Output::File;  // standard output
};

// The program started in `cwd` with DISPLAY, WAYLAND_DISPLAY and
// QT_QPA_PLATFORM unset; standard output and error go to files that can be
// read while it runs. Killed when the test lets go of it still running.
class Program {
public:
    Program(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
            const Launch& launch = {})
        : outPath_(outDir_ / "out.txt"), errPath_(outDir_ / "err.txt") {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            Redirect(outPath_, 1);
            Redirect(errPath_, 2);
            if (launch.output == Launch::Output::Closed) ::close(1);
            if (launch.output == Launch::Output::BrokenPipe) {
                int fds[2];
                if (::pipe(fds) != 0) ::_exit(126);
                ::dup2(fds[1], 1);
                ::close(fds[0]);  // nobody reads
                ::close(fds[1]);
            }
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
            for (const auto& e : launch.env) ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            for (const auto& p : launch.prefix) argv.push_back(const_cast<char*>(p.c_str()));
            argv.push_back(const_cast<char*>(exe.c_str()));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Program() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t Pid() const { return pid_; }
    std::string Out() const { return ReadFile(outPath_); }
    std::string Err() const { return ReadFile(errPath_); }
    void Signal(int signal) const { ::kill(pid_, signal); }

    // Polls `ready` until it holds, or the program ends, or time runs out.
    bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!ready()) {
            if (Ended() || std::chrono::steady_clock::now() > deadline) return ready();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The exit status; -1 when a signal ended it (see TermSignal) or it had
    // to be killed after `timeout`.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!Ended()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &wstatus_, 0);
                done_ = true;
                ADD_FAILURE() << "program did not end by itself";
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return WIFEXITED(wstatus_) ? WEXITSTATUS(wstatus_) : -1;
    }
    int TermSignal() const { return WIFSIGNALED(wstatus_) ? WTERMSIG(wstatus_) : 0; }

private:
    static void Redirect(const std::string& path, int to) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd >= 0) {
            ::dup2(fd, to);
            ::close(fd);
        }
    }
    bool Ended() {
        if (!done_ && ::waitpid(pid_, &wstatus_, WNOHANG) == pid_) done_ = true;
        return done_;
    }

    TempDir outDir_;
    std::string outPath_, errPath_;
    pid_t pid_ = -1;
    bool done_ = false;
    int wstatus_ = 0;
};

struct Result {
    int status = -1;  // exit status, or -1 when killed / timed out
    std::string out;
    std::string err;
};

// Runs `exe` with `args` in `cwd` to its end; extra environment entries are
// added. Killed after `timeout`.
inline Result RunProgram(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                  const std::vector<std::string>& env = {}, const std::vector<std::string>& prefix = {},
                  std::chrono::seconds timeout = std::chrono::seconds(60)) {
    Program program(exe, args, cwd, {env, prefix});
    Result result;
    result.status = program.Wait(timeout);
    result.out = program.Out();
    result.err = program.Err();
    return result;
}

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
        std::filesystem::copy_file(BuiltProgram("trackferry"), exe);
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
