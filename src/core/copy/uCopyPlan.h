#pragma once
// What becomes of one source in a copy into a folder: the one rule the copy
// engine and the dry run share, so a dry run lists what a copy does.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/copy/uLayout.h"
#include "core/copy/uNameSet.h"
#include "core/copy/uTargetFs.h"
#include "core/model/uTargetLayout.h"
#include "core/platform/FileSystem.h"

enum class TCopyVerdict {
    Copy,            // it gets a name of its own in the folder
    AlreadyLocated,  // its name is there already
    SameFile,        // an earlier source of the run is this very file
    NotFound,        // no regular file (gone, a folder, a FIFO), or no name to give it
    TooLarge,        // the target's file system cannot hold it
    NoRoom,          // past what the folders the profile allows can hold
};

struct TCopyDecision {
    TCopyVerdict Verdict = TCopyVerdict::NotFound;
    // The name in the folder, adapted to its file system; below a subfolder
    // of it, the path there with '/' between the folders. SameFile: none,
    // the earlier source has it.
    std::string Name;
    std::int64_t Size = 0;       // the source's size as it was measured
    std::uint64_t Device = 0;    // the device the source is read from
    TSparseText SameAs;          // SameFile: the earlier source (mostly none)
};

// `name` with " (n)" before its extension: the n-th song of one name in a
// folder. A name that starts with its only dot keeps it whole.
std::string NumberedName(std::string_view name, int n);
// `name` without such a number: the name the song came with.
std::string UnnumberedName(std::string_view name);

class TCopyPlanner {
public:
    // Looks at the folder `folderFd` (held open by the caller) once, for the
    // names it holds; without a handle, each name is looked up by path in
    // `folder`. Names in `leaving` (as NameKey gives them) count as free: a
    // refresh removes those files first.
    TCopyPlanner(int folderFd, std::string folder, const TTargetFs& fs,
                 std::unordered_set<std::string> leaving = {});

    // A source it decides is kept by reference, to name it again: the
    // strings given outlive the planner.
    // Measures the source once and decides. A source that is to be copied
    // takes its name; a later, other source of the same name takes the next
    // free numbered name ("01 Intro (2).mp3"), and the same file reached
    // again is left out. A name the folder holds already is never replaced:
    // it is the song located there. `subfolder` (relative, '/' between
    // folders; empty: the folder itself) is where the layout puts it.
    TCopyDecision Decide(const std::string& source, const std::string& subfolder = {});
    // The same with the source measured already: `statErr` 0 and `st`
    // what stat gave, or the errno of the stat that failed.
    // `staying`: the file name of the song an earlier fill left that this
    // source is (TPlacedFile::Staying); it is decided under that name.
    TCopyDecision Decide(const std::string& source, const std::string& subfolder, int statErr,
                         const platform::TFileStat& st, const std::string& staying = {});
    // Whether a source of this name could still be copied under it or
    // under a numbered one: the folder's listing does not hold it for a
    // song located there. A name below a subfolder is not looked up here.
    bool MayTake(const std::string& source, const std::string& subfolder = {}) const;
    // The same for bytes that are not a source's own (a conversion): `name`
    // is the name they land under before it is adapted; `source` and its
    // `id` tell the same file reached twice.
    TCopyDecision DecideAs(std::string_view name, std::int64_t size, std::uint64_t device,
                           const std::string& subfolder = {}, const std::string& source = {},
                           const platform::TFileId& id = {}, const std::string& staying = {});
    // What the layout found of the songs an earlier fill left (PlaceFiles
    // with `there`): their names are no other source's, and a song of
    // theirs that no source is stays what it is, never taken for another.
    void Expect(const std::vector<TPlacedFile>& placed, const TOnTarget* there);
    // Decides for a file the layout has no folder for.
    TCopyDecision NoRoom(const std::string& source);
    // A copy that could not be made gives its name back.
    void Release(const std::string& name);
    // The subfolders this run made (the caller's set, which outlives the
    // planner): they hold only this run's copies, whose names it knows, so
    // none is looked up there.
    void SetMadeFolders(const std::unordered_set<std::string>* made) { MadeFolders = made; }

private:
    bool InFolder(const std::string& name, const std::string& key) const;
    // The name below the folder of a source that is one of the folder's own
    // files; empty for any other.
    std::string OwnName(const std::string& source, const platform::TFileStat& st) const;

    int FolderFd;
    std::string Folder;
    TTargetFs Fs;
    std::unordered_set<std::string> Leaving;
    bool Listed = false;
    bool AllAscii = true;  // every name the listing held is ASCII alone
    std::unordered_set<std::string> Present;  // keys of the names the folder held
    TNameSet Taken;                           // keys taken by this run's sources
    std::unordered_set<std::string> Claimed;  // keys of the songs that stay that a source is
    std::unordered_set<std::string> Recorded; // keys of every song that stays
    const std::unordered_set<std::string>* MadeFolders = nullptr;
    // The files this run's sources are, and the first source of each (the
    // caller's string; null when none was given), in the order met: a deque,
    // so a million grow without a second copy. FileTable finds them: a flat
    // table of their numbers, kNoFile where free.
    struct TFileSlot {
        platform::TFileId Id;
        const std::string* Source = nullptr;
    };
    static constexpr std::uint32_t kNoFile = UINT32_MAX;
    std::deque<TFileSlot> Files;
    std::vector<std::uint32_t> FileTable;
    const TFileSlot* FindFile(const platform::TFileId& id) const;
    // A file FindFile does not know yet.
    void AddFile(const platform::TFileId& id, const std::string* source);
    void Place(const platform::TFileId& id, std::uint32_t number);
};

// A file's stat that is mostly not known: one pointer, null when unset,
// copied deep.
class TSparseStat {
public:
    TSparseStat() = default;
    TSparseStat(const TSparseStat& other) : St(other.St ? std::make_unique<platform::TFileStat>(*other.St) : nullptr) {}
    TSparseStat(TSparseStat&&) noexcept = default;
    TSparseStat& operator=(const TSparseStat& other) { return *this = TSparseStat(other); }
    TSparseStat& operator=(TSparseStat&&) noexcept = default;
    TSparseStat& operator=(const platform::TFileStat& st) {
        St = std::make_unique<platform::TFileStat>(st);
        return *this;
    }
    explicit operator bool() const { return St != nullptr; }
    const platform::TFileStat& operator*() const { return *St; }
    const platform::TFileStat* operator->() const { return St.get(); }

private:
    std::unique_ptr<platform::TFileStat> St;
};

// One file of a plan: its source, and where it does not land as its own
// bytes, the name and size it lands as.
struct TPlanFile {
    // Most fields are unset for most files: they take a pointer each, so a
    // dry run of a million rows plans in some 56 MB of files.
    TSparseText Source;
    // Or a path held elsewhere (a list's row) that outlives the plan: a
    // plan of a million rows holds no second copy of their paths.
    const std::string* Held = nullptr;
    const std::string& Path() const { return Held != nullptr ? *Held : Source.str(); }
    TSparseText Name;        // empty: the source's file name
    std::int64_t Size = -1;  // < 0: the source's own
    bool ExactSize = true;   // Size is what it lands at, not an estimate
    // A dry run's "to …" of its own (empty: the run's); with no Name, the
    // gain of a file copied as it is and levelled.
    TSparseText Note;
    // What is known of the source already (a list's row): used instead of
    // a stat of its own.
    TSparseStat Stat;
};

struct TPlannedCopy {
    std::size_t Index = 0;  // into the files planned
    TSparseText Folder;     // where the layout puts it (mostly the target itself)
    TPastLimit Limit = TPastLimit::None;  // NoRoom: the limit it is past
    TCopyDecision Decision;
};

// Where each file goes and what becomes of it, in copy order, exactly as the
// copy engine places and decides them: the layout's play order and folders,
// the songs an earlier fill left found where they are (from the record in
// `folderFd` when the layout has folders or `readRecord`), names in
// `leaving` counting as free. A copy whose supplier hands files on in the
// order given plans them with the layout's order List. `tagsOf` reads the
// tags the play order and Artist/Album folders need (unset: none).
std::vector<TPlannedCopy> PlanCopy(const std::vector<TPlanFile>& files, int folderFd, const std::string& folder,
                                   const TTargetFs& fs, const TLayout& layout,
                                   const std::unordered_set<std::string>& leaving = {}, bool readRecord = false,
                                   const TSongTagsReader& tagsOf = {});
