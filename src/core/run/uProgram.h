#pragma once
// What both programs do before and without a window: the command line, the
// answers given at once (--help, --version, --check, a usage error), the
// paths made absolute, and the unattended run on standard output. The
// windowed program adds its windows on top; trackferry-cli is this alone.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Process.h"
#include "core/run/uFillRun.h"
#include "core/settings/uCommandLine.h"

class TCoreObjects;

// Which program is running: their help and their messages name it.
struct TProgram {
    const char* Name;  // "trackferry", "trackferry-cli"
    bool Windows;      // whether it has the window (a SOURCE alone, no arguments)
};

inline constexpr int kUsageError = 2;

void PrintUsage(const TProgram& program);

// The command line's answer when it needs no run: the exit status of
// --help, --version, --check or a usage error; nothing when a run follows.
std::optional<int> AnswerAtOnce(const TProgram& program, const TCommandLine& commandLine);

// The paths as the bytes they are, made absolute against the folder the
// program was started in, before anything changes the current directory (an
// empty path stays empty: it names nothing); a profile given as a file is
// found from there too.
struct TStartPaths {
    std::vector<std::string> Arguments;
    TCommandLine CommandLine;
};
TStartPaths ResolveStartPaths(const TCommandLine& commandLine);

// What the command line asks of the run, for both programs.
TFillOptions FillOptionsOf(const TCommandLine& commandLine);

// Set up before anything else in an unattended run, so a stop is never lost
// and a closed standard output cannot kill the run; null where no pipe can
// be had (the signals keep their default action).
std::unique_ptr<platform::TStopSignalPipe> ListenForStops();

// The program's life around its one fill run, the same for the run on
// standard output and for the window: the start logged (the random
// generator seeded), the run (the window's Copy and Refresh, the unattended
// run, the dry run), the last lines (a stop not yet said, the program's
// end), the log saved, the exit status.
class TProgramRun {
public:
    TProgramRun(TCoreObjects& core, IFillObserver& host, TFillOptions options);
    TFillRun& Fill() { return Run; }
    const TFillRun& Fill() const { return Run; }
    // `unattended`: a source and a target were given.
    void Start(bool unattended);
    // Raises what kept the log from being saved, after its last lines.
    void Finish();
    // 0 for the window; an unattended run's own (FillExitStatus).
    int ExitStatus() const;

private:
    TCoreObjects& Core;
    TFillRun Run;
    bool Unattended = false;
};

// The unattended run with nobody to watch it: no toolkit, no window; every
// log line on standard output as it is added. Its exit status.
int RunHeadless(const TStartPaths& start, platform::TStopSignalPipe* stopSignals);
