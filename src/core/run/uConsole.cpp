#include "core/run/uConsole.h"

#include <algorithm>

#include "core/log/uLog.h"
#include "core/platform/Descriptors.h"

void TStdoutEcho::Line(const std::string& line) {
    if (Broken) return;
    // Valid UTF-8 without control bytes, as every log line is (--check's
    // lines name what a stick holds).
    const std::string bytes = EscapeForLog(line) + '\n';
    if (platform::WriteAll(platform::kStandardOutput, bytes.data(), bytes.size()) != 0) Broken = true;
}

void TStdoutEcho::Hold(const std::string& line) {
    if (Broken) return;
    Held += EscapeForLog(line);
    Held += '\n';
}

void TStdoutEcho::Flush() {
    if (!Broken && !Held.empty() && platform::WriteAll(platform::kStandardOutput, Held.data(), Held.size()) != 0)
        Broken = true;
    Held.clear();
}

TTerminalProgress::TTerminalProgress(int terminal, int fd)
    : Enabled(terminal < 0 ? platform::IsTerminal(fd) : terminal != 0), Fd(fd) {}

void TTerminalProgress::FileStarted(const TCopyProgress& progress) {
    Figures.File = progress.FileIndex + 1;
    Figures.Files = progress.FileCount;
    ProgressChanged(progress);
}

void TTerminalProgress::ProgressChanged(const TCopyProgress& progress) {
    Figures.Files = std::max(Figures.Files, progress.FileCount);
    Figures.DoneKb = progress.AllFilesPos;
    Figures.TotalKb = progress.AllFilesMax;
    Figures.SecondsLeft = Clock.At(progress.AllFilesPos, progress.AllFilesMax);
    Draw(false);
}

void TTerminalProgress::ConversionsChanged(int converted, int toConvert) {
    Figures.Converted = converted;
    Figures.ToConvert = toConvert;
    Draw(false);
}

void TTerminalProgress::ConvertingNow(int songs) {
    Figures.Converting = songs;
    Draw(false);
}

void TTerminalProgress::Draw(bool now) {
    if (!Enabled) return;
    const auto at = std::chrono::steady_clock::now();
    // A terminal redrawn at disk speed would slow the copy down.
    if (!now && Active && at - LastDraw < std::chrono::milliseconds(250)) return;
    LastDraw = at;
    const std::string line = "\r" + ProgressLineText(Figures) + "\x1b[K";
    if (platform::WriteAll(Fd, line.data(), line.size()) == 0) Active = true;
}

void TTerminalProgress::Clear() {
    if (!Active) return;
    Active = false;
    static constexpr char kErase[] = "\r\x1b[K";
    platform::WriteAll(Fd, kErase, sizeof kErase - 1);
}
