#pragma once
#include <cstdint>
#include <string>

#include "core/log/uReport.h"
#include "core/model/uSpace.h"
#include "core/platform/FileSystem.h"

class TLog;

// The folder the checked files are copied into. The folder chosen is known
// by its device and inode too, so a stick pulled (and its bare mount point
// left under the path) is never taken for it. A run holds the folder open
// from the moment it takes it to its end: everything the run reads and
// writes there goes through that one handle.
class TTarget {
public:
    // Every line goes to the report's log, which outlives the target.
    explicit TTarget(TReport report) : Log(report.GetLog()), Unattended(report.IsUnattended()) {}

    bool IsUnattended() const { return Unattended; }
    // Must name an existing directory; stored with one trailing separator.
    // With a folder held (Open with a path), that folder is the one chosen.
    void SetPath(const std::string& path);
    const std::string& GetPath() const { return Path; }
    bool IsSet() const { return !Path.empty(); }
    // Bytes free for the user on the target's volume less 1 MiB, never below
    // 0; 0 without a target, when the query fails, or when the path leads to
    // another folder now than the one chosen. Asked afresh each call.
    std::int64_t AvailableSpace() const;
    // The same, but below 0 by what the free space is short of the 1 MiB:
    // room a refresh frees fills that shortfall first.
    std::int64_t RoomPastReserve() const;
    // The available space with the target's allocation unit and the largest
    // file its file system holds, as the fills and the copy's check count.
    TSpace Space() const;
    // The type of the target's file system, as the system names it.
    std::string FileSystemType() const;
    void Clear();

    // --- the folder held by a run
    // Opens the target set for a run: 0, ENOENT / ENOTDIR and the like when
    // it is gone, ESTALE when its path leads to another folder now than the
    // one chosen (nothing is held then).
    int Open();
    // Opens `path`, a folder about to be chosen with SetPath: 0 or errno.
    int Open(const std::string& path);
    void Close();
    bool IsOpen() const { return Folder.get() >= 0; }
    // The held folder; -1 when none is.
    int FolderFd() const { return Folder.get(); }
    // Whether the path still leads to the folder chosen.
    bool StillThere() const;
    // The path leads to the root of another file system now (a stick mounted
    // again where the last one was): that is taken as the folder chosen.
    // False while a run holds the folder, for the folder chosen, a path gone,
    // or a bare folder left behind by a pulled stick.
    bool TakeRemounted();

private:
    // The chosen folder's volume, through the held folder when there is one.
    bool ReadVolume(platform::TVolumeSpace& volume) const;

    std::string Path;
    // Who the chosen folder is.
    platform::TFileId Id;
    platform::TFd Folder;
    TLog& Log;
    const bool Unattended;
};
