#include "core/platform/Process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace platform {

void OpenStandardFiles() {
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF && ::open("/dev/null", O_RDWR) != fd) return;
}

void* LoadedFunction(const char* name) { return ::dlsym(RTLD_DEFAULT, name); }

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

namespace {
int pipeFds[2] = {-1, -1};
constexpr int kSignals[] = {SIGINT, SIGTERM};

void SetAction(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on by themselves.
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

void OnSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe drops the byte: a stop is already waiting there.
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &number, 1);
    // The stop is under way, whatever the run is busy with and whenever it
    // looks into the pipe: a second signal ends the program at once.
    SetAction(SIG_DFL);
    errno = saved;
}
}  // namespace

TStopSignalPipe::TStopSignalPipe() {
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    SetAction(OnSignal);
}

TStopSignalPipe::~TStopSignalPipe() {
    SetAction(SIG_DFL);
    for (int& fd : pipeFds) {
        ::close(fd);
        fd = -1;
    }
}

int TStopSignalPipe::ReadFd() const { return pipeFds[0]; }

std::vector<int> TStopSignalPipe::Take() {
    std::vector<int> signals;
    unsigned char numbers[16];
    ssize_t n;
    while ((n = ::read(pipeFds[0], numbers, sizeof numbers)) > 0) {
        // The handler has given the signals their default action already.
        signals.insert(signals.end(), numbers, numbers + n);
    }
    return signals;
}

}  // namespace platform
