#pragma once
// What the program asks of its own process: its standard files, its
// environment, and the stop signals of an unattended run.
#include <string>
#include <vector>

namespace platform {

// A service or udev may start the program with standard input, output or
// error closed; the first file opened would then take that number. Opens
// /dev/null in their place.
void OpenStandardFiles();

// A function of a library the process has loaded, found by its name; null
// when none is loaded.
void* LoadedFunction(const char* name);

// A closed standard output must not end the program: writes to it then fail
// instead.
void IgnoreBrokenPipe();

// SIGINT and SIGTERM caught into a pipe: the handler only writes the
// signal's number there, so nothing but write() ever runs inside it. The
// event loop watches ReadFd and takes the numbers. One at a time.
class TStopSignalPipe {
public:
    // Throws std::system_error when no pipe can be had.
    TStopSignalPipe();
    // Gives the signals back to their default action.
    ~TStopSignalPipe();
    TStopSignalPipe(const TStopSignalPipe&) = delete;
    TStopSignalPipe& operator=(const TStopSignalPipe&) = delete;

    int ReadFd() const;
    // The signals caught since the last call, in order. Once one is caught,
    // the signals have their default action again: a second one ends the
    // program at once, whether or not the first was taken yet.
    std::vector<int> Take();
};

}  // namespace platform
