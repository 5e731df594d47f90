#pragma once
// How a core object reports, given to it once, when it is made: the one log,
// and whether anyone is there to be told. Unattended, a failure is only
// logged; otherwise it is logged and raised as TError. Nothing changes it
// afterwards, so every object of a run reports the same way.
class TLog;

class TReport {
public:
    // From a log alone: attended. Implicit, so an object made with a log
    // reports as a window's objects do.
    TReport(TLog& log, bool unattended = false) : Log(&log), Unattended(unattended) {}

    TLog& GetLog() const { return *Log; }
    bool IsUnattended() const { return Unattended; }

private:
    TLog* Log;
    bool Unattended;
};
