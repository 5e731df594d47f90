#pragma once
// How a copy run is asked to work: everything its caller chooses before the
// run, with the defaults a plain copy into a folder has.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/model/uTargetLayout.h"
#include "core/copy/uCopyObserver.h"
#include "core/copy/uTargetRecord.h"

class ICopySupplier;

// Milliseconds on a steady clock. The run's timing (batches, events, the
// target's check) reads it; a test steps one of its own.
using TCopyClock = std::function<std::int64_t()>;
std::int64_t SteadyClockMs();

using TRecordRank = std::function<std::int64_t(const std::string& name, const std::string& source)>;

struct TCopyOptions {
    // How many blocks one read/write call moves; 1 reads and writes block by
    // block, 0 moves whole pages (TCopyEngine::kDefaultChunkBytes). Progress
    // and the log are the same however much one call moves.
    int BlocksPerIo = 0;
    // The target's file-system type, taken as given; empty asks the system.
    std::string FileSystemType;
    // How often, at most, the observer gets ProgressChanged and ProcessEvents
    // while files are copied; 0: before each file and after each stretch of
    // blocks. -1: 0 when attended, TCopyEngine::kQuietEventMs when unattended.
    int EventIntervalMs = -1;
    // Called at each step of giving the copies their names.
    std::function<void(TCopyStep)> StepHook;
    // Makes a batch durable before its copies get their names: given the
    // target folder's descriptor, 0 or errno. Unset: one sync of the file
    // system (platform::SyncFileSystem); a test puts a failing one in.
    std::function<int(int folderFd)> BatchSyncer;
    // The most copies to a batch (0: TBatchCommitter::kBatchFiles), for
    // tests that need several batches.
    int BatchFiles = 0;
    // The most bytes to a batch (0: TBatchCommitter::MostBytes's own).
    std::int64_t BatchBytes = 0;
    // After the copy, writes the target's record and playlist of what it
    // copied, keeping on record what the previous record named and is still
    // as written. `PreviousRecord` is that record when the caller has read
    // it already; otherwise the run reads it.
    bool WriteRecord = false;
    std::optional<TRecord> PreviousRecord;
    // The target profile the record names; empty names none.
    std::string RecordProfile;
    // Called once the summary line is logged: lines of the caller's own, and
    // a text the summary shown to someone ends with (empty: none).
    std::function<std::string()> SummaryTail;
    // A refresh: the songs it kept (`RefreshKept` says which names) that are
    // already there get one count line, not a line each; the summary says
    // what it removed and what stayed.
    std::function<bool(const std::string& name)> RefreshKept;
    int RefreshRemoved = 0;
    int RefreshStayed = 0;
    // The record lists its files in play order, those kept and those copied
    // now together: it gives each its place by its name on the target and
    // the source it came from (empty for a kept file the run was not
    // given); below zero: no place known, before the others in record
    // order. Unset: what was on record first, then the copies.
    TRecordRank RecordOrder;
    // Files whose bytes are not their sources' come from the supplier (which
    // outlives the run): they go through the batches and the record as any
    // copy does, and it says their lines.
    ICopySupplier* Supplier = nullptr;
    // How the files are laid out: their play order and the subfolders they
    // go into (uLayout). The default is flat, in list order.
    TLayout Layout;
    // Reads the tags the layout's play order and Artist/Album folders need;
    // unset: no song has any.
    TSongTagsReader SongTags;
    // Works in this open folder (the caller's, held for the run) instead of
    // opening the target's path anew; the path only names it, and should it
    // lead to another folder, the run writes nothing. -1: opens the path.
    int TargetFolder = -1;
    // The caller holds the target's lock: no other run is at work there, so
    // any staging folder a re-pack left there is a dead run's.
    bool TargetLocked = false;
    // How many threads copy small files ahead of their turn; 0 copies each
    // file in its turn. -1: TCopyEngine::kAheadThreads where more than one
    // core and nobody watches the run (its events come every few
    // milliseconds at most), else none. A run with a supplier, or onto FUSE,
    // copies each file in its turn.
    int CopyAheadThreads = -1;
    // Told, on the thread that made it, of each file copied ahead of its
    // turn (by its place in the run).
    std::function<void(std::size_t index)> CopiedAhead;
    // Unset: the steady clock.
    TCopyClock Clock;
};
