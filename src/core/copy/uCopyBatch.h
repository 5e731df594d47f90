#pragma once
// The batches a copy run settles its files in. Finished copies wait as
// closed dot-files until their batch is made durable with one sync of the
// target's file system; the record lists the batch; only then do they get
// their names. Each file's line is logged, in list order, as its batch is
// settled, and counted in the run's result.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/copy/uCopyObserver.h"
#include "core/copy/uCopyOptions.h"
#include "core/copy/uTargetRecord.h"
#include "core/platform/TempFile.h"

class TLog;
class TCopyPlanner;
class TCopyTarget;
struct TTargetFs;

// Dropped: begun when the target went away; neither named nor counted.
// Refused: the target refused the run's first file; the run stops.
// SameFile: the file of an earlier source of the run, left out.
enum class TCopyOutcome { Copied, AlreadyLocated, SameFile, NotFound, Failed, Refused, Dropped };

// One file's outcome, logged in list order. A copy waits as a dot-file
// until its batch is on the device; only then does it get its name.
struct TQueuedCopy {
    TCopyOutcome Kind = TCopyOutcome::NotFound;
    std::size_t Index = 0;  // its place in the run
    std::string Source;
    std::string Name;          // the name in the target folder
    platform::TTempFile Temp;  // Copied: the dot-file holding the copy
    std::string Message;       // Failed: what went wrong; SameFile: the earlier source
    int Err = 0;               // Refused: why
    std::int64_t Size = 0;     // Copied: the bytes written
    TRecordEntry Entry;        // Copied: its record entry, once listed
    bool Supplied = false;     // the supplier's: it says the line

    TQueuedCopy(TCopyOutcome kind, std::size_t index, const std::string& source, const std::string& name)
        : Kind(kind), Index(index), Source(source), Name(name) {}
};

class TBatchCommitter {
public:
    // Each sync waits for the journal and the device, so small files go
    // thousands to a batch: time (kBatchMs) is what ends most batches.
    static constexpr int kBatchFiles = 8192;
    static constexpr std::int64_t kBatchBytes = std::int64_t{256} << 20;
    static constexpr std::int64_t kBatchMs = 2000;
    static constexpr int kFuseBatchFiles = 1024;  // at most, on FUSE
    // On FUSE each sync also has the daemon flush its device, and four of
    // them cost more than one for the same bytes: large files go up to 1 GiB
    // to a batch there.
    static constexpr std::int64_t kFuseBatchBytes = std::int64_t{1} << 30;

    // The lines go to `log`, the counts to `result`; `showError` shows a
    // box where someone watches.
    TBatchCommitter(TLog& log, TCopyTarget& target, const TCopyOptions& options, TCopyResult& result,
                    std::function<void(const std::string&)> showError, TCopyClock clock);
    ~TBatchCommitter() { Discard(); }
    TBatchCommitter(const TBatchCommitter&) = delete;
    TBatchCommitter& operator=(const TBatchCommitter&) = delete;

    // A run begins: with a record, the one it found (`previous`) and what
    // stays of it (`kept`). Names given up go back to `planner`.
    void Begin(TRecord previous, std::vector<TRecordEntry> kept, TCopyPlanner* planner);
    // Queues a file's outcome; settles the batch once it is full or old.
    void Enqueue(TQueuedCopy queued);
    // Settles what is queued: sync, list, name, log.
    void Commit();
    // On FUSE, before the first copy into a folder not yet made: a batch at
    // least half full is settled first, so folders seldom span two batches
    // and each gets its place whole, in one rename.
    void BeforeNewFolder();
    // Throws away what is queued: the dot-files go with their entries.
    void Discard();
    // The file failed: its line says why, a box too where someone watches.
    void Fail(TQueuedCopy& queued, const std::string& message);

    // After the last batch: the one count line of a refresh's songs that
    // stayed, and the record of the whole run.
    void LogKeptLocated() const;
    void WriteRecord();
    // The order a folder the run wrote to is put back in.
    std::vector<std::string> Order() const;
    const std::vector<TRecordEntry>& Kept() const { return KeptEntries; }

    // The most bytes a batch holds on a target of this kind.
    static std::int64_t MostBytes(const TTargetFs& fs, const TCopyOptions& options);

private:
    // Makes the batch durable: 0 or errno.
    int SyncBatch(const TQueuedCopy& last);
    // The record as it will stand once the batch has its names.
    void ListBatch();
    // The record's entry of a finished copy, the one its name will have:
    // false when it cannot be known.
    bool EntryOf(TQueuedCopy& queued);
    // The record without the copies that did not get their names.
    void Relist();
    // Gives a finished copy its name, in its subfolder when it has one.
    int CommitCopy(TQueuedCopy& queued);
    void Name(TQueuedCopy& queued);
    void Resolve(TQueuedCopy& queued);
    void Step(TCopyStep step) const;
    bool BackslashPaths() const;
    // The names the record lists, in the order Options.RecordOrder gives.
    std::vector<std::string> NamesInPlayOrder() const;
    // The target's record, where the layout keeps it; lines go to `log`.
    TTargetRecord Record(TLog* log = nullptr) const;

    TLog& Log;
    TCopyTarget& Target;
    const TCopyOptions& Options;
    TCopyResult& Result;
    std::function<void(const std::string&)> ShowError;
    TCopyClock Clock;
    TCopyPlanner* Planner = nullptr;
    std::vector<TQueuedCopy> Queue;
    std::unordered_set<std::string> PendingNames;
    std::int64_t PendingBytes = 0;
    std::int64_t PendingSince = 0;
    int KeptLocated = 0;
    // With a record: the previous record as the run began, what stays of
    // it, and the entries of the copies named so far.
    TRecord Previous;
    std::vector<TRecordEntry> KeptEntries;
    std::vector<TRecordEntry> PlacedEntries;
    std::vector<TRecordEntry> RecordedEntries;  // the record written at the end
    platform::TFd CommitFolder;                 // the subfolder the last copy was named in
    std::string CommitFolderName;
    // With a record order: the source of each name copied or located.
    std::unordered_map<std::string, std::string> SourceOf;
};
