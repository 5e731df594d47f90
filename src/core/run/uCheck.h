#pragma once
// `trackferry --check TARGET [--profile NAME]`: reads a stick and says what
// a player would stumble over, one line each. Writes nothing.
#include <functional>
#include <string>

#include "core/audio/uProfile.h"
#include "core/copy/uTargetFs.h"

// The exit status of --check.
inline constexpr int kCheckAllWell = 0;
inline constexpr int kCheckFound = 1;
inline constexpr int kCheckUnreadable = 2;

// Looks at the target folder `target` for `profile`: files the profile does
// not play, folders over its limits, folders whose directory order (on FAT
// and exFAT) is not the record's, names FAT and exFAT refuse, recorded files
// missing or changed. Each finding goes to `say`; returns the exit status.
// `fileSystemType` stands for the system's answer when not empty.
int CheckTarget(const std::string& target, const TProfile& profile, const std::function<void(const std::string&)>& say,
                const std::string& fileSystemType = {});

// The same with the profile loaded by its name or file (LoadProfile); a
// profile that cannot be loaded is said and gives kCheckUnreadable.
int CheckTarget(const std::string& target, const std::string& profileName,
                const std::function<void(const std::string&)>& say);

// The line `text` (CheckFileSystemNotTaken, FillFileSystemNotTaken) for a
// target `root` on `fs` that the unit of profile `profileName`, which reads
// `wanted`, does not read; empty when it reads it.
std::string FileSystemNotTaken(const char* text, const std::string& root, const TTargetFs& fs,
                               TUnitFileSystem wanted, const std::string& profileName);
