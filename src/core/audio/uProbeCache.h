#pragma once
// What the probes found, kept between runs in one file under
// $XDG_CACHE_HOME/trackferry/ (or ~/.cache/trackferry/), so a library
// loaded again is not read again. An entry is known by what the file is
// (its device and inode, not the path it was reached by) and holds while
// the file's size and modification time are the same. The file is written
// whole beside the old one and renamed over it, with a hash over all of it;
// one that cannot be read, or does not match its hash, or was written by
// another version or another libavformat, is taken as empty.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/audio/uAudioInfo.h"

// Who a file is, as far as the cache cares: Device and Inode find the
// entry, the size and time say whether it still holds.
struct TFileKey {
    std::int64_t Size = 0;
    std::int64_t MTimeSec = 0;
    std::int64_t MTimeNsec = 0;
    std::uint64_t Inode = 0;
    std::uint64_t Device = 0;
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
    // unreadable or damaged: never an error for the caller. One that is
    // there and cannot be read, or is damaged, leaves its line in `line`.
    bool Load(std::string* line = nullptr);
    // The same from the file's bytes, read already.
    bool LoadBytes(std::string_view bytes, std::string* line = nullptr);
    // Writes the file when something was added since Load or the last Save,
    // making its folder when missing. 0, or the errno of the failure (the
    // old file then stays as it was).
    int Save();

    // Safe to call from several threads at once.
    bool Find(const TFileKey& key, TAudioInfo& out) const;
    void Put(const TFileKey& key, const TAudioInfo& info);

    std::size_t Count() const;

    // A file's rating (uRating's stars, or kUnrated), kept beside its probe
    // under the same key: read only for a fill that weighs ratings.
    bool FindRating(const TFileKey& key, int& stars) const;
    void PutRating(const TFileKey& key, int stars);
    const std::string& FilePath() const { return Path; }

private:
    struct TEntry {
        TFileKey Key;
        TAudioInfo Info;
    };
    struct TId {
        std::uint64_t Device = 0;
        std::uint64_t Inode = 0;
        bool operator==(const TId&) const = default;
    };
    struct TIdHash {
        std::size_t operator()(const TId& id) const { return std::hash<std::uint64_t>()(id.Inode * 31 + id.Device); }
    };
    static TId IdOf(const TFileKey& key) { return {key.Device, key.Inode}; }
    // The file's bytes, its hash included; called with Lock held.
    std::string Serialized() const;
    std::string Path;
    mutable std::mutex Lock;
    std::unordered_map<TId, TEntry, TIdHash> Entries;
    struct TRatingEntry {
        TFileKey Key;
        int Stars = 0;
    };
    std::unordered_map<TId, TRatingEntry, TIdHash> Ratings;
    bool Dirty = false;
};
