#pragma once
// The copy run, without any window: copies a list of files into the target
// folder, counts, logs, and tells an observer what to show.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/platform/FileSystem.h"
#include "core/platform/TempFile.h"
#include "core/copy/uTargetFs.h"
#include "core/log/uReport.h"
#include "core/copy/uTargetRecord.h"

class TLog;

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
    int AlreadyLocated = 0;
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
    // Boxes; never called when the run is unattended.
    virtual void ShowError(const std::string&) {}
    virtual void ShowMessage(const std::string&) {}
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
    static constexpr int kBatchFiles = 512;
    static constexpr std::int64_t kBatchBytes = std::int64_t{256} << 20;
    static constexpr std::int64_t kBatchMs = 2000;
    // From this size on a copy is sent on its way to the device at once.
    static constexpr std::int64_t kWriteOutFrom = std::int64_t{1} << 20;

    // Every line goes to the report's log, which outlives the engine;
    // unattended, no box is shown through the observer.
    TCopyEngine(TReport report, ICopyObserver& observer)
        : Log(report.GetLog()), Observer(observer), Unattended(report.IsUnattended()) {}
    ~TCopyEngine() { DiscardPending(); }
    TCopyEngine(const TCopyEngine&) = delete;
    TCopyEngine& operator=(const TCopyEngine&) = delete;

    // How many blocks one read/write call moves; 1 reads and writes block by
    // block. Progress and the log are the same however much one call moves.
    void SetBlocksPerIo(int blocks) { ChunkBytes = (blocks < 1 ? 1 : blocks) * kBlockSize; }
    // Takes the target's file-system type as given instead of asking the
    // system; empty asks.
    void SetFileSystemType(std::string type) { FileSystemTypeOverride = std::move(type); }
    // After the copy, writes the target's record and playlist of what it
    // copied, keeping on record what the previous record named and is still
    // as written. `previous` is that record when the caller has read it
    // already; otherwise the run reads it.
    void SetWriteRecord(bool write, std::optional<TRecord> previous = std::nullopt) {
        WriteRecord = write;
        PreviousRecord = std::move(previous);
    }

    // Works in the open folder `folderFd` (the caller's, held for the run)
    // instead of opening `targetPath` anew; the path only names it, and
    // should it lead to another folder, the run writes nothing. -1: opens
    // the path.
    void SetTargetFolder(int folderFd) { GivenFolder = folderFd; }

    // Copies every source into `targetPath` (a folder) under its file name
    // part, adapted to what the target's file system accepts, never
    // replacing an existing name. `total` is the byte count the overall
    // progress is measured against. Logs one line per file, in list order,
    // as each batch is settled, then the summary; shows boxes through the
    // observer unless unattended. The folder is opened once: should another
    // folder take its path during the run (a stick pulled and the bare
    // mount point left), the run stops and writes nothing there.
    TCopyResult Run(const std::vector<std::string>& sources, const std::string& targetPath, std::int64_t total);

    const TCopyProgress& Progress() const { return State; }
    // The target as the last run found it.
    const TTargetFs& TargetFs() const { return Fs; }

private:
    // Dropped: begun when the target went away; neither named nor counted.
    enum class Outcome { Copied, AlreadyLocated, NotFound, Failed, Dropped };
    // One file's outcome, logged in list order. A copy waits as a dot-file
    // until its batch is on the device; only then does it get its name.
    struct TQueued {
        Outcome Kind = Outcome::NotFound;
        std::string Source;
        std::string Name;          // the name in the target folder
        platform::TTempFile Temp;  // Copied: the dot-file holding the copy
        std::string Message;       // Failed: what went wrong

        TQueued(Outcome kind, const std::string& source, const std::string& name)
            : Kind(kind), Source(source), Name(name) {}
    };
    TQueued CopyOneFile(const std::string& source, const std::string& name);
    void Fail(TQueued& queued, const std::string& message);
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
    void WriteTargetRecord();

    TLog& Log;
    ICopyObserver& Observer;
    const bool Unattended;
    int ChunkBytes = kDefaultChunkBytes;
    std::string FileSystemTypeOverride;
    bool WriteRecord = false;
    std::optional<TRecord> PreviousRecord;
    int GivenFolder = -1;
    std::vector<char> Buffer;
    TCopyProgress State;
    TCopyResult Result;
    std::string Folder;
    platform::TFd FolderFd;
    int FolderError = 0;  // why the folder could not be opened
    platform::TFileId FolderId;
    TTargetFs Fs;
    platform::TNoReplaceSupport NoReplace;
    bool Lost = false;
    std::vector<TQueued> Queue;
    std::unordered_set<std::string> PendingNames;
    std::int64_t PendingBytes = 0;
    std::int64_t PendingSince = 0;  // steady clock, ms
};
