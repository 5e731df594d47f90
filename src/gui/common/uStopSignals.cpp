/*
 * Hands stop signals from the pipe to a callback in the event loop; a second Listen swaps the
 * callback and keeps the one notifier.
 */
#include "gui/common/uStopSignals.h"

#include <QSocketNotifier>

// The notifier goes before the pipe it watches.
TStopSignals::~TStopSignals() { delete Notifier; }

void TStopSignals::Listen(std::function<void(int)> onStop) {
    OnStop = std::move(onStop);
    if (Notifier == nullptr) {
        Notifier = new QSocketNotifier(Pipe.ReadFd(), QSocketNotifier::Read, this);
        connect(Notifier, &QSocketNotifier::activated, this, [this] { ReadPipe(); });
    }
}

void TStopSignals::ReadPipe() {
    for (const int signal : Pipe.Take())
        if (OnStop) OnStop(signal);
}
