#pragma once
// The copy run, without any window: copies a list of files into the target
// folder, counts, logs, and tells an observer what to show.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/model/uTargetLayout.h"
#include "core/platform/FileSystem.h"
#include "core/platform/TempFile.h"
#include "core/copy/uTargetFs.h"
#include "core/log/uReport.h"
#include "core/copy/uTargetRecord.h"

class TLog;
class TLoadPool;
struct TConvertingSong;
class TNoKernelCopy;
struct TAheadFile;
struct TAheadStretch;
struct TPlacedFile;
class TSourceRefs;

// Where the run stands. Counters are exact 64-bit figures; a window scales
// them to its bars.
struct TCopyProgress {
    int FileIndex = 0;  // 0-based place of the current file
    int FileCount = 0;
    std::string FileName;             // file name part of the current source
    std::int64_t AllFilesMax = 0;     // total bytes / 1024
    std::int64_t AllFilesPos = 0;     // kilobytes, advanced per block by n / 1024
    std::int64_t CurrentFileMax = 0;  // bytes of the current file
    std::int64_t CurrentFilePos = 0;
};

struct TCopyResult {
    int Copied = 0;
    // Of the copied: written from a conversion made now, or taken from the
    // conversion cache.
    int Converted = 0;
    int FromCache = 0;
    int Levelled = 0;  // of the copied: brought to the profile's loudness
    int AlreadyLocated = 0;
    int SameFile = 0;  // rows of a file an earlier row of the run is
    int NotFound = 0;
    int Failed = 0;  // logged per file; named in the summary when not 0
    bool Aborted = false;
    bool TargetLost = false;  // the target went away during the run
    // The target refused the first file the run tried to write (read-only,
    // no permission): the run stopped there, nothing was written.
    bool TargetRefused = false;
    // The names the copies got in the target folder, in list order.
    std::vector<std::string> CopiedNames;
    std::string Summary;
};

// What the run asks of whoever shows it. All calls come from the thread that
// called Run.
class ICopyObserver {
public:
    virtual ~ICopyObserver() = default;
    // Asked before each file and once at the end; a file begun is finished.
    virtual bool AbortRequested() { return false; }
    // Before each file and after each stretch of blocks.
    virtual void ProcessEvents() {}
    virtual void FileStarted(const TCopyProgress&) {}
    virtual void ProgressChanged(const TCopyProgress&) {}
    // The run is over; called before the summary is logged and shown.
    virtual void RunEnded() {}
    // A profile that converts: `converted` of the `toConvert` files that
    // land converted are ready. Never called by a copy that converts nothing.
    virtual void ConversionsChanged(int /*converted*/, int /*toConvert*/) {}
    // A profile that converts: the songs converting now, with how far each
    // is; told a few times a second while any converts, and once empty.
    virtual void ConvertingNow(const std::vector<TConvertingSong>& /*songs*/) {}
    // Boxes; never called when the run is unattended.
    virtual void ShowError(const std::string&) {}
    virtual void ShowMessage(const std::string&) {}
};

// What a file lands as when it does not land as its source's bytes: a
// conversion, or nothing at all.
struct TSupplied {
    enum class TKind {
        AsItIs,     // the source, byte for byte, as without a supplier
        Converted,  // the bytes of File under Name
        Failed,     // no bytes to be had: one error line with Error
        Dropped,    // left out: not written, counted or logged here
    };
    TKind Kind = TKind::AsItIs;
    std::string Name;     // Converted: the file name it lands under, before the target adapts it
    platform::TFd File;   // Converted: its bytes, opened for reading from the start
    std::int64_t Size = 0;
    std::string Note;     // Converted, Failed: what it becomes, for its line ("MP3 192 kbps")
    bool FromCache = false;
    bool Levelled = false;  // Converted: brought to the profile's loudness
    std::string Error;    // Failed: why
    std::string Warning;  // Converted: a line logged before its own (a cover it went without)
};

// Hands the run each file's bytes where they are not the source's own. Asked
// once for each file, in list order, before the file is started; may wait
// (and keep the host's events going) until the file is ready.
class ICopySupplier {
public:
    virtual ~ICopySupplier() = default;
    virtual TSupplied Supply(std::size_t index, const std::string& source) = 0;
    // The file name `source` will land under, before the target adapts it;
    // asked before the run starts, so a song already on the target is
    // looked for where it is.
    virtual std::string LandedName(std::size_t index, const std::string& source) const;
    // The exact size it will land at, asked with LandedName; -1: not known yet.
    virtual std::int64_t LandedSize(std::size_t /*index*/, const std::string& /*source*/) const { return -1; }
    // How to tell, while a file is waited for, that the target went away:
    // given by the run before the first Supply.
    virtual void SetTargetCheck(std::function<bool()> /*gone*/) {}
    // The target went away while a file was waited for: the run stops.
    virtual bool TargetLost() const { return false; }
    // Whether the run levels loudness: the summary then counts the files levelled.
    virtual bool Levels() const { return false; }
};

class TCopyPlanner;
struct TOnTarget;

// Where a run stands while it gives its copies their names; a test can stop
// the run at each.
enum class TCopyStep {
    Synced,    // a batch of copies is on the device, still under dot-names
    Listed,    // the record lists the batch, before the names are given
    Placed,    // one copy got its name
    Recorded,  // the record of the whole run is written
    Moved,     // one entry moved while the folder is put in order
};

class TCopyEngine {
public:
    // The size of one block; progress moves by n / 1024 kilobytes per block.
    static constexpr int kBlockSize = 2049;
    // Blocks moved per read/write call when asked by blocks (about 256 KiB).
    static constexpr int kDefaultBlocksPerIo = 128;
    // Bytes moved per read/write call by default: whole pages, so a file
    // system served by a daemon gets whole, aligned requests.
    static constexpr int kDefaultChunkBytes = 256 << 10;
    // Finished copies wait as closed dot-files until their batch is made
    // durable with one sync of the target's file system; only then do they
    // get their names.
    // Each sync waits for the journal and the device, so small files go
    // thousands to a batch: time (kBatchMs) is what ends most batches.
    static constexpr int kBatchFiles = 8192;
    static constexpr std::int64_t kBatchBytes = std::int64_t{256} << 20;
    static constexpr std::int64_t kBatchMs = 2000;
    // From this size on a copy is sent on its way to the device at once.
    static constexpr std::int64_t kWriteOutFrom = std::int64_t{1} << 20;
    // An unattended run has nobody to watch its bars: the observer hears of
    // progress and gets its events at most this often.
    static constexpr int kQuietEventMs = 5;
    // How often, at most, the run looks whether the target's path still
    // leads to the folder it opened; it always looks before names are given.
    static constexpr std::int64_t kTargetCheckMs = 100;

    // Every line goes to the report's log, which outlives the engine;
    // unattended, no box is shown through the observer.
    TCopyEngine(TReport report, ICopyObserver& observer);
    ~TCopyEngine();
    TCopyEngine(const TCopyEngine&) = delete;
    TCopyEngine& operator=(const TCopyEngine&) = delete;

    // How many blocks one read/write call moves; 1 reads and writes block by
    // block. Progress and the log are the same however much one call moves.
    void SetBlocksPerIo(int blocks) { ChunkBytes = (blocks < 1 ? 1 : blocks) * kBlockSize; }
    // Takes the target's file-system type as given instead of asking the
    // system; empty asks.
    void SetFileSystemType(std::string type) { FileSystemTypeOverride = std::move(type); }
    // How often, at most, the observer gets ProgressChanged and ProcessEvents
    // while files are copied; 0: before each file and after each stretch of
    // blocks. Unset (-1): 0 when attended, kQuietEventMs when unattended.
    void SetEventInterval(int ms) { EventInterval = ms; }
    // Called at each step of giving the copies their names.
    void SetStepHook(std::function<void(TCopyStep)> hook) { StepHook = std::move(hook); }
    // Makes a batch durable before its copies get their names: given the
    // target folder's descriptor, 0 or errno. Unset: one sync of the file
    // system (platform::SyncFileSystem); a test puts a failing one in.
    using TBatchSyncer = std::function<int(int folderFd)>;
    void SetBatchSyncer(TBatchSyncer syncer) { BatchSyncer = std::move(syncer); }
    // After the copy, writes the target's record and playlist of what it
    // copied, keeping on record what the previous record named and is still
    // as written. `previous` is that record when the caller has read it
    // already; otherwise the run reads it.
    void SetWriteRecord(bool write, std::optional<TRecord> previous = std::nullopt) {
        WriteRecord = write;
        PreviousRecord = std::move(previous);
    }
    // The target profile the record names; empty names none.
    void SetRecordProfile(std::string profile) { RecordProfile = std::move(profile); }
    // Called once the summary line is logged: lines of the caller's own, and
    // a text the summary shown to someone ends with (empty: none).
    void SetSummaryTail(std::function<std::string()> tail) { SummaryTail = std::move(tail); }
    // A refresh: the songs it kept (`kept` says which names) that are
    // already there get one count line, not a line each; the summary says
    // what it removed and what stayed.
    void SetRefresh(std::function<bool(const std::string& name)> kept, int removed, int stayed) {
        RefreshKept = std::move(kept);
        RefreshRemoved = removed;
        RefreshStayed = stayed;
    }
    // Files whose bytes are not their sources' come from `supplier` (which
    // outlives the run): a conversion goes through the batches and the
    // record as any copy does. With one, the summary counts the conversions.
    void SetSupplier(ICopySupplier* supplier) { Supplier = supplier; }

    // How the files are laid out: their play order and the subfolders they
    // go into (uLayout). The default is flat, in list order.
    void SetLayout(const TLayout& layout) { Layout = layout; }
    // Reads the tags the layout's play order and Artist/Album folders need;
    // unset: no song has any.
    void SetSongTags(TSongTagsReader tagsOf) { SongTags = std::move(tagsOf); }
    // Works in the open folder `folderFd` (the caller's, held for the run)
    // instead of opening `targetPath` anew; the path only names it, and
    // should it lead to another folder, the run writes nothing. -1: opens
    // the path.
    void SetTargetFolder(int folderFd) { GivenFolder = folderFd; }
    // The caller holds the target's lock: no other run is at work there, so
    // any staging folder a re-pack left there is a dead run's.
    void SetTargetLocked(bool locked) { TargetLocked = locked; }
    // How many threads copy small files ahead of their turn; 0 copies each
    // file in its turn. Unset (-1): kAheadThreads where more than one core
    // and nobody watches the run (its events come every few milliseconds at
    // most), else none. A run with a supplier, or onto FUSE, copies each
    // file in its turn.
    void SetCopyAheadThreads(int threads) { AheadThreads = threads; }
    static constexpr unsigned kAheadThreads = 4;
    // Files up to this size are copied ahead; larger ones in their turn.
    static constexpr std::int64_t kAheadMaxBytes = kDefaultChunkBytes;
    // How many files may be copied ahead of the one in its turn, and how
    // many bytes: enough to keep the threads busy while a batch is synced
    // and named.
    static constexpr std::size_t kAheadFiles = 4096;
    static constexpr std::int64_t kAheadBytes = std::int64_t{128} << 20;
    // Files handed to a thread at once.
    static constexpr std::size_t kAheadStretch = 16;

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

    const TCopyProgress& Progress() const { return State; }
    // The target as the last run found it.
    const TTargetFs& TargetFs() const { return Fs; }

private:
    // Dropped: begun when the target went away; neither named nor counted.
    // Refused: the target refused the run's first file; the run stops.
    // SameFile: the file of an earlier source of the run, left out.
    enum class Outcome { Copied, AlreadyLocated, SameFile, NotFound, Failed, Refused, Dropped };
    // One file's outcome, logged in list order. A copy waits as a dot-file
    // until its batch is on the device; only then does it get its name.
    struct TQueued {
        Outcome Kind = Outcome::NotFound;
        std::string Source;
        std::string Name;          // the name in the target folder
        platform::TTempFile Temp;  // Copied: the dot-file holding the copy
        std::string Message;       // Failed: what went wrong; SameFile: the earlier source
        int Err = 0;               // Refused: why
        std::int64_t Size = 0;     // Copied: the bytes written
        TRecordEntry Entry;        // Copied: its record entry, once listed
        std::string Note;          // converted: what it became
        std::string Warning;       // converted: a line before its own
        bool FromCache = false;    // converted from the cache
        bool Levelled = false;

        TQueued(Outcome kind, const std::string& source, const std::string& name)
            : Kind(kind), Source(source), Name(name) {}
    };
    // `supplied`: the open file to write instead of the source.
    TQueued CopyOneFile(const std::string& source, const std::string& name, std::int64_t size,
                        std::uint64_t device, platform::TFd* supplied = nullptr);
    // A copy made ahead of its turn, given the name decided now; the bars
    // move as they would have had it been copied now.
    TQueued TakeCopiedAhead(TAheadFile& ahead, const std::string& source, const std::string& name);
    // Hands the files up to `end` (past `from`) that may be copied ahead to
    // the threads.
    void CopyAheadUpTo(const std::vector<TPlacedFile>& placed, std::size_t end);
    // The copy made ahead for file `index`, waited for; none when there is
    // none. Valid until the next call.
    TAheadFile* TakeAhead(std::size_t index);
    // Waits for the threads and throws away what they copied ahead; from
    // here on each file is copied in its turn.
    void StopCopyingAhead();
    void Fail(TQueued& queued, const std::string& message);
    void Refuse(TQueued& queued, int err);
    // Whether the observer is due for progress and events now.
    bool EventDue();
    void Step(TCopyStep step);
    // Moves the bars for the bytes of the current file from `from` to `to`.
    void AddProgress(std::int64_t from, std::int64_t to, std::int64_t size);
    void Enqueue(TQueued queued);
    void Commit();
    void Resolve(TQueued& queued);
    void DiscardPending();
    // True while the target's path still leads to the folder opened at the start.
    bool TargetStillThere() const;
    // An errno that means the target itself went away.
    bool TargetGone(int err) const;
    void LoseTarget();
    void SyncTarget();
    // The record as it will stand once the batch has its names.
    void ListBatch();
    void WriteTargetRecord();
    void PutInOrder();
    // Makes the subfolder (relative, '/' between folders) and those above
    // it where missing: 0 or errno. A link on the way is refused.
    // The record names files below folders with '\' between them.
    bool BackslashPaths() const;
    // What a fill into folders finds on the target; null when flat.
    std::unique_ptr<TOnTarget> OnTarget() const;
    // Gives a finished copy its name, in its subfolder when it has one.
    int CommitCopy(TQueued& queued);
    int MakeSubfolder(const std::string& subfolder);

    TLog& Log;
    ICopyObserver& Observer;
    const bool Unattended;
    int ChunkBytes = kDefaultChunkBytes;
    std::string FileSystemTypeOverride;
    TBatchSyncer BatchSyncer;
    bool WriteRecord = false;
    std::optional<TRecord> PreviousRecord;
    std::string RecordProfile;
    ICopySupplier* Supplier = nullptr;
    int GivenFolder = -1;
    bool TargetLocked = false;
    int EventInterval = -1;
    std::function<void(TCopyStep)> StepHook;
    std::function<std::string()> SummaryTail;
    std::function<bool(const std::string&)> RefreshKept;
    int RefreshRemoved = 0;
    int RefreshStayed = 0;
    int KeptLocated = 0;
    std::vector<char> Buffer;
    TCopyProgress State;
    TCopyResult Result;
    std::string Folder;
    platform::TFd FolderFd;
    // Where copies wait for their names on FAT and exFAT; none elsewhere.
    platform::TFd PartsFd;
    std::string PartsName;
    int PartsFolder() const { return PartsFd.get() >= 0 ? PartsFd.get() : FolderFd.get(); }
    std::vector<std::string> Plugs;  // placeholders in the target folder's gaps
    void MakePartsFolder();
    void PlugFolder();
    void RemovePartsFolder();
    int FolderError = 0;  // why the folder could not be opened
    platform::TFileId FolderId;
    TTargetFs Fs;
    platform::TNoReplaceSupport NoReplace;
    bool Lost = false;
    std::vector<TQueued> Queue;
    std::unordered_set<std::string> PendingNames;
    std::int64_t PendingBytes = 0;
    std::int64_t PendingSince = 0;  // steady clock, ms
    int EventMs = 0;
    std::int64_t LastEventMs = 0;
    std::int64_t LastCheckMs = 0;
    bool AnyCreated = false;  // a copy could be begun in the folder
    bool Refused = false;
    std::unique_ptr<TNoKernelCopy> NoKernel;  // source devices the kernel cannot copy from
    int AheadThreads = -1;
    std::atomic<bool> UnnamedRefused{false};  // the target has no unnamed files
    std::unique_ptr<TLoadPool> AheadPool;
    std::deque<std::shared_ptr<TAheadStretch>> Ahead;  // in list order
    std::size_t AheadNext = 0;                      // the next file to look at for copying ahead
    std::unordered_set<std::string> AheadNames;     // names handed to the threads
    std::atomic<std::int64_t> AheadHeld{0};         // bytes copied ahead, not yet taken
    std::unique_ptr<TCopyPlanner> Planner;
    TLayout Layout;
    TSongTagsReader SongTags;
    std::unordered_set<std::string> ReadyFolders;  // subfolders made or found this run
    // Subfolders this run made: their entries came in one by one, in copy
    // order, with no gap before them, so they are in order as they stand.
    std::unordered_set<std::string> MadeFolders;
    // With a record: the previous record as the run began, what stays of
    // it, and the entries of the copies named so far.
    TRecord Previous;
    std::vector<TRecordEntry> KeptEntries;
    std::vector<TRecordEntry> PlacedEntries;
    std::vector<TRecordEntry> RecordedEntries;  // the record written at the end
};
