#pragma once
// Converting many files on every core for one writer: one converter thread
// per core works ahead of the writer, which takes each finished output in
// the order the files were added. Workers stay at most a fixed number of
// files ahead of the writer, so what waits stays bounded however slow the
// target is. A file already in the conversion cache is not converted again.
//
//   TConversionPool pool(profile.ConvertTo, &cache);
//   pool.Add(sources);  pool.CloseInput();
//   TConverted out;
//   while (pool.Next(out) == TConversionPool::TWait::Ready)
//       if (out.Ok() && out.Size <= room) { write out.Read(...) to the target }
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/uConverter.h"
#include "core/audio/uProfile.h"
#include "core/platform/Platform.h"

class TConversionCache;

// One finished file, handed to the writer.
struct TConverted {
    std::size_t Index = 0;  // its place among the files added, from 0
    std::string Source;
    TConvertStatus Status = TConvertStatus::Failed;
    std::string Error;       // Failed: why, for the caller's one error line
    std::string Warning;     // Done, converted now: a line on what it went without
    bool FromCache = false;  // taken from the cache, not converted now
    std::int64_t Size = 0;   // the output's exact size in bytes

    bool Ok() const { return Status == TConvertStatus::Done; }
    // Reads the output on from where the last read ended: the count, 0 at
    // its end, or -errno.
    std::int64_t Read(char* buffer, std::size_t size);

    // The output, `Size` bytes from where it stands: a cache entry opened
    // for reading, or (without a cache, or when it could not keep it) the
    // file without a name the conversion was written to.
    platform::TFd File;
};

// Where the pool stands; a snapshot, safe to ask from any thread.
struct TConvertProgress {
    int Total = 0;       // files added
    int Started = 0;     // of them, taken up by a converter
    int Finished = 0;    // of them, done one way or another
    int Converted = 0;   // converted now
    int FromCache = 0;   // found in the cache
    int Failed = 0;
    std::int64_t BytesOut = 0;  // bytes of the outputs finished
};

class TConversionPool {
public:
    enum class TWait { Ready, Pending, Finished };
    static constexpr auto kForever = std::chrono::milliseconds::max();

    // `cache` may be null (nothing is looked up or kept) and must outlive the
    // pool. `threads` 0: one per core this process may run on. `ahead` 0:
    // twice the threads. Conversions are written to files without a name in
    // the cache's folder, else in `scratch` (empty: the temporary folder).
    TConversionPool(const TConversion& conversion, TConversionCache* cache, int threads = 0, int ahead = 0,
                    std::string scratch = {});
    // Aborts what still runs and waits for the threads.
    ~TConversionPool();
    TConversionPool(const TConversionPool&) = delete;
    TConversionPool& operator=(const TConversionPool&) = delete;

    // Adds files to convert, after those added before; their index.
    std::size_t Add(const std::string& source, double gainDb = 0);
    void Add(const std::vector<std::string>& sources);
    // No file is added after this: Next says Finished once all are handed.
    void CloseInput();

    // The next file in order once it is finished (Ready), waiting at most
    // `wait`: Pending when it is not finished by then, Finished when every
    // file added has been handed (after CloseInput) or the pool was aborted.
    TWait Next(TConverted& out, std::chrono::milliseconds wait = kForever);

    // Stops every conversion within a second; safe from any thread.
    void Abort();
    bool Aborted() const { return Stopping.load(); }

    TConvertProgress Progress() const;
    // Waits until `until` holds for the progress, or the pool is aborted,
    // and answers the progress then: what a caller waits for, said when it
    // happens rather than guessed after a while.
    TConvertProgress WaitForProgress(const std::function<bool(const TConvertProgress&)>& until);
    // The songs converting now, in the order they were added.
    std::vector<TConvertingSong> Converting() const;
    int Threads() const { return static_cast<int>(Workers.size()); }

private:
    struct TItem {
        std::string Source;
        double GainDb = 0;  // levelling, in the conversion
        bool Done = false;
        TConverted Result;
    };
    void Work(std::size_t slot);
    TConverted ConvertOne(std::size_t index, const std::string& source, double gainDb, std::size_t slot);

    const TConversion Conversion;
    TConversionCache* Cache;
    std::string Scratch;
    std::size_t Ahead;
    std::atomic<bool> Stopping{false};

    mutable std::mutex Lock;
    std::condition_variable WorkReady;   // workers wait for files
    std::condition_variable ResultReady;  // the writer waits for the next one; told of every change
    std::deque<TItem> Items;  // from Handed on; earlier ones are gone
    std::size_t Handed = 0;   // files given to the writer
    std::size_t NextToStart = 0;
    bool InputClosed = false;
    TConvertProgress State;
    // One per worker: what it converts now (an empty source: nothing).
    std::vector<TConvertingSong> Slots;
    std::vector<std::thread> Workers;
};
