#pragma once
// Knowing what each file is: one file read with libavformat (kept cheap:
// the container's header, and the stream itself only where that tells too
// little), and many files read on every core.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/audio/uAudioInfo.h"
#include "core/audio/uCoverArt.h"  // ReadPictureSize

class TProbeCache;

// What one file is. Never throws: a file that cannot be read as audio comes
// back with Readable false and Error saying why.
TAudioInfo ProbeFile(const std::string& path);
// The same; `lasting` says whether the result holds while the file is
// unchanged (what to keep in the cache): not when the file could not be
// opened at all.
TAudioInfo ProbeFile(const std::string& path, bool& lasting);

// The cover picture kept beside a song, the one a conversion takes: the
// first of CoverCandidates that is a regular file. Empty when there is none.
std::string FolderCoverPath(const std::string& songPath);
// Its size in pixels and bytes; false when it cannot be read as a picture.
bool ReadCoverFile(const std::string& path, int& width, int& height, std::int64_t& bytes);

// Probes a list of files on worker threads (one per core), taking what the
// cache knows and probing the rest. Results are kept by index; each can be
// waited for alone, so a fill waits only for the files it needs.
//
// The callbacks are called from the worker threads (and from a thread in
// WaitFor that reads a file itself), one at a time (never two at once), so
// they must be quick and hand anything for a window over
// to its own thread; they may call Stop, not Wait or WaitFor. Set them
// before Start.
class TProber {
public:
    using TResultFn = std::function<void(std::size_t index, const TAudioInfo& info)>;
    using TProgressFn = std::function<void(std::size_t done, std::size_t total)>;
    using TStopFn = std::function<bool()>;

    // `cache` may be null, and must outlive the prober; `workers` 0 takes
    // one per core.
    explicit TProber(std::vector<std::string> paths, TProbeCache* cache = nullptr, int workers = 0);
    ~TProber();  // stops and waits for the workers
    TProber(const TProber&) = delete;
    TProber& operator=(const TProber&) = delete;

    void OnResult(TResultFn fn) { ResultFn = std::move(fn); }
    void OnProgress(TProgressFn fn) { ProgressFn = std::move(fn); }
    // Asked before each file; true stops the run as Stop does.
    void StopWhen(TStopFn fn) { StopFn = std::move(fn); }

    // Measures each readable file's loudness too, unless the cache knows it.
    void MeasureLoudness(bool on) { Measure = on; }

    // Starts the workers and returns at once.
    void Start();
    // No file is started after this; the files being read are finished.
    void Stop();
    // Until every file is known, or the run stopped and its workers ended.
    void Wait();
    // Until file `index` is known: read here when no worker has taken it
    // yet, so a caller in a hurry is not queued behind the others. False
    // when the run stopped before it was read.
    bool WaitFor(std::size_t index);

    std::size_t Count() const { return Paths.size(); }
    const std::string& Path(std::size_t index) const { return Paths[index]; }
    bool IsKnown(std::size_t index) const { return States[index].load(std::memory_order_acquire) == kKnown; }
    // Valid once IsKnown (or WaitFor) said so.
    const TAudioInfo& Info(std::size_t index) const { return Infos[index]; }
    std::size_t Done() const { return DoneCount.load(); }
    // Files read from disk, not taken from the cache.
    std::size_t Probed() const { return ProbedCount.load(); }
    // Files whose loudness was measured now, not taken from the cache.
    std::size_t Measured() const { return MeasuredCount.load(); }
    bool Stopped() const { return StopFlag.load(); }

private:
    static constexpr unsigned char kFree = 0, kTaken = 1, kKnown = 2;

    void Work();
    bool ShouldStop();
    // Reads file `index` (which the caller has taken) and publishes it.
    void Resolve(std::size_t index);

    std::vector<std::string> Paths;
    TProbeCache* Cache;
    int Workers;
    std::vector<TAudioInfo> Infos;
    std::unique_ptr<std::atomic<unsigned char>[]> States;
    std::atomic<std::size_t> Next{0};
    std::atomic<std::size_t> DoneCount{0};
    std::atomic<std::size_t> ProbedCount{0};
    std::atomic<std::size_t> MeasuredCount{0};
    bool Measure = false;
    std::atomic<bool> StopFlag{false};
    std::atomic<int> Running{0};
    std::vector<std::thread> Threads;
    std::mutex Lock;  // guards the callbacks and the waits
    std::condition_variable Changed;
    TResultFn ResultFn;
    TProgressFn ProgressFn;
    TStopFn StopFn;
};

// Every file of the list, on every core, blocking until done (or stopped:
// the files not reached stay unread, Readable false with no Error).
std::vector<TAudioInfo> ProbeAll(const std::vector<std::string>& paths, TProbeCache* cache,
                                 const TProber::TProgressFn& progress = {}, const TProber::TStopFn& stop = {});
