#pragma once
// The copy run, without any window: copies a list of files into the target
// folder, counts, logs, and tells an observer what to show.
#include <cstdint>
#include <string>
#include <vector>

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
    // Blocks moved per read/write call by default (about 256 KiB).
    static constexpr int kDefaultBlocksPerIo = 128;
    // Finished copies are flushed to the device in batches before they get
    // their names: one write-out for the batch, then an fsync per file that
    // finds the work done. A batch holds its files open.
    static constexpr int kBatchFiles = 128;
    static constexpr std::int64_t kBatchBytes = std::int64_t{256} << 20;
    static constexpr std::int64_t kBatchMs = 2000;

    TCopyEngine(TLog* log, ICopyObserver& observer) : Log(log), Observer(observer) {}
    ~TCopyEngine() { DiscardPending(); }
    TCopyEngine(const TCopyEngine&) = delete;
    TCopyEngine& operator=(const TCopyEngine&) = delete;

    void SetUnattended(bool value) { Unattended = value; }
    // How many blocks one read/write call moves; 1 reads and writes block by
    // block. Progress and the log are the same either way.
    void SetBlocksPerIo(int blocks) { BlocksPerIo = blocks < 1 ? 1 : blocks; }

    // Copies every source into `targetPath` (a folder) under its file name
    // part, never replacing an existing name. `total` is the byte count the
    // overall progress is measured against. Logs one line per file, in list
    // order, as each batch is settled, then the summary; shows boxes through
    // the observer unless unattended.
    TCopyResult Run(const std::vector<std::string>& sources, const std::string& targetPath, std::int64_t total);

    const TCopyProgress& Progress() const { return State; }

private:
    enum class Outcome { Copied, AlreadyLocated, NotFound, Failed };
    // One file's outcome, logged in list order. A copy waits as a dot-file
    // until its batch is on the device; only then does it get its name.
    struct TQueued {
        Outcome Kind = Outcome::NotFound;
        std::string Source;
        std::string Destination;
        std::string Temp;     // Copied: the dot-file holding the copy
        int TempFd = -1;      // and its open handle, flushed before naming
        std::string Message;  // Failed: what went wrong

        TQueued(Outcome kind, const std::string& source, const std::string& destination)
            : Kind(kind), Source(source), Destination(destination) {}
    };
    TQueued CopyOneFile(const std::string& source, const std::string& destination);
    void AddBlocks(std::int64_t bytes);
    bool IsPending(const std::string& destination) const;
    void Enqueue(TQueued queued);
    void Commit();
    void Resolve(TQueued& queued);
    void DiscardPending();

    TLog* Log;
    ICopyObserver& Observer;
    bool Unattended = false;
    int BlocksPerIo = kDefaultBlocksPerIo;
    std::vector<char> Buffer;
    TCopyProgress State;
    TCopyResult Result;
    std::string Folder;
    std::vector<TQueued> Queue;
    std::vector<std::string> PendingNames;
    std::int64_t PendingBytes = 0;
    std::int64_t PendingSince = 0;  // steady clock, ms
};
