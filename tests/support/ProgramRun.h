#pragma once
// The built program started for real, as a user or a script starts it: no
// display, its standard output and error in files, killed when the test
// lets go of it still running. RunProgram({args}) runs a portable copy in a
// folder of its own and reads its log back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace testsupport {

// Blocks until the child `pid` has ended or `timeout` has passed, woken by
// the end itself (a pidfd), not by a timer: true when it has ended. The
// child is left to be reaped.
inline bool AwaitEnd(pid_t pid, std::chrono::milliseconds timeout) {
    // Called by number: this C library's header declares it for C only.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return false;
    pollfd ended{fd, POLLIN, 0};
    const int ready = ::poll(&ended, 1, static_cast<int>(std::min<std::int64_t>(timeout.count(), INT32_MAX)));
    ::close(fd);
    return ready == 1;
}

// Blocks until `ready` holds, the child `pid` ends or `timeout` passes, and
// answers `ready`. No timer wakes it: `ready` is asked again whenever a
// file or folder of `watched` changes (one not made yet is watched through
// the nearest folder above it) and when the child ends. `ready` itself
// must change nothing there.
inline bool AwaitState(pid_t pid, const std::function<bool()>& ready, const std::vector<std::string>& watched,
                       std::chrono::milliseconds timeout) {
    const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool holds = false;
    for (;;) {
        for (const std::string& path : watched) {
            std::filesystem::path at = path;
            std::error_code ec;
            while (!std::filesystem::exists(at, ec) && at.has_parent_path() && at != at.parent_path())
                at = at.parent_path();
            ::inotify_add_watch(events, at.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE);
        }
        if ((holds = ready())) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || events < 0 || ended < 0) break;
        pollfd wake[2] = {{events, POLLIN, 0}, {ended, POLLIN, 0}};
        if (::poll(wake, 2, static_cast<int>(std::min<std::int64_t>(left.count(), INT32_MAX))) <= 0) break;
        char drained[4096];
        while (::read(events, drained, sizeof drained) > 0) {
        }
        if (wake[1].revents != 0) {
            holds = ready();
            break;
        }
    }
    if (events >= 0) ::close(events);
    if (ended >= 0) ::close(ended);
    return holds || ready();
}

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

    // Until `ready` holds, or the program ends, or time runs out; `ready`
    // is asked when the program writes its output or `watched` changes.
    bool WaitUntil(const std::function<bool()>& ready, std::vector<std::string> watched,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        watched.push_back(outPath_);
        return done_ ? ready() : AwaitState(pid_, ready, watched, timeout);
    }
    bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return WaitUntil(ready, {}, timeout);
    }

    // The exit status; -1 when a signal ended it (see TermSignal) or it had
    // to be killed after `timeout`.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        if (!done_ && !AwaitEnd(pid_, timeout)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &wstatus_, 0);
            done_ = true;
            ADD_FAILURE() << "program did not end by itself";
            return -1;
        }
        if (!done_) ::waitpid(pid_, &wstatus_, 0);
        done_ = true;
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
    // Until `ready` holds, the program ends or `timeout` runs out; `ready`
    // is asked when the program writes its output or `watched` changes.
    bool WaitUntil(const std::function<bool()>& ready, std::vector<std::string> watched = {},
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) {
        watched.push_back(Home / "out.txt");
        return Done ? ready() : AwaitState(Pid, ready, watched, timeout);
    }
    // Waits for the end: its exit status and log, or -1 when a signal ended it.
    ProgramRun Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(120000)) {
        if (!Done && !AwaitEnd(Pid, timeout)) ::kill(Pid, SIGKILL);
        if (!Done) ::waitpid(Pid, &WaitStatus, 0);
        Done = true;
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
