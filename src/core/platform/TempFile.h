#pragma once
// A file written under a fresh dot-name beside its target and given the
// target's name only when complete, so a failed or killed write never leaves
// a cut-off file under that name. Whatever is not committed is closed and
// removed when the object goes. Calls answer with 0 or the errno of the
// failure, as FileSystem.h does.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/platform/Descriptors.h"
#include "core/platform/FileSystem.h"

namespace platform {

// What a folder's file system was found to lack while files were committed
// there without replacing, so a run of commits asks each thing only once.
struct TNoReplaceSupport {
    bool Rename = true;  // a rename that keeps an existing name
    bool Link = true;    // hard links
};

// Renames `fromName` in the open folder `from` to `name` in `into` (a file
// or a folder), never over a name: 0, EEXIST or the errno. Where the file
// system has no such rename (`support` learns it), it looks first, unless
// the caller knows the name is free.
int MoveNoReplace(int from, const std::string& fromName, int into, const std::string& name, TNoReplaceSupport& support,
                  bool knownFree);

class TTempFile {
public:
    TTempFile() = default;
    ~TTempFile() { Discard(); }
    TTempFile(TTempFile&& other) noexcept;
    TTempFile& operator=(TTempFile&& other) noexcept;
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    // A new file "<prefix><process id>-<n><suffix>" in the open folder
    // `folder`, which the caller keeps open for as long as this lives. Made
    // O_EXCL, never through a link; a name already taken is passed over.
    int CreateAt(int folder, std::string_view prefix, std::string_view suffix);
    // A new file under exactly `name` in the open folder `folder`, a hidden
    // folder of the caller's that gets its place as a whole (MovedAlong()).
    // Made O_EXCL, never through a link.
    int CreateNamedAt(int folder, const std::string& name);
    // A new file ".<name>.tmp-<process id>-<n>" beside the file `path` names,
    // to replace it (CommitReplacing()). A link named `path` is written
    // through, as opening it would; the new file takes the permissions of
    // the file it replaces, as writing into it would. Holds the folder open
    // itself.
    int CreateBeside(const std::string& path);
    // A file with no name yet in the open folder `folder` (O_TMPFILE), which
    // the caller keeps open: made without taking the folder's lock, so
    // threads making files side by side do not queue on it, and gone with
    // the process if never named. Only CommitNoReplace names it, with a link
    // that never replaces. The file stays open until then (Close() keeps
    // it); past a share of the process's open-file limit, ENFILE. EOPNOTSUPP,
    // EISDIR or EINVAL where the file system or kernel has no such files.
    int CreateUnnamedAt(int folder);
    // Made by CreateUnnamedAt and not yet named or discarded.
    bool Unnamed() const { return Anonymous; }
    // A file made and neither committed nor discarded.
    bool Pending() const { return Anonymous || !TempName.empty(); }
    // The file's size and times, named or not.
    int Stat(TFileStat& out) const;

    int Fd() const { return File.get(); }
    // The name in the folder; empty once committed or discarded, and for
    // an unnamed file.
    const std::string& Name() const { return TempName; }
    // The folder that name is in.
    int Folder() const { return FolderFd; }

    int Write(const char* data, std::size_t size);
    int Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
    // Writes everything of the file to the device.
    int Sync();
    // Closes the file, with close's error (some file systems report a failed
    // write only there); the file stays until it is committed or discarded.
    // An unnamed file stays open, or it would be gone.
    int Close();

    // Closes the file if open and renames it over `name` in its folder in
    // one step, replacing whatever has that name.
    int CommitReplacing(const std::string& name);
    // Over the file CreateBeside was given.
    int CommitReplacing() { return CommitReplacing(TargetName); }
    // Closes the file if open and gives it `name` in its folder only if
    // nothing has that name: 0, EEXIST when the name is taken (the file then
    // stays uncommitted), or the errno of the failure. `support` carries
    // what the file system was found to lack from one commit to the next.
    // With `into`, the name is given in that open folder (on the same file
    // system) instead.
    // `knownFree`: the caller has made sure nothing has that name (it holds
    // the folder and looked), so where neither a no-replace rename nor a
    // link is there, no second look is taken.
    int CommitNoReplace(const std::string& name, TNoReplaceSupport& support, int into = -1, bool knownFree = false);

    // The folder it was made in was given its place, the file with it:
    // committed.
    void MovedAlong() {
        File.reset();
        Committed();
    }

    // Closes and removes the file now, unless it was committed.
    void Discard();

    // What a call that still succeeded could not do, for the caller's log:
    // the errno of the change of permissions CreateBeside makes, and of the
    // removal of the temporary name after a commit by hard link (the file
    // then has both names). 0 when it went.
    int ModeNotKept() const { return ModeError; }
    int TempNameLeft() const { return UnlinkError; }
    // The temporary name the last commit by hard link could not remove.
    const std::string& LeftName() const { return Left; }

private:
    int Committed();
    int LinkUnnamed(int to, const std::string& name);

    TFd OwnedFolder;  // CreateBeside: the folder held open
    int FolderFd = -1;
    TFd File;
    std::string TempName;
    std::string TargetName;  // CreateBeside: the name it replaces
    int ModeError = 0;
    int UnlinkError = 0;
    std::string Left;
    bool Anonymous = false;  // CreateUnnamedAt's file, not yet named
};

// Hands the content to the file, piece by piece; each call of `write`
// answers 0 or the errno of the failure.
using TWritePiece = std::function<int(std::string_view piece)>;
using TWriteContent = std::function<int(const TWritePiece& write)>;
// Gives the finished file its name: 0 or the errno of the failure.
using TPlaceFile = std::function<int(TTempFile& file)>;

// The one way a file is replaced whole: the content written into `file`
// (made by the caller with CreateBeside or CreateAt), put on the device,
// closed, and only then given its name by `place` (by default renamed over
// the file CreateBeside was given). A failure or a kill never leaves a
// cut-off file under that name. 0, or the errno of the first failure; the
// new file is then removed.
int ReplaceFile(TTempFile& file, const TWriteContent& content, const TPlaceFile& place = {});
// The same with the whole content at hand.
int ReplaceFile(TTempFile& file, std::string_view content, const TPlaceFile& place = {});

}  // namespace platform
