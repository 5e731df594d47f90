#pragma once
// The copy run, without any window: copies a list of files into the target
// folder, counts, logs, and tells an observer what to show. Its parts: the
// target folder as the run holds it (uCopyTarget), the batches its copies
// are settled in (uCopyBatch), the copies made ahead of their turn
// (uCopyAhead) and the progress meter (uCopyMeter).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/copy/uCopyAhead.h"
#include "core/copy/uCopyBatch.h"
#include "core/copy/uCopyMeter.h"
#include "core/copy/uCopyObserver.h"
#include "core/copy/uCopyOptions.h"
#include "core/copy/uCopySupplier.h"
#include "core/copy/uCopyTarget.h"
#include "core/copy/uTargetFs.h"
#include "core/log/uReport.h"

class TLog;
class TCopyPlanner;
struct TCopyDecision;
struct TOnTarget;
struct TPlacedFile;
class TSourceRefs;

class TCopyEngine {
public:
    // The size of one block; progress moves by n / 1024 kilobytes per block.
    static constexpr int kBlockSize = TCopyMeter::kBlockSize;
    // Blocks moved per read/write call when asked by blocks (about 256 KiB).
    static constexpr int kDefaultBlocksPerIo = 128;
    // Bytes moved per read/write call by default: whole pages, so a file
    // system served by a daemon gets whole, aligned requests.
    static constexpr int kDefaultChunkBytes = 256 << 10;
    // Finished copies wait as closed dot-files until their batch is made
    // durable (TBatchCommitter); these end a batch.
    static constexpr int kBatchFiles = TBatchCommitter::kBatchFiles;
    static constexpr std::int64_t kBatchBytes = TBatchCommitter::kBatchBytes;
    static constexpr std::int64_t kBatchMs = TBatchCommitter::kBatchMs;
    // From this size on a copy is sent on its way to the device at once.
    static constexpr std::int64_t kWriteOutFrom = std::int64_t{1} << 20;
    // An unattended run has nobody to watch its bars: the observer hears of
    // progress and gets its events at most this often.
    static constexpr int kQuietEventMs = 5;
    static constexpr std::int64_t kTargetCheckMs = TCopyTarget::kCheckMs;
    // Copying ahead of the turn (TCopyAheadScheduler).
    static constexpr unsigned kAheadThreads = TCopyAheadScheduler::kThreads;
    static constexpr std::int64_t kAheadMaxBytes = TCopyAheadScheduler::kMaxBytes;
    static_assert(kAheadMaxBytes == kDefaultChunkBytes, "a file copied ahead is one call's bytes");

    // Every line goes to the report's log, which outlives the engine;
    // unattended, no box is shown through the observer.
    TCopyEngine(TReport report, ICopyObserver& observer, TCopyOptions options = {});
    ~TCopyEngine();
    TCopyEngine(const TCopyEngine&) = delete;
    TCopyEngine& operator=(const TCopyEngine&) = delete;

    // The options the next run works with.
    TCopyOptions& Options() { return Opts; }

    // Copies every source into `targetPath` (a folder) under its file name
    // part, adapted to what the target's file system accepts, never
    // replacing an existing name. `total` is the byte count the overall
    // progress is measured against. Logs one line per file, in list order,
    // as each batch is settled, then the summary; shows boxes through the
    // observer unless unattended. The folder is opened once: should another
    // folder take its path during the run (a stick pulled and the bare
    // mount point left), the run stops and writes nothing there. A target
    // that refuses the very first file (read-only, no permission) stops the
    // run with one line. With a record, each batch is on record before its
    // copies get their names, so a killed run's copies stay known. On FAT
    // and exFAT each folder the run wrote to is put back in the record's
    // order (or the list's, without a record) at the end, so players play it
    // so. A layout puts the files in its play order, and into subfolders it
    // names, which are made as needed.
    TCopyResult Run(const std::vector<std::string>& sources, const std::string& targetPath, std::int64_t total);
    // The same for paths held elsewhere (the list's rows), which stay where
    // they are until it returns.
    TCopyResult Run(const TSourceRefs& sources, const std::string& targetPath, std::int64_t total);

    const TCopyProgress& Progress() const { return Meter.Progress(); }
    // The target as the last run found it.
    const TTargetFs& TargetFs() const { return Target.Fs(); }

private:
    // The run's steps, in order.
    std::vector<TPlacedFile> Begin(const TSourceRefs& sources, const std::string& targetPath, std::int64_t total);
    void StartCopyingAhead();
    // File `index` in its turn; false stops the run.
    bool CopyInTurn(const std::vector<TPlacedFile>& placed, std::size_t index);
    void Finish();
    void Summarise();

    // What the file at its turn becomes.
    TCopyDecision Decide(const TPlacedFile& file, TAheadFile* ahead, const TSupplied& supplied);
    TQueuedCopy Land(std::size_t index, const TPlacedFile& file, const TCopyDecision& decision, TAheadFile* ahead,
                     TSupplied& supplied);
    TQueuedCopy Write(std::size_t index, const TPlacedFile& file, const TCopyDecision& decision, TAheadFile* ahead,
                      TSupplied& supplied);
    // `supplied`: the open file to write instead of the source.
    TQueuedCopy CopyOneFile(std::size_t index, const std::string& source, const std::string& name, std::int64_t size,
                            std::uint64_t device, platform::TFd* supplied = nullptr);
    // A copy made ahead of its turn, given the name decided now; the bars
    // move as they would have had it been copied now.
    TQueuedCopy TakeCopiedAhead(TAheadFile& ahead, std::size_t index, const std::string& source,
                                const std::string& name);
    // A file the target would not take: it failed, or it refused the run.
    void Reject(TQueuedCopy& queued, int err);
    void Refuse(TQueuedCopy& queued, int err);
    void ShowError(const std::string& text);
    // What a fill into folders finds on the target; null when flat.
    std::unique_ptr<TOnTarget> OnTarget() const;
    std::int64_t Now() const;

    TLog& Log;
    ICopyObserver& Observer;
    const bool Unattended;
    TCopyOptions Opts;
    TCopyResult Result;
    TCopyMeter Meter;
    TCopyTarget Target;
    TBatchCommitter Committer;
    TCopyAheadScheduler Ahead;
    std::unique_ptr<TCopyPlanner> Planner;
    std::unique_ptr<TNoKernelCopy> NoKernel;  // source devices the kernel cannot copy from
    std::vector<char> Buffer;
    int ChunkBytes = kDefaultChunkBytes;
    bool AnyCreated = false;  // a copy could be begun in the folder
    bool Refused = false;
};
