#pragma once
// What the probes found, kept between runs in one file under
// $XDG_CACHE_HOME/trackferry/ (or ~/.cache/trackferry/), so a library
// loaded again is not read again. An entry holds while the file's path,
// size, modification time and inode are the same. The file is written whole
// beside the old one and renamed over it; one that cannot be read, or is
// damaged, or was written by another version or another libavformat, is
// taken as empty.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/audio/uAudioInfo.h"

// Who a file is, as far as the cache cares.
struct TFileKey {
    std::int64_t Size = 0;
    std::int64_t MTimeSec = 0;
    std::int64_t MTimeNsec = 0;
    std::uint64_t Inode = 0;
    bool operator==(const TFileKey&) const = default;
};

// The key of the file `path` leads to: 0, or the errno of the failed stat.
int ReadFileKey(const std::string& path, TFileKey& out);

class TProbeCache {
public:
    // The cache kept in `filePath`; nothing is read until Load.
    explicit TProbeCache(std::string filePath);
    // <cache home>/trackferry/probes.bin; empty when the home folder is not known.
    static std::string DefaultPath();

    // Reads the file. False (and an empty cache) when it is missing,
    // unreadable or damaged: never an error for the caller.
    bool Load();
    // The same from the file's bytes, read already.
    bool LoadBytes(std::string_view bytes);
    // Writes the file when something was added since Load or the last Save,
    // making its folder when missing. 0, or the errno of the failure (the
    // old file then stays as it was).
    int Save();

    // Safe to call from several threads at once.
    bool Find(const std::string& path, const TFileKey& key, TAudioInfo& out) const;
    void Put(const std::string& path, const TFileKey& key, const TAudioInfo& info);

    std::size_t Count() const;
    const std::string& FilePath() const { return Path; }

private:
    struct TEntry {
        TFileKey Key;
        TAudioInfo Info;
    };
    std::string Path;
    mutable std::mutex Lock;
    std::unordered_map<std::string, TEntry> Entries;
    bool Dirty = false;
};
