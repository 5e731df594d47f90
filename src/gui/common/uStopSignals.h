#pragma once
// SIGINT and SIGTERM for the unattended run. The handler only writes the
// signal's number into a pipe; the event loop reads it there and asks the
// run to stop, so nothing but write() ever runs inside the handler. Once a
// stop is under way the signals have their default action again: a second
// one ends the program at once.
#include <QObject>
#include <functional>

class QSocketNotifier;

class TStopSignals : public QObject {
public:
    // Catches SIGINT and SIGTERM from here on; a signal that comes before
    // Listen waits in the pipe. Only one at a time.
    TStopSignals();
    // Gives the signals back to their default action.
    ~TStopSignals() override;
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    // `onStop` runs from the event loop with each signal's number. Needs the
    // application object.
    void Listen(std::function<void(int signal)> onStop);

private:
    void ReadPipe();
    std::function<void(int)> OnStop;
    QSocketNotifier* Notifier = nullptr;
};
