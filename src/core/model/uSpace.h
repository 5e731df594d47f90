#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

// `size` rounded up to whole allocation units of `unit` bytes: what a file
// of that size takes on a volume. An empty file takes none.
inline std::int64_t WholeUnits(std::int64_t size, std::int64_t unit) {
    if (size <= 0 || unit <= 1) return size < 0 ? 0 : size;
    const std::int64_t units = size / unit + (size % unit != 0 ? 1 : 0);
    return units > std::numeric_limits<std::int64_t>::max() / unit ? std::numeric_limits<std::int64_t>::max()
                                                                   : units * unit;
}

class TAudioFile;

// The room a fill may take on a target: the bytes free for the copy, the
// allocation unit every file takes whole units of, and the largest file the
// target's file system can hold at all.
struct TSpace {
    TSpace() = default;
    TSpace(std::int64_t available, std::int64_t unit = 1,
           std::int64_t maxFileSize = std::numeric_limits<std::int64_t>::max())
        : Available(available), Unit(unit), MaxFileSize(maxFileSize) {}

    std::int64_t Available = 0;
    std::int64_t Unit = 1;
    // The most rows a fill may check: the songs the unit sees, less those on
    // the target that no row is. Below 0: no limit.
    std::int64_t MaxFiles = -1;
    std::int64_t MaxFileSize = std::numeric_limits<std::int64_t>::max();
    // The name a file (its name part given) lands under on the target, as a
    // key that two names landing on one file share. Empty: the name itself.
    std::function<std::string(std::string_view name)> NameOnTarget;
    // Rows the copy writes nothing for (their song is located at the target
    // already): they take no room. Unset: every row is written.
    std::function<bool(const TAudioFile&)> Located;

    // What a file of `size` bytes really takes: its size rounded up to whole
    // units. An empty file takes none.
    std::int64_t Taken(std::int64_t size) const { return WholeUnits(size, Unit); }
    bool Holds(std::int64_t size) const { return size <= MaxFileSize; }
    // Whether `count` rows checked leave room for one more.
    bool SeesMore(std::int64_t count) const { return MaxFiles < 0 || count < MaxFiles; }
    // What the row `file` of `size` bytes takes: none when it is located.
    std::int64_t TakenBy(const TAudioFile& file, std::int64_t size) const {
        return Located && Located(file) ? 0 : Taken(size);
    }
};
