#pragma once
// Conversions kept for another time, one file per conversion, so the same
// song is never converted twice. An entry's name is a hash of what the
// source is (device and inode, size and modification time: never the path
// it was reached by), how it is converted (TConversion) and the encoder's
// version; any change to one of them is another entry, and the old one ages
// out. Each entry starts with a header holding its length and an xxHash of
// its name and bytes, written with it; Find hands out only an entry that
// matches, and removes one that does not. Entries are written whole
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
#include <vector>

#include "core/audio/uProfile.h"
#include "core/platform/Platform.h"

namespace platform {
class TTempFile;
}

// A cached conversion opened for reading, at the start of the conversion's
// bytes (past the entry's header). Open while it is held: an eviction
// meanwhile takes only its name.
struct TCachedFile {
    platform::TFd File;
    std::int64_t Size = 0;  // the conversion's bytes, the header not counted
    int Error = 0;          // Store: why it could not be kept (errno)
    bool Ok() const { return File.get() >= 0; }
};

class TConversionCache {
public:
    static constexpr std::int64_t kDefaultCapBytes = std::int64_t{10} << 30;  // 10 GiB
    // What an entry's header adds to the conversion's bytes in the folder
    // (and so to the cap).
    static constexpr std::int64_t kEntryHeaderBytes = 40;

    // UserCacheDir() + "converted/"; empty when there is no home folder.
    static std::string DefaultFolder();

    // The key of `source` converted as `conversion`: the entry's file name.
    // Empty when the source cannot be looked at.
    static std::string KeyOf(const std::string& source, const TConversion& conversion);

    explicit TConversionCache(std::string folder, std::int64_t capBytes = kDefaultCapBytes);
    TConversionCache(const TConversionCache&) = delete;
    TConversionCache& operator=(const TConversionCache&) = delete;

    // Makes the folder when missing, makes sure a file can be written in
    // it, removes temporary files that killed runs left and learns the
    // entries. 0 or errno; without it nothing is found or kept.
    int Open();

    const std::string& Folder() const { return Path; }
    std::int64_t CapBytes() const;
    // A smaller cap drops entries at once.
    void SetCapBytes(std::int64_t capBytes);

    // The exact size of the cached conversion, if there is one, as its file
    // says (unchecked: Find checks); counts as a use.
    std::optional<std::int64_t> CachedSize(const std::string& key);
    // The size of the entry as this object last learnt it (Open, Find,
    // Store), without looking at the folder or counting as a use: cheap
    // enough to ask for every song of a list.
    std::optional<std::int64_t> KnownSize(const std::string& key) const;
    // The cached conversion opened for reading, once its length and hash
    // are found to match; counts as a use. Not Ok() when there is none. An
    // entry that does not match is removed, and a line naming `source`
    // waits in TakeLines.
    TCachedFile Find(const std::string& key, const std::string& source = {});
    // Keeps `bytes` as the conversion `key` names, whole or not at all, then
    // drops the least recently used entries over the cap. The new entry is
    // handed back opened for reading, even should the cap drop it at once;
    // Error says why not. The first failure to keep one (a full disk, a
    // folder that became read-only) leaves a line in TakeLines and ends
    // storing for this object: the run goes on without it.
    TCachedFile Store(const std::string& key, std::string_view bytes);
    // The same from a finished file: `size` bytes of `fd` from its start
    // (the descriptor stays the caller's, its position is moved). A file
    // shorter than `size` is not kept (EIO).
    TCachedFile Store(const std::string& key, int fd, std::int64_t size);
    // The same from the file at `path`, whole.
    TCachedFile StoreFile(const std::string& key, const std::string& path);

    // Lines for the log about what went wrong since the last call, for the
    // thread that owns the log to add. Safe from any thread.
    std::vector<std::string> TakeLines();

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
    // The entry's header and hash against its bytes: empty, or why not.
    std::string Verify(const std::string& key, TCachedFile& found) const;
    // Writes the conversion's bytes into `temp` and the header for them;
    // `sourceFault` says a failure was the source's, not the cache's.
    using TFill = std::function<int(platform::TTempFile& temp, std::string& header, bool& sourceFault)>;
    TCachedFile Keep(const std::string& key, std::int64_t size, const TFill& fill);
    void StoreFailed(int err);

    std::string Path;
    platform::TFd FolderFd;
    mutable std::mutex Lock;
    std::int64_t Cap;
    std::map<std::string, TEntry> Entries;
    std::int64_t Total = 0;
    std::int64_t LastUse = 0;
    bool StoringEnded = false;
    std::vector<std::string> Lines;
};
