#pragma once
// Small files copied into their dot-files ahead of their turn, on threads of
// their own, while the run decides, names and logs in list order. What a
// file becomes is still decided at its turn; a copy made ahead is only its
// bytes under a dot-name, used then or thrown away.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/platform/ThreadPool.h"
#include "core/platform/FileSystem.h"
#include "core/platform/TempFile.h"

// The source devices the kernel cannot copy from, learnt once for the run
// by whichever thread meets one first.
class TNoKernelCopy {
public:
    bool Has(std::uint64_t device) const;
    void Add(std::uint64_t device);
    void Clear();

private:
    mutable std::mutex Mutex;
    std::vector<std::uint64_t> Devices;
};

// Moves up to `want` bytes from `in` to `out`: in the kernel while `kernel`
// holds, else through `buffer`. A kernel that refuses, or gives nothing on
// the `first` call of a file that has bytes (many FUSE file systems), turns
// `kernel` off and the buffer takes over with nothing moved. The count, or
// -errno.
std::int64_t MoveSome(int in, int out, std::int64_t want, bool& kernel, bool first, std::vector<char>& buffer);

// The source changed while it was copied: it shrank, or it holds more than
// it was measured to.
inline constexpr int kSourceChanged = -1;
// Copies the `size` bytes of `in` into `out`, `chunk` bytes a call. The
// last call asks for one byte more than is left, so a source that grew is
// seen without a call of its own. `moved` hears each call's progress (from,
// to); a source that grew still counts its `size` bytes there first. 0,
// kSourceChanged, or errno.
int CopyWhole(int in, int out, std::int64_t size, std::int64_t chunk, bool& kernel, std::vector<char>& buffer,
              const std::function<void(std::int64_t from, std::int64_t to)>& moved);

// One source copied ahead: measured, and when it is a regular file of at
// most the stretch's limit, copied whole into a closed dot-file in the folder.
struct TAheadFile {
    std::size_t Index = 0;  // its place in the run
    std::string Source;
    // A name below a subfolder: looked up first, and nothing copied when it
    // is there.
    std::string LookFirst;

    int StatErr = 0;
    platform::TFileStat St;
    // Temp holds the source's St.Size bytes. Otherwise the file is copied
    // in its turn, which tells what went wrong, if anything.
    bool Copied = false;
    std::vector<std::int64_t> Moved;  // bytes per call, for the bars
    platform::TTempFile Temp;
};

// A stretch of files copied ahead by one thread, so handing work over
// costs little per file.
struct TAheadStretch : platform::TThreadPool::TTask {
    std::vector<TAheadFile> Files;  // in list order
    int FolderFd = -1;
    int PartsFd = -1;  // where the copies are made
    // Made unnamed in FolderFd, so the threads do not queue on its lock;
    // with names where the file system refuses (learnt once for the run).
    bool Unnamed = false;
    std::atomic<bool>* UnnamedRefused = nullptr;
    std::int64_t Limit = 0;
    std::int64_t Chunk = 0;  // bytes per call, as the run's own copy moves them
    TNoKernelCopy* NoKernel = nullptr;
    // The bytes copied ahead and not yet taken, for every stretch of the
    // run; a file that would take them past Budget is left for its turn.
    std::atomic<std::int64_t>* Held = nullptr;
    std::int64_t Budget = 0;
    bool Awaited = false;  // the run's thread has waited for it
    // Told of each file copied, on the thread that copied it.
    const std::function<void(std::size_t index)>* Told = nullptr;

    void Run(platform::TThreadPool& pool) override;
    void Copy(TAheadFile& file, std::vector<char>& buffer);
};

class TCopyPlanner;
class TCopyTarget;
struct TPlacedFile;

// Hands the small files of a run to a few threads ahead of their turn, and
// gives each back at its turn. The copies are the run's to use or to throw
// away; what a file becomes is still decided at its turn.
class TCopyAheadScheduler {
public:
    static constexpr unsigned kThreads = 4;
    // Files up to this size are copied ahead; larger ones in their turn.
    static constexpr std::int64_t kMaxBytes = 256 << 10;
    // How many files may be copied ahead of the one in its turn, and how
    // many bytes: enough to keep the threads busy while a batch is synced
    // and named.
    static constexpr std::size_t kFiles = 4096;
    static constexpr std::int64_t kBytes = std::int64_t{128} << 20;
    // Files handed to a thread at once.
    static constexpr std::size_t kStretch = 16;

    ~TCopyAheadScheduler() { Stop(); }

    // `threads` threads copy into `target` (none: each file in its turn),
    // `chunk` bytes a call; `told` hears each file copied ahead.
    void Start(int threads, const TCopyTarget& target, int chunk, TNoKernelCopy& noKernel,
               std::function<void(std::size_t index)> told = {});
    bool Active() const { return Pool != nullptr; }
    // Hands the files up to `end` (past those handed already) that may be
    // copied ahead to the threads.
    void HandOutUpTo(const std::vector<TPlacedFile>& placed, std::size_t end, const TCopyPlanner& planner);
    // The copy made ahead for file `index`, waited for; none when there is
    // none. Valid until the next call.
    TAheadFile* Take(std::size_t index);
    // Waits for the threads and throws away what they copied ahead; from
    // here on each file is copied in its turn.
    void Stop();

private:
    std::shared_ptr<TAheadStretch> NewStretch();

    std::unique_ptr<platform::TThreadPool> Pool;
    const TCopyTarget* Target = nullptr;
    int Chunk = 0;
    TNoKernelCopy* NoKernel = nullptr;
    std::function<void(std::size_t)> Told;
    std::atomic<bool> UnnamedRefused{false};  // the target has no unnamed files
    std::deque<std::shared_ptr<TAheadStretch>> Ahead;  // in list order
    std::size_t Next = 0;                           // the next file to look at
    std::unordered_set<std::string> Names;          // names handed to the threads
    std::atomic<std::int64_t> Held{0};              // bytes copied ahead, not yet taken
};
