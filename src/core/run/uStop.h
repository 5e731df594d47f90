#pragma once
// A run's stop requests: SIGINT and SIGTERM caught into their pipe and taken
// from it by the run itself, between its steps and while it copies, or a
// stop asked in-process. The first request counts and is logged.
#include <chrono>

namespace platform {
class TStopSignalPipe;
}
class TLog;

class TStopRequests {
public:
    explicit TStopRequests(TLog& log) : Log(log) {}

    // Signals from here on are taken from `pipe`, which outlives this object
    // (nullptr: none are caught).
    void Listen(platform::TStopSignalPipe* pipe) { Pipe = pipe; }
    // A stop by `signal`; only the first is logged and kept.
    void Request(int signal);
    // Takes what waits in the pipe, looking at most every few milliseconds
    // so a copy can ask after every block. True once a stop was requested.
    bool Poll();
    // The same, looking into the pipe now: between the steps of a run, and
    // before its last line, so a stop is logged where it came.
    bool PollNow();
    bool IsRequested() const { return Signal != 0; }
    // The signal that stopped the run; 0 when none did.
    int GetSignal() const { return Signal; }

private:
    TLog& Log;
    platform::TStopSignalPipe* Pipe = nullptr;
    int Signal = 0;
    std::chrono::steady_clock::time_point LastLook{};
};

// "SIGINT", "SIGTERM", or "a signal" for any other.
const char* SignalName(int signal);
