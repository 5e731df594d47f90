#pragma once
// The names this program's own work takes in a target folder: copies that
// wait for their names, and a re-pack's staging. The leftovers' clean-up and
// the re-pack both know them by these.
#include <string>
#include <string_view>

// The copy writes each file as a dot-file, ".trackferry-<pid>-<n>.part",
// and names it only when it is complete: kPartPrefix, the process id, '-',
// a number, kPartSuffix.
inline constexpr std::string_view kPartPrefix = ".trackferry-";
inline constexpr std::string_view kPartSuffix = ".part";

// True for a name of exactly that form; `pid` gets the number after
// ".trackferry-" (nullptr: not wanted).
bool IsLeftoverName(std::string_view name, long* pid = nullptr);

// What a staging name stands for: the folder a re-pack moves everything out
// into, the one that holds it once all is out, the placeholder that fills
// the gap the first one left, and the folder copies wait in on FAT and exFAT.
enum class TStagingKind : char { Outer = 'o', Second = 's', Placeholder = 'p', Parts = 't' };

// ".tf-<pid>-<kind>": short enough for one name slot on exFAT (15 units)
// and FAT (13).
std::string StagingName(long pid, TStagingKind kind);

// Whether `name` is a re-pack's staging folder or placeholder:
// ".tf-<pid>-o", ".tf-<pid>-s" or ".tf-<pid>-p", or the folder copies wait
// in, ".tf-<pid>-t" (".tf-<pid>-t<n>" inside it); `pid` gets the number.
bool IsStagingName(std::string_view name, long* pid = nullptr);

// The name of the folder copies wait in on FAT and exFAT.
std::string StagingPartsName(long pid);
// ".tf-<pid>-t<n>": the n-th folder inside it where copies wait on FUSE.
std::string StagingNestName(long pid, int n);
