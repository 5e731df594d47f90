#pragma once
// Conversions kept for another time, one file per conversion, so the same
// song is never converted twice. An entry's name is a hash of who the source
// is (path, size, modification time, device and inode), how it is converted
// (TConversion) and the encoder's version; any change to one of them is
// another entry, and the old one ages out. Entries are written whole
// (temporary file, fsync, rename): a killed run leaves no partial entry,
// only a temporary file the next Open() removes. The folder is held to a
// size cap, dropping what was used least recently. Safe to use from several
// threads; several processes may share the folder.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/audio/uProfile.h"
#include "core/platform/Platform.h"
#include "core/platform/TempFile.h"

// A cached conversion opened for reading, from its start. Open while it is
// held: an eviction meanwhile takes only its name.
struct TCachedFile {
    platform::TFd File;
    std::int64_t Size = 0;
    int Error = 0;  // Store: why it could not be kept (errno)
    bool Ok() const { return File.get() >= 0; }
};

class TConversionCache {
public:
    static constexpr std::int64_t kDefaultCapBytes = std::int64_t{10} << 30;  // 10 GiB

    // UserCacheDir() + "converted/"; empty when there is no home folder.
    static std::string DefaultFolder();

    // The key of `source` converted as `conversion`: the entry's file name.
    // Empty when the source cannot be looked at.
    static std::string KeyOf(const std::string& source, const TConversion& conversion);

    explicit TConversionCache(std::string folder, std::int64_t capBytes = kDefaultCapBytes);
    TConversionCache(const TConversionCache&) = delete;
    TConversionCache& operator=(const TConversionCache&) = delete;

    // Makes the folder when missing, removes temporary files that killed
    // runs left and learns the entries. 0 or errno; without it nothing is
    // found or kept.
    int Open();

    const std::string& Folder() const { return Path; }
    std::int64_t CapBytes() const;
    // A smaller cap drops entries at once.
    void SetCapBytes(std::int64_t capBytes);

    // The exact size of the cached conversion, if there is one; counts as a
    // use.
    std::optional<std::int64_t> CachedSize(const std::string& key);
    // The size of the entry as this object last learnt it (Open, Find,
    // Store), without looking at the folder or counting as a use: cheap
    // enough to ask for every song of a list.
    std::optional<std::int64_t> KnownSize(const std::string& key) const;
    // The cached conversion opened for reading; counts as a use. Not Ok()
    // when there is none.
    TCachedFile Find(const std::string& key);
    // Keeps `bytes` as the conversion `key` names, whole or not at all, then
    // drops the least recently used entries over the cap. The new entry is
    // handed back opened for reading, even should the cap drop it at once;
    // Error says why not.
    TCachedFile Store(const std::string& key, std::string_view bytes);
    // The same for a finished conversion: the first `size` bytes of the file
    // open as `fd` (it stays the caller's), copied in the kernel where it
    // can, never read into memory whole.
    TCachedFile Store(const std::string& key, int fd, std::int64_t size);

    // What the entries known to this object hold.
    std::int64_t TotalBytes() const;
    std::size_t EntryCount() const;

private:
    struct TEntry {
        std::int64_t Size = 0;
        std::int64_t Used = 0;  // ns since the epoch, kept as the file's modification time
    };
    std::int64_t UseTime();
    void Learn(const std::string& name, std::int64_t size, std::int64_t used);
    void Forget(const std::string& name);
    void Rescan();
    void EvictOverCap();
    TCachedFile OpenEntry(const std::string& key, bool use);
    TCachedFile StoreFrom(const std::string& key, std::int64_t size,
                          const std::function<int(platform::TTempFile&)>& write);

    std::string Path;
    platform::TFd FolderFd;
    mutable std::mutex Lock;
    std::int64_t Cap;
    std::map<std::string, TEntry> Entries;
    std::int64_t Total = 0;
    std::int64_t LastUse = 0;
};
