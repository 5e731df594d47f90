#pragma once
// Runs a piece of a test as a user whom file permissions bind: as nobody in
// a child process when the tests run as root, else right here. What it
// returns comes back as text.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>

namespace testsupport {

inline std::string AsUnprivileged(const std::function<std::string()>& work) {
    if (::geteuid() != 0) return work();
    int pipe[2];
    if (::pipe(pipe) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        std::string text = "could not become nobody";
        if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
            ::setresuid(65534, 65534, 65534) == 0) {
            try {
                text = work();
            } catch (const std::exception& e) {
                text = std::string("threw: ") + e.what();
            }
        }
        const ssize_t written = ::write(pipe[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(pipe[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(pipe[0]);
    ::waitpid(pid, nullptr, 0);
    return text;
}

}  // namespace testsupport
