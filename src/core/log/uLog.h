#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/uLogLines.h"
#include "core/platform/Platform.h"

// A message as a log line holds it: valid UTF-8 with no control character.
// A byte that is no part of a well-formed character, and every control
// character (C0, DEL, C1), is written as \xNN, byte by byte; the rest is
// left as it is.
std::string EscapeForLog(std::string_view message);

// The program's one log: append-only lines kept in memory, saved as log.txt.
// Every message is escaped (EscapeForLog) as it is added, so log.txt, the
// window and standard output only ever get text a terminal shows as text.
class TLog {
public:
    // Called with each line as it is added (after it is kept), so a run
    // without a window can show it at once. Empty: nothing is called.
    // Lines that came before a sink was attached reach it as it is attached.
    using TSink = std::function<void(const std::string& line)>;

    void Add(const std::string& message);
    void AddError(const std::string& message);

    // The log's own list; callers only read it.
    const TLogLines& GetLines() const { return Lines; }
    // How many error lines were added.
    int ErrorCount() const { return Errors; }

    // The new sink gets at once, in order, the lines no sink has had yet
    // (those the core objects logged as they were made), then a flush.
    void SetSink(TSink sink);
    // Called after each line outside a batch, and once when a batch ends:
    // a sink that gathers lines passes them on then, a batch's together.
    void SetSinkFlush(std::function<void()> flush) { SinkFlush = std::move(flush); }

    // Keeps `path` open, replaced, and writes every line to it as it is
    // added, the lines held so far first; a run that is killed still leaves
    // its log up to that moment. The file's bytes are those SaveToFile
    // writes. Throws std::system_error like SaveToFile; a later write that
    // fails only stops the live file (SaveToFile still writes the whole log).
    // The file stays locked until StopFile: while another run holds
    // log.txt, this one writes log.1.txt (log.2.txt…) and says so in a line.
    void StartFile(const std::string& path);
    void StopFile();
    bool HasFile() const { return File.get() >= 0; }
    // The file the live log goes to; empty without one.
    const std::string& FilePath() const { return LivePath; }

    // While one is alive, the lines added reach the live file together, in
    // one write when the last one goes: a batch of copies logs its lines
    // with one call, not one per line.
    class TBatch {
    public:
        explicit TBatch(TLog& log) : Log(log) { ++Log.BatchDepth; }
        ~TBatch() {
            if (--Log.BatchDepth == 0) Log.WriteHeld();
        }
        TBatch(const TBatch&) = delete;
        TBatch& operator=(const TBatch&) = delete;

    private:
        TLog& Log;
    };

    // Writes log.txt in the data folder (beside the executable).
    void SaveToFile() const;
    // Writes all lines, each ended by CR LF, replacing the file. Throws
    // std::system_error naming the path and the system's reason. Saving to
    // the live file's path rewrites the live file; a file another run holds
    // is left alone, and the lines go to log.1.txt (log.2.txt…) instead.
    void SaveToFile(const std::string& path) const;

private:
    void Append(const char* separator, const std::string& message);
    void WriteHeld();
    void LiveFileFailed(int err);
    TLogLines Lines;
    int Errors = 0;
    TSink Sink;
    std::function<void()> SinkFlush;
    std::size_t Sunk = 0;  // how many of the first lines a sink has had
    platform::TFd File;     // the live file, locked
    std::string LiveAsked;  // the path StartFile was given
    std::string LivePath;   // where the live file is
    int BatchDepth = 0;
    std::string Held;  // lines for the live file, held while a batch is open
};
