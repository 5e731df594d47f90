#pragma once
// The target's record of the files the program wrote there, kept as the
// playlist Trackferry.m3u in the target folder, so one file serves the car
// stereo and the next refresh.
//
// The file is an extended M3U, CR LF line ends, no byte-order mark:
//
//   #EXTM3U
//   #EXTTRACKFERRY:record=1,files=2
//   #EXTTRACKFERRY:size=4213760,mtime=1718031722.120000000
//   #EXTINF:-1,First Song
//   First Song.mp3
//   #EXTTRACKFERRY:size=3977216,mtime=1718031724.340000000
//   #EXTINF:-1,#2 Hit
//   ./#2 Hit.mp3
//
// - the second line names the format (1) and how many entries follow, so a
//   file cut short anywhere is found out; a fill with a target profile adds
//   its name (",profile=car"), so a later refresh converts as this one did;
//   ",paths=backslash" before it says the names below folders have '\'
//   between the folders, as a profile may ask for players made for Windows;
// - each entry is three lines, in copy order: its size and modification time
//   as stat read them back from the target after the copy (seconds, a dot,
//   nine digits of nanoseconds: FAT keeps 2 s and exFAT 10 ms, so only the
//   time read back compares equal later); the title players show (the name
//   without its extension; -1: length unknown); the file's name relative to
//   the playlist: a bare file name in the target folder, or a path below it
//   with '/' between the folders ("01/First Song.mp3"), the separator M3U
//   readers on players and other systems take; one that starts with '#'
//   gets "./" in front, or players would take it for a comment (the reader
//   takes one leading "./" off every name).
// - "#EXT" tags are comments to every M3U reader, ours included.
//
// Anything else is a damaged record, which counts as no record at all.
//
// Where the record lies follows the playlist the profile gives the unit
// (see uPlaylists.h): Trackferry.m3u by default; Trackferry.m3u8 when the
// unit reads m3u8 (the same text, names as the file system holds them:
// UTF-8, no byte-order mark); and the dot-file ".trackferry-record" when
// the unit is to see no playlist, or its playlists are split into parts,
// as the record is never cut. The dot-file is hidden where dot-files are,
// has no playlist's extension, and, like Trackferry.m3u, counts as one of
// the unit's other files where it counts them. A reader looks in its own place first,
// then in the others, so a stick filled with one setting is still found
// with another.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/Platform.h"

class TLog;

inline constexpr const char* kRecordFileName = "Trackferry.m3u";
inline constexpr const char* kRecordFileNameM3u8 = "Trackferry.m3u8";
inline constexpr const char* kHiddenRecordName = ".trackferry-record";
// The longest of the three, for the room its folder entry takes.
inline constexpr std::size_t kLongestRecordName = 18;
// One of the record's names, in the target folder itself.
bool IsRecordFileName(std::string_view name);

// One entry of an M3U the players read, appended to `text`: its #EXTINF
// line with the name players show, then the name itself ("./" before one a
// player would take for a comment; a backslash between folders where asked), each
// line ending in CR LF. The record and the unit's playlists write the same.
void AppendPlaylistEntry(std::string& text, std::string_view name, bool backslashPaths);

// One file the program wrote, as it was right after the copy.
struct TRecordEntry {
    std::string Name;  // relative to the target folder, '/' between folders
    std::int64_t Size = 0;
    std::int64_t MTimeSec = 0;
    std::int64_t MTimeNsec = 0;  // 0 .. 999,999,999

    bool operator==(const TRecordEntry&) const = default;
};

enum class TRecordState {
    Found,       // read whole and well formed
    Missing,     // no record in the folder
    Unreadable,  // there, but it cannot be read (or is no plain file)
    Damaged,     // read, but not in the shape the program writes
};

struct TRecord {
    TRecordState State = TRecordState::Missing;
    std::vector<TRecordEntry> Entries;  // only when Found
    std::string Problem;                // Unreadable, Damaged: what is wrong
    std::string Profile;                // the profile the fill used; empty: none named
    // Its first two lines are whole and the program's: Profile is theirs,
    // even in a record damaged below them.
    bool HeaderIntact = false;
    std::string Place;                  // the file it was read from; empty: Missing

    bool IsFound() const { return State == TRecordState::Found; }
};

// A name the record may hold and the refresh may touch: no separator, not
// empty, not "." or "..".
bool IsPlainName(std::string_view name);
// A name the record may hold for a file in a folder below the target too:
// plain names joined by '/', nothing before the first or after the last.
bool IsRecordPath(std::string_view name);

// How a record entry stands in the folder now. Only a record path is looked
// up, below the folder itself, without following a link on the way.
enum class TEntryState {
    AsRecorded,   // a regular file with the recorded size and modification time
    Changed,      // a regular file, but its size or time differs
    NotAFile,     // a link, folder or other non-regular thing now
    Gone,         // nothing of that name any more
    NotInFolder,  // no record path (or the record's own name), or a link on the way
};
TEntryState CheckEntry(int folderFd, const TRecordEntry& entry);

// The most bytes the record of these names can take, every number at its
// widest: room a fill should leave for it.
std::int64_t RecordSizeBound(const std::vector<std::string>& names);
// The same for `count` names of at most `longestName` bytes each.
std::int64_t RecordSizeBound(std::int64_t count, std::int64_t longestName);

// The record's text for these entries, naming `profile` unless it is empty
// (a name holding a line break is left out).
// With `backslashPaths` the names have '\' between their folders, and the
// record line says so for the reader.
std::string FormatRecord(const std::vector<TRecordEntry>& entries, const std::string& profile = {},
                         bool backslashPaths = false);
// Found with the entries, or Damaged with the reason.
TRecord ParseRecord(std::string_view text);

// Writes `text` as `name` in the folder: under a temporary dot-file, synced
// and renamed into place, replacing a plain file of that name in one step.
// 0 or errno; a temporary name that could not be removed is `leftName`,
// with `leftErr`.
int WriteFileSafely(int folderFd, const std::string& name, const std::string& text, std::string& leftName,
                    int& leftErr);

// The target folder, held open, and its record.
class TTargetRecord {
public:
    // Opens the folder; throws std::system_error naming it when it cannot.
    // Lines go to `log`; without one the record is read and written without
    // a word (a look at what stays on record, a fixture).
    // The record is written as `recordName`, one of the three above.
    explicit TTargetRecord(const std::string& folder, TLog* log = nullptr,
                           std::string recordName = kRecordFileName);
    // Works in a folder the caller holds open as `folderFd` for as long as
    // this object lives; `folder` names it in the log.
    TTargetRecord(int folderFd, const std::string& folder, TLog* log = nullptr,
                  std::string recordName = kRecordFileName);

    TLog* GetLog() const { return Log; }
    int FolderFd() const { return Fd; }
    // With a trailing separator.
    const std::string& Folder() const { return FolderPath; }
    std::string RecordPath() const { return FolderPath + RecordName; }
    const std::string& RecordFileName() const { return RecordName; }

    // Reads the folder's record: in its own place, else in another place
    // that holds a record (one that is not a record there is passed over).
    // A record that is there but cannot be read or is damaged gets an error
    // line: nothing is removed because of it.
    TRecord Read() const;

    // Writes the record of `names` (files just copied into the folder, in
    // copy order): each is stat'ed in the folder, without following links,
    // for its size and time. A name that holds a line break or is no regular
    // file directly in the folder is left out, with a line saying so; a name
    // given twice is recorded once.
    // The entries of `previous` whose files are still exactly as recorded
    // come first: a copy that adds to the target keeps what was written
    // before on record, and after a refresh's removals only what could not
    // be removed is left of it.
    // The new record is written under a temporary name, synced and renamed
    // into place, replacing an older record in one step, so a killed run
    // leaves the old record or the new one. Returns the entries written.
    // Throws std::system_error when the record cannot be written; the old
    // one then stays as it was.
    // `profile` names the target profile the fill used; empty names none.
    // `measured`: entries the caller took of files it named itself (a
    // rename keeps a file's size and time), taken as they are instead of
    // looking each name up again; on FUSE each look is a walk of the folder.
    std::vector<TRecordEntry> Write(const std::vector<std::string>& names, const TRecord& previous = TRecord(),
                                    const std::string& profile = {}, bool backslashPaths = false,
                                    const std::vector<TRecordEntry>& measured = {}) const;

    // The entries of `previous` whose files are still exactly as recorded,
    // each name once, judged by its first entry: what a new record keeps of it.
    std::vector<TRecordEntry> Kept(const TRecord& previous) const;
    // Writes a record of exactly these entries, the same safe way, without a
    // line in the log: a copy lists what is about to land before it gets
    // its names. Throws std::system_error when it cannot be written.
    void WriteEntries(const std::vector<TRecordEntry>& entries, const std::string& profile = {},
                      bool backslashPaths = false) const;
    // The error line Read gives a record that is damaged or cannot be read,
    // for one that was read without a log.
    void ReportProblem(const TRecord& record) const;

private:
    platform::TFd Owned;
    int Fd = -1;
    std::string FolderPath;
    TLog* Log = nullptr;
    std::string RecordName;

    TRecord ReadPlace(const std::string& name, bool* beginsAsRecord = nullptr) const;
};
