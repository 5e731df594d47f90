#pragma once
// The copy run's progress: the bars' figures, and when the observer hears of
// them. Nobody watches an unattended run's bars, so it hears of progress and
// gets its events at most every few milliseconds; a window hears each move.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "core/copy/uCopyObserver.h"
#include "core/copy/uCopyOptions.h"

class TCopyMeter {
public:
    // The size of one block; the overall bar moves by n / 1024 kilobytes per block.
    static constexpr int kBlockSize = 2049;

    TCopyMeter(ICopyObserver& observer, TCopyClock clock) : Observer(observer), Clock(std::move(clock)) {}

    // A run of `files` files, `total` bytes in all; the observer is told at
    // most every `eventMs` (0: every time).
    void Start(int files, std::int64_t total, int eventMs);
    const TCopyProgress& Progress() const { return State; }
    int EventMs() const { return IntervalMs; }

    // File `index` has its turn.
    void Turn(std::size_t index, const std::string& source);
    // Its bytes begin to be written.
    void Begin(std::int64_t size);
    // The bytes of the current file from `from` to `to` are written.
    void Moved(std::int64_t from, std::int64_t to, std::int64_t size);
    // A file that is not written counts its bytes on the overall bar.
    void Pass(std::int64_t size);
    // Back to where the overall bar stood, for a file tried again.
    std::int64_t Position() const { return State.AllFilesPos; }
    void Rewind(std::int64_t position) { State.AllFilesPos = position; }
    // The observer's events, when due.
    void Events();
    // The last figures, which a quiet run may not have passed on yet.
    void Finish();

    // The overall bar's kilobytes for the first `pos` bytes of a file of
    // `size`: each whole block counts 2, the file's last, short block counts
    // its bytes / 1024 once it is done; a block under way counts nothing.
    static std::int64_t BlockKb(std::int64_t pos, std::int64_t size);

private:
    bool Due();

    ICopyObserver& Observer;
    TCopyClock Clock;
    TCopyProgress State;
    int IntervalMs = 0;
    std::int64_t LastEventMs = 0;
};
