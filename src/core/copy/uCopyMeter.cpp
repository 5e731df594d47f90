/*
 * Keeps a copy run's figures in one state, which Start resets, and rations most calls to the
 * observer through one timer, Due.
 */
#include "core/copy/uCopyMeter.h"

#include "core/platform/Paths.h"

std::int64_t TCopyMeter::BlockKb(std::int64_t pos, std::int64_t size) {
    constexpr std::int64_t block = kBlockSize;
    std::int64_t kb = (pos / block) * (block / 1024);
    // For 6000 bytes done of 6000, two whole blocks give 4 and the 1902 left give 1, so 5.
    if (pos == size) kb += (pos % block) / 1024;
    return kb;
}

void TCopyMeter::Start(int files, std::int64_t total, int eventMs) {
    State = TCopyProgress{};
    State.FileCount = files;
    State.AllFilesMax = total / 1024;
    IntervalMs = eventMs;
    // Set back one interval, so the first Due after Start answers true.
    LastEventMs = Clock() - IntervalMs;
    Observer.ProgressChanged(State);
}

bool TCopyMeter::Due() {
    if (IntervalMs <= 0) return true;
    const std::int64_t now = Clock();
    if (now - LastEventMs < IntervalMs) return false;
    // Progress and events share this interval, so Moved asks once for both.
    LastEventMs = now;
    return true;
}

void TCopyMeter::Turn(std::size_t index, const std::string& source) {
    State.FileIndex = static_cast<int>(index);
    State.FileName = platform::FileNamePart(source);
    Observer.FileStarted(State);
    Events();
}

void TCopyMeter::Begin(std::int64_t size) {
    State.CurrentFileMax = size;
    State.CurrentFilePos = 0;
    if (Due()) Observer.ProgressChanged(State);
}

void TCopyMeter::Moved(std::int64_t from, std::int64_t to, std::int64_t size) {
    State.CurrentFilePos = to;
    // The differences cancel out between adjoining stretches: a file's sum does not depend on how
    // it was split.
    State.AllFilesPos += BlockKb(to, size) - BlockKb(from, size);
    if (Due()) {
        Observer.ProgressChanged(State);
        Observer.ProcessEvents();
    }
}

void TCopyMeter::Pass(std::int64_t size) {
    State.AllFilesPos += size / 1024;
    if (Due()) Observer.ProgressChanged(State);
}

void TCopyMeter::Events() {
    if (Due()) Observer.ProcessEvents();
}

void TCopyMeter::Finish() {
    // With no interval, Moved and Pass have already told their figures.
    if (IntervalMs > 0) Observer.ProgressChanged(State);
}
