#pragma once
// What a copy run tells: where it stands, how it ended, and the observer
// that shows it.
#include <cstdint>
#include <string>
#include <vector>

#include "core/copy/uNameList.h"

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
    int SameFile = 0;  // rows of a file an earlier row of the run is
    int NotFound = 0;
    int Failed = 0;  // logged per file; named in the summary when not 0
    bool Aborted = false;
    bool TargetLost = false;  // the target went away during the run
    // The target refused the first file the run tried to write (read-only,
    // no permission): the run stopped there, nothing was written.
    bool TargetRefused = false;
    // The names the copies got in the target folder, in list order.
    TNameList CopiedNames;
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

// Where a run stands while it gives its copies their names; a test can stop
// the run at each.
enum class TCopyStep {
    Synced,    // a batch of copies is on the device, still under dot-names
    Listed,    // the record lists the batch, before the names are given
    Placed,    // one copy got its name
    Recorded,  // the record of the whole run is written
    Moved,     // one entry moved while the folder is put in order
};
