#pragma once
// `trackferry --check TARGET [--profile NAME]`: reads a stick and says what
// a player would stumble over, one line each. Writes nothing.
#include <functional>
#include <string>

#include "core/audio/uProfile.h"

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
