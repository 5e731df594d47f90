/*
 * Turns copy figures into the text of a progress line. TTimeLeft measures the time since its first
 * call and passes it with the share done to SecondsLeft; the caller puts that result into
 * TProgressFigures, and ProgressLineText formats it, leaving the time out when it is negative.
 */
#include "core/run/uProgressLine.h"

#include <algorithm>
#include <cmath>

std::int64_t SecondsLeft(double fraction, double elapsedSeconds) {
    // Early figures swing too much to be worth showing.
    if (!(fraction >= 0.01) || !(elapsedSeconds >= 2.0)) return -1;
    if (fraction >= 1.0) return 0;
    // Assumes the rest goes at the pace so far: a quarter done in 30 s gives 30 * 0.75 / 0.25 = 90
    // s.
    const double left = elapsedSeconds * (1.0 - fraction) / fraction;
    // The cap keeps the value within what the cast can hold.
    return static_cast<std::int64_t>(std::ceil(std::min(left, 1e9)));
}

std::string DurationText(std::int64_t seconds) {
    seconds = std::max<std::int64_t>(seconds, 0);
    const std::int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    const auto two = [](std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    return h > 0 ? std::to_string(h) + ":" + two(m) + ":" + two(s) : std::to_string(m) + ":" + two(s);
}

std::int64_t TTimeLeft::At(std::int64_t done, std::int64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (!Started) {
        Started = true;
        Start = now;
    }
    if (total <= 0) return -1;
    const double elapsed = std::chrono::duration<double>(now - Start).count();
    return SecondsLeft(static_cast<double>(done) / static_cast<double>(total), elapsed);
}

std::string ProgressLineText(const TProgressFigures& f) {
    std::string line = "Copying " + std::to_string(f.File) + "/" + std::to_string(f.Files);
    if (f.ToConvert > 0) {
        line += ", converted " + std::to_string(f.Converted) + "/" + std::to_string(f.ToConvert);
        if (f.Converting > 0) line += " (" + std::to_string(f.Converting) + " converting)";
    }
    // Multiplying first keeps the integer division from giving 0: 9 of 20 KB is 900 / 20 = 45.
    const std::int64_t percent = f.TotalKb > 0 ? std::clamp<std::int64_t>(f.DoneKb * 100 / f.TotalKb, 0, 100) : 0;
    line += ", " + std::to_string(percent) + " %";
    if (f.SecondsLeft >= 0) line += ", " + DurationText(f.SecondsLeft) + " left";
    return line;
}
