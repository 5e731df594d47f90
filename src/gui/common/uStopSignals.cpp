#include "uStopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <system_error>

namespace {
int pipeFds[2] = {-1, -1};
constexpr int kSignals[] = {SIGINT, SIGTERM};

void OnSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe drops the byte: a stop is already waiting there.
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &number, 1);
    errno = saved;
}

void SetAction(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on by themselves.
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
}
}  // namespace

TStopSignals::TStopSignals() {
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    SetAction(OnSignal);
}

TStopSignals::~TStopSignals() {
    SetAction(SIG_DFL);
    delete Notifier;
    for (int& fd : pipeFds) {
        ::close(fd);
        fd = -1;
    }
}

void TStopSignals::Listen(std::function<void(int)> onStop) {
    OnStop = std::move(onStop);
    if (Notifier == nullptr) {
        Notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
        connect(Notifier, &QSocketNotifier::activated, this, [this] { ReadPipe(); });
    }
}

void TStopSignals::ReadPipe() {
    unsigned char numbers[16];
    ssize_t n;
    while ((n = ::read(pipeFds[0], numbers, sizeof numbers)) > 0) {
        // The stop is under way; a second signal ends the program at once,
        // for whoever cannot wait for a long file to finish.
        SetAction(SIG_DFL);
        for (ssize_t i = 0; i < n; ++i)
            if (OnStop) OnStop(numbers[i]);
    }
}
