#pragma once
#include <cstdint>
#include <limits>

// `size` rounded up to whole allocation units of `unit` bytes: what a file
// of that size takes on a volume. An empty file takes none.
inline std::int64_t WholeUnits(std::int64_t size, std::int64_t unit) {
    if (size <= 0 || unit <= 1) return size < 0 ? 0 : size;
    const std::int64_t units = size / unit + (size % unit != 0 ? 1 : 0);
    return units > std::numeric_limits<std::int64_t>::max() / unit ? std::numeric_limits<std::int64_t>::max()
                                                                   : units * unit;
}

// The room a fill may take on a target: the bytes free for the copy, the
// allocation unit every file takes whole units of, and the largest file the
// target's file system can hold at all.
struct TSpace {
    std::int64_t Available = 0;
    std::int64_t Unit = 1;
    std::int64_t MaxFileSize = std::numeric_limits<std::int64_t>::max();

    // What a file of `size` bytes really takes: its size rounded up to whole
    // units. An empty file takes none.
    std::int64_t Taken(std::int64_t size) const { return WholeUnits(size, Unit); }
    bool Holds(std::int64_t size) const { return size <= MaxFileSize; }
};
