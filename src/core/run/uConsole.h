#pragma once
// A run on standard output: every log line as it is added, LF-ended, as
// scripts read lines. Nothing is asked, nothing is shown.
#include <string>

#include "core/run/uFillRun.h"
#include "core/run/uProgressLine.h"

// Each line to standard output. A closed or broken output only ends the
// echo, never the run.
class TStdoutEcho {
public:
    void Line(const std::string& line);
    // Gathers the line; Flush writes what was gathered in one write.
    void Hold(const std::string& line);
    void Flush();

private:
    bool Broken = false;
    std::string Held;
};

// One progress line on standard error, redrawn in place; only when standard
// error is a terminal, and never in the log.
class TTerminalProgress {
public:
    // `terminal` -1: asks whether standard error is one.
    explicit TTerminalProgress(int terminal = -1, int fd = 2);
    bool Shown() const { return Active; }
    void FileStarted(const TCopyProgress& progress);
    void ProgressChanged(const TCopyProgress& progress);
    void ConversionsChanged(int converted, int toConvert);
    void ConvertingNow(int songs);
    // Clears the line (before other output, and at the end).
    void Clear();

private:
    void Draw(bool now);
    const bool Enabled;
    const int Fd;
    bool Active = false;
    TProgressFigures Figures;
    TTimeLeft Clock;
    std::chrono::steady_clock::time_point LastDraw{};
};

// A batch of copies' lines reaches standard output in one write.
class TConsoleObserver : public IFillObserver {
public:
    ~TConsoleObserver() override {
        Progress.Clear();
        Echo.Flush();
    }
    void LogLine(const std::string& line) override { Echo.Hold(line); }
    void LogLinesDone() override {
        Progress.Clear();
        Echo.Flush();
    }
    void FileStarted(const TCopyProgress& progress) override { Progress.FileStarted(progress); }
    void ProgressChanged(const TCopyProgress& progress) override { Progress.ProgressChanged(progress); }
    void ConversionsChanged(int converted, int toConvert) override { Progress.ConversionsChanged(converted, toConvert); }
    void ConvertingNow(const std::vector<TConvertingSong>& songs) override {
        Progress.ConvertingNow(static_cast<int>(songs.size()));
    }
    void RunEnded() override { Progress.Clear(); }

private:
    TStdoutEcho Echo;
    TTerminalProgress Progress;
};
