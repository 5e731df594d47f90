#pragma once
// A file written under a fresh dot-name beside its target and given the
// target's name only when complete, so a failed or killed write never leaves
// a cut-off file under that name. Whatever is not committed is closed and
// removed when the object goes. Calls answer with 0 or the errno of the
// failure, as FileSystem.h does.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/platform/Descriptors.h"

namespace platform {

// What a folder's file system was found to lack while files were committed
// there without replacing, so a run of commits asks each thing only once.
struct TNoReplaceSupport {
    bool Rename = true;  // a rename that keeps an existing name
    bool Link = true;    // hard links
};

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
    // A new file ".<name>.tmp-<process id>-<n>" beside the file `path` names,
    // to replace it (CommitReplacing()). A link named `path` is written
    // through, as opening it would; the new file takes the permissions of
    // the file it replaces, as writing into it would. Holds the folder open
    // itself.
    int CreateBeside(const std::string& path);

    int Fd() const { return File.get(); }
    // The name in the folder; empty once committed or discarded.
    const std::string& Name() const { return TempName; }

    int Write(const char* data, std::size_t size);
    int Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
    // Writes everything of the file to the device.
    int Sync();
    // Closes the file, with close's error (some file systems report a failed
    // write only there); the file stays until it is committed or discarded.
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
    int CommitNoReplace(const std::string& name, TNoReplaceSupport& support);

    // Closes and removes the file now, unless it was committed.
    void Discard();

private:
    int Committed();

    TFd OwnedFolder;  // CreateBeside: the folder held open
    int FolderFd = -1;
    TFd File;
    std::string TempName;
    std::string TargetName;  // CreateBeside: the name it replaces
};

}  // namespace platform
