/*
 * Reads a folder's directory entries straight from an exFAT device, to tell in which slots each
 * name lies and where the free runs are. ReadExfatFolderOf finds the device behind an open folder
 * and passes it to ReadExfatFolder, which checks the boot sector, loads the top folder and goes
 * down the path one part at a time. TVolume turns clusters into bytes, and Walk turns those bytes
 * into file sets and free runs, both for finding a subfolder and for the final listing. Slots are
 * counted in 32-byte entries from the folder's start. A failure returns false with the reason in
 * `problem`.
 */
#include "core/copy/uExfatFolder.h"

#include <algorithm>
#include <cstring>

#include "core/platform/Bytes.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Platform.h"

namespace {

constexpr std::size_t kEntry = 32;
// exFAT allows a folder 256 MiB of entries; no fill comes near that.
constexpr std::uint64_t kMaxFolderBytes = 64ull << 20;

using platform::Le32;
using platform::Le64;

// Writes one code point in one to four bytes; U+00E9, for one, becomes C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::string FromUtf16(const std::u16string& units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        // A high unit followed by a low one makes a single code point: D83D DE00 gives 0x10000 +
        // 0xF400 + 0x200 = U+1F600. The second unit is consumed here by ++i. A half without its
        // partner becomes U+FFFD below, so the output stays valid UTF-8.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        AppendUtf8(out, c);
    }
    return out;
}

struct TVolume {
    int Fd = -1;
    std::uint64_t FatOffset = 0;   // bytes
    std::uint64_t HeapOffset = 0;  // bytes
    std::uint32_t ClusterCount = 0;
    std::uint32_t ClusterBytes = 0;
    std::uint32_t RootCluster = 0;

    // A short read counts as a failure, so callers never parse a buffer that is only partly
    // filled.
    bool Read(std::uint64_t at, void* into, std::size_t size) const {
        return platform::ReadAt(Fd, static_cast<char*>(into), size, static_cast<std::int64_t>(at)) ==
               static_cast<std::int64_t>(size);
    }
    // Clusters are numbered from 2, so with a ClusterCount of 10 the valid ones are 2 to 11.
    bool ValidCluster(std::uint32_t c) const { return c >= 2 && c - 2 < ClusterCount; }

    // A folder's bytes: along the FAT, or `contiguous` clusters in a row.
    bool Folder(std::uint32_t first, bool contiguous, std::uint64_t length, std::string& bytes) const {
        bytes.clear();
        if (contiguous) {
            // The length comes from the volume, so it is bounded before memory is taken, and the
            // clusters it needs must fit behind `first`. With 10 clusters and `first` 9, three are
            // left: 9, 10 and 11.
            if (length == 0 || length > kMaxFolderBytes || !ValidCluster(first) ||
                (length + ClusterBytes - 1) / ClusterBytes > ClusterCount - (first - 2))
                return false;
            bytes.resize(length);
            return Read(HeapOffset + std::uint64_t(first - 2) * ClusterBytes, bytes.data(), length);
        }
        // `length` plays no part along the FAT; the chain ends at a link of 0xFFFFFFF7 or above.
        // Counting hops stops a chain that loops back on itself.
        for (std::uint32_t c = first, hops = 0; c < 0xFFFFFFF7u; ++hops) {
            if (!ValidCluster(c) || hops >= ClusterCount || bytes.size() + ClusterBytes > kMaxFolderBytes)
                return false;
            const size_t at = bytes.size();
            bytes.resize(at + ClusterBytes);
            if (!Read(HeapOffset + std::uint64_t(c - 2) * ClusterBytes, bytes.data() + at, ClusterBytes))
                return false;
            unsigned char next[4];
            if (!Read(FatOffset + std::uint64_t(c) * 4, next, 4)) return false;
            c = Le32(next);
        }
        return !bytes.empty();
    }
};

struct TSet {
    std::string Name;
    std::uint32_t First = 0;
    std::uint64_t Length = 0;
    bool Contiguous = false;
    bool Directory = false;
    std::int64_t MTimeSec = 0;
    bool MTimeKnown = false;
};

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is taken to begin in March, which puts the leap day last: 1 March is day 0 and 29
    // February day 365. 1970-01-01 becomes 719468 days before the final subtraction, hence 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A file set's last-modified time: local fields, 10 ms units on top, and
// the offset from UTC in 15-minute steps (valid with the top bit set).
bool ModifiedAt(const unsigned char* file, std::int64_t& sec) {
    const std::uint32_t stamp = Le32(file + 12);
    const unsigned tenMs = file[21], offset = file[23];
    const unsigned twoSec = stamp & 0x1f, minute = (stamp >> 5) & 0x3f, hour = (stamp >> 11) & 0x1f;
    const unsigned day = (stamp >> 16) & 0x1f, month = (stamp >> 21) & 0x0f, year = 1980 + (stamp >> 25);
    // Without a valid offset the local time cannot be placed in UTC, so the time is reported as
    // unknown, as it is for fields out of range.
    if ((offset & 0x80) == 0 || day == 0 || month == 0 || month > 12 || hour > 23 || minute > 59 || twoSec > 29 ||
        tenMs > 199)
        return false;
    // Seven bits, signed.
    const int quarters = (offset & 0x40) != 0 ? static_cast<int>(offset & 0x7f) - 128 : static_cast<int>(offset & 0x7f);
    // The offset is subtracted to reach UTC: 0x84 is 4 quarters, one hour ahead, and takes off
    // 3600 seconds; 0xFC is -4 and adds them.
    sec = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + twoSec * 2 + tenMs / 100 -
          std::int64_t{quarters} * 15 * 60;
    return true;
}

// Walks the entries in `bytes`, calling `found(set, slot, count, gapBefore)`
// for each file or folder, and `freeRun(slot, count)` for each free run
// before the end.
template <class F, class G>
void Walk(const std::string& bytes, F&& found, G&& freeRun) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint32_t n = static_cast<std::uint32_t>(bytes.size() / kEntry);
    // `run` is the free run being counted, `longest` the largest since the last file set. Other
    // entries in use end a run but leave `longest` alone: after free runs of 2 and 4 with such an
    // entry between them, the next set is given a gap of 4.
    std::uint32_t run = 0, longest = 0;
    for (std::uint32_t i = 0; i < n;) {
        const unsigned char type = p[i * kEntry];
        if (type == 0x00) break;  // the end: all free from here
        if (type < 0x80) {        // free, or deleted
            longest = std::max(longest, ++run);
            ++i;
            continue;
        }
        if (run > 0) freeRun(i - run, run);
        run = 0;
        if (type != 0x85) {
            ++i;
            continue;
        }
        const std::uint32_t secondaries = p[i * kEntry + 1];
        // A set needs a stream entry and at least one more, all inside the buffer. Otherwise only
        // this one entry is skipped, and the walk looks at the next on its own.
        if (secondaries < 2 || i + 1 + secondaries > n || p[(i + 1) * kEntry] != 0xC0) {
            ++i;
            continue;
        }
        TSet set;
        const unsigned char* stream = p + (i + 1) * kEntry;
        set.Directory = (p[i * kEntry + 4] & 0x10) != 0;
        set.MTimeKnown = ModifiedAt(p + i * kEntry, set.MTimeSec);
        set.Contiguous = (stream[1] & 0x02) != 0;
        set.First = Le32(stream + 20);
        set.Length = Le64(stream + 24);
        const unsigned nameLength = stream[3];
        std::u16string units;
        bool ended = false;  // a length that claims more than the name holds
        // Each name entry holds up to 15 UTF-16 units from byte 2 on. The name ends at the stated
        // length, a zero unit or an entry of another type, whichever comes first.
        for (std::uint32_t j = 2; j <= secondaries && units.size() < nameLength && !ended; ++j) {
            const unsigned char* e = p + (i + j) * kEntry;
            if (e[0] != 0xC1) break;
            for (int k = 0; k < 15 && units.size() < nameLength && !ended; ++k) {
                const char16_t unit = char16_t(e[2 + 2 * k] | (e[3 + 2 * k] << 8));
                if (unit == 0)
                    ended = true;
                else
                    units += unit;
            }
        }
        set.Name = FromUtf16(units);
        found(set, i, secondaries + 1, longest);
        longest = 0;
        i += secondaries + 1;
    }
}

bool OpenVolume(int fd, TVolume& v, std::string& problem) {
    unsigned char boot[512];
    v.Fd = fd;
    if (!v.Read(0, boot, sizeof boot) || std::memcmp(boot + 3, "EXFAT   ", 8) != 0) {
        problem = "no exFAT volume";
        return false;
    }
    const unsigned sectorShift = boot[108], clusterShift = boot[109];
    // The sector shift is tested first, so 25 - sectorShift cannot wrap below zero. Together the
    // shifts stay within 25, which keeps a cluster at 32 MiB or less and fits ClusterBytes.
    if (sectorShift < 9 || sectorShift > 12 || clusterShift > 25 - sectorShift) {
        problem = "an exFAT volume with sizes out of range";
        return false;
    }
    // The boot sector gives offsets in sectors; they are widened to 64 bits before the shift so
    // that large volumes do not overflow.
    v.FatOffset = std::uint64_t(Le32(boot + 80)) << sectorShift;
    v.HeapOffset = std::uint64_t(Le32(boot + 88)) << sectorShift;
    v.ClusterCount = Le32(boot + 92);
    v.RootCluster = Le32(boot + 96);
    v.ClusterBytes = 1u << (sectorShift + clusterShift);
    return true;
}

}  // namespace

std::uint32_t ExfatEntryCount(const std::string& utf8Name) {
    std::size_t units = 0;
    for (std::string_view rest = utf8Name; !rest.empty();) {
        const platform::TUtf8Char c = platform::DecodeUtf8(rest);
        // Bytes that do not decode still move on by one, so the loop always ends.
        const std::size_t bytes = c.Bytes == 0 ? 1 : c.Bytes;
        units += c.Code >= 0x10000 ? 2 : 1;
        rest.remove_prefix(bytes);
    }
    // One file entry, one stream entry and a name entry for each 15 units begun: 15 units take 3
    // entries, 16 take 4.
    return static_cast<std::uint32_t>(2 + (units + 14) / 15);
}

bool ReadExfatFolder(int deviceFd, const std::string& inside, TFolderSlots& out, std::string& problem) {
    out.Entries.clear();
    out.Free.clear();
    TVolume v;
    if (!OpenVolume(deviceFd, v, problem)) return false;
    std::string bytes;
    if (!v.Folder(v.RootCluster, false, 0, bytes)) {
        problem = "its top folder cannot be read";
        return false;
    }
    // Empty parts are skipped, so doubled or outer slashes do no harm, and an empty `inside` lists
    // the top folder.
    for (size_t start = 0; start < inside.size();) {
        size_t slash = inside.find('/', start);
        if (slash == std::string::npos) slash = inside.size();
        const std::string part = inside.substr(start, slash - start);
        start = slash + 1;
        if (part.empty()) continue;
        TSet sub;
        bool found = false;
        Walk(bytes, [&](const TSet& set, std::uint32_t, std::uint32_t, std::uint32_t) {
            if (!found && set.Directory && platform::AsciiCompareNoCase(set.Name, part) == 0) {
                // The set is copied out, because loading the subfolder next overwrites the bytes
                // being walked.
                sub = set;
                found = true;
            }
        }, [](std::uint32_t, std::uint32_t) {});
        if (!found || !v.Folder(sub.First, sub.Contiguous, sub.Length, bytes)) {
            problem = part + " cannot be read";
            return false;
        }
    }
    Walk(
        bytes,
        [&](const TSet& set, std::uint32_t slot, std::uint32_t count, std::uint32_t gap) {
            out.Entries.push_back({set.Name, slot, count, gap, set.Length, set.MTimeSec, set.MTimeKnown});
        },
        [&](std::uint32_t slot, std::uint32_t count) {
            out.Free.push_back({slot, count});
        });
    return true;
}

bool ReadExfatFolderOf(int folderFd, TFolderSlots& out, std::string& problem) {
    std::string source, inside;
    // Only a source that is a path can be opened as a device; a mount named by a bare word is
    // turned away here.
    if (!platform::MountSourceOf(folderFd, source, inside) || source.empty() || source.front() != '/') {
        problem = "no device to read";
        return false;
    }
    const platform::TFd device(platform::OpenForRead(source));
    if (device.get() < 0) {
        problem = source + ": cannot be read";
        return false;
    }
    return ReadExfatFolder(device.get(), inside, out, problem);
}
