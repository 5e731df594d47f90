#pragma once
// SIGINT and SIGTERM for the unattended run, heard in the event loop: the
// signals land in a pipe (platform::TStopSignalPipe), a notifier watches it,
// and the run is asked to stop from there, never from inside a handler.
#include <QObject>
#include <functional>

#include "core/platform/Process.h"

class QSocketNotifier;

class TStopSignals : public QObject {
public:
    // Catches SIGINT and SIGTERM from here on; a signal that comes before
    // Listen waits in the pipe. Throws std::system_error without a pipe.
    TStopSignals() = default;
    ~TStopSignals() override;
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    // `onStop` runs from the event loop with each signal's number. Needs the
    // application object.
    void Listen(std::function<void(int signal)> onStop);

private:
    void ReadPipe();
    platform::TStopSignalPipe Pipe;
    std::function<void(int)> OnStop;
    QSocketNotifier* Notifier = nullptr;
};
