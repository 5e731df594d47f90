#pragma once
// Which songs a target held at each fill, so a refresh and a favourites fill
// can prefer the songs that have been off it longest. Kept in the program's
// data folder, history/<volume>.txt, one file a target, found by the volume
// identity (platform::VolumeIdentity): the stick is known again wherever it
// is mounted. It is only a preference: a history removed, damaged or written
// on another computer counts every song as never held, and nothing else
// changes.
//
//   #TRACKFERRY-HISTORY:2
//   identity<TAB>uuid:6A1F-02C3/Music
//   fills<TAB>5
//   4<TAB>Artist/Album/01 First.flac    the fill a song was last on the target,
//   5<TAB>Artist/Album/02 Second.mp3    by its source's path below the folder
//                                        it was loaded from
//
// A history of the first kind (":1") keyed songs by the names they landed
// under, which albums share: its fills count on, its songs count as never
// held.
#include <string>
#include <unordered_map>
#include <vector>

class TLog;

class TStickHistory {
public:
    TStickHistory() = default;
    // The history of the target folder `folder`; an unreadable or damaged
    // one is said on `log` (when given) and counts as none.
    static TStickHistory Of(const std::string& folder, TLog* log);
    // The history kept in the file `path` for `identity`.
    static TStickHistory At(const std::string& path, const std::string& identity, TLog* log);

    int Fills() const { return FillCount; }
    // Fills since the song of `key` was last on the target: 1 when it was
    // there at the last fill; 0 when it never was.
    int OffFor(const std::string& key) const;
    // A fill left the songs of these keys on the target.
    void Add(const std::vector<std::string>& keys);
    // Writes the file whole; 0 or an errno. Says nothing without a path.
    int Save() const;
    const std::string& Path() const { return FilePath; }

private:
    std::string FilePath;
    std::string Identity;
    int FillCount = 0;
    std::unordered_map<std::string, int> Last;
};

// The file name in the data folder's history folder for a volume identity.
std::string HistoryFileName(const std::string& identity);
