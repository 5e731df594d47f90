#pragma once
// A run on standard output: every log line as it is added, LF-ended, as
// scripts read lines. Nothing is asked, nothing is shown.
#include <string>

#include "core/run/uFillRun.h"

// Each line to standard output. A closed or broken output only ends the
// echo, never the run.
class TStdoutEcho {
public:
    void Line(const std::string& line);

private:
    bool Broken = false;
};

class TConsoleObserver : public IFillObserver {
public:
    void LogLine(const std::string& line) override { Echo.Line(line); }

private:
    TStdoutEcho Echo;
};
