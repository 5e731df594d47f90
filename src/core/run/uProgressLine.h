#pragma once
// How far a copy is, for someone watching: the time left, and the one line
// a terminal shows on standard error while a run copies.
#include <chrono>
#include <cstdint>
#include <string>

// The time left from the share done and the time it took so far; -1 while
// too little is done to tell.
std::int64_t SecondsLeft(double fraction, double elapsedSeconds);
// "0:07", "12:30", "1:02:03".
std::string DurationText(std::int64_t seconds);

// Times a run from its first figures.
class TTimeLeft {
public:
    void Restart() { Started = false; }
    // Seconds left at `done` of `total`; -1 while it cannot be told.
    std::int64_t At(std::int64_t done, std::int64_t total);

private:
    bool Started = false;
    std::chrono::steady_clock::time_point Start{};
};

// The figures the line shows.
struct TProgressFigures {
    int File = 0;  // 1-based
    int Files = 0;
    int Converted = 0;
    int ToConvert = 0;  // 0: the run converts nothing
    int Converting = 0;
    std::int64_t DoneKb = 0;
    std::int64_t TotalKb = 0;
    std::int64_t SecondsLeft = -1;
};
// "Copying 3/16, converted 2/16 (4 converting), 45 %, 1:05 left"
std::string ProgressLineText(const TProgressFigures& figures);
