#pragma once
// The built program, run as a portable copy in a folder of its own, the way
// a script starts it: no display, its log read back afterwards.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace testsupport {

struct ProgramRun {
    int Status = -1;
    std::vector<std::string> Messages;  // log.txt's lines without their times
};

// What the program finds when it starts: its Trackferry.ini (none: it makes
// one) and environment variables set for it.
struct ProgramSetup {
    std::string Ini;
    std::vector<std::pair<std::string, std::string>> Env;
};

inline ProgramRun RunProgram(const std::vector<std::string>& args, const ProgramSetup& setup = {}) {
    TempDir home;
    const std::string exe = home / "trackferry";
    std::filesystem::copy_file(TRACKFERRY_BIN, exe);
    if (!setup.Ini.empty()) WriteFile(home / "Trackferry.ini", setup.Ini);
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [name, value] : setup.Env) ::setenv(name.c_str(), value.c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ProgramRun run;
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string text = ReadFile(home / "log.txt");
    size_t start = 0;
    for (size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2) {
        const std::string line = text.substr(start, pos - start);
        run.Messages.push_back(line.substr(line.find(" - ") + 3));
    }
    return run;
}

}  // namespace testsupport
