#pragma once
// Everything that differs per operating system lives in this layer, so the
// rest of the program reads the same everywhere. Its parts stand alone and
// depend one way only:
//   Descriptors.h  owning a descriptor, writing a whole buffer
//   Paths.h        paths as text (no system call)
//   Text.h         case folding, patterns, sizes, the time of day
//   FileSystem.h   files and folders, the file system behind a path
//   TempFile.h     a file written beside its name and named when complete
//   Process.h      standard files, environment, stop signals
//   Display.h      whether a display answers, asked without a toolkit
// This header holds the program's own place in the system (its folders, the
// current directory, its process, the random generator) and brings in the
// descriptors, paths, text and file-system parts with it.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "core/platform/Descriptors.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Paths.h"
#include "core/platform/Text.h"

namespace platform {

std::string CurrentDir();                    // without trailing separator (root "/")
void SetCurrentDir(const std::string& dir);  // throws std::system_error naming the path

// Folder of the running executable, with a trailing separator.
std::string ExeDir();

// Folder where Trackferry.ini and log.txt live, with a trailing separator:
// beside the executable for a portable copy; the user's configuration folder
// for an installed one. Created when missing. Tests point it elsewhere with
// SetDataDirOverride; an empty text resets.
std::string DataDir();
void SetDataDirOverride(const std::string& dir);

// The rule behind DataDir, without touching the system: `exeDir` with its
// trailing separator, whether it is writable, the folder programs are
// installed to, and the values of XDG_CONFIG_HOME and HOME (nullptr = unset).
std::string ChooseDataDir(const std::string& exeDir, bool exeDirWritable, const std::string& installBinDir,
                          const char* xdgConfigHome, const char* home);

// Where the settings file `fileName` is read and written: beside the
// executable when a portable copy has one there, even in a folder it cannot
// write to; otherwise in DataDir().
std::string SettingsPath(const std::string& fileName);

// The rule behind SettingsPath: `exeDir` and `dataDir` with their trailing
// separators, and whether the file exists beside the executable.
std::string ChooseSettingsDir(const std::string& exeDir, bool fileBesideExe, const std::string& installBinDir,
                              const std::string& dataDir);

// The longest path the system takes, in bytes (its terminating NUL not
// counted).
std::size_t LongestPath();

// How many processors this process may run on; at least 1.
int ProcessorCount();


// The user's folder for one XDG kind: the variable's value when it is an
// absolute path, else `home` + `fallback` ("/.config", "/.cache"); empty
// when neither is known. The values are as getenv gives them (nullptr =
// unset).
std::string ChooseXdgHome(const char* xdgValue, const char* home, std::string_view fallback);
// $XDG_CONFIG_HOME or ~/.config, and $XDG_CACHE_HOME or ~/.cache, without
// a trailing separator, read anew on each call; empty when unknown.
std::string UserConfigHome();
std::string UserCacheHome();
// The program's folder for what it keeps to save work another time (probes,
// conversions), with a trailing separator: "$XDG_CACHE_HOME/trackferry/",
// or "~/.cache/trackferry/"; empty when unknown. Not created here.
std::string UserCacheDir();

// This process's id, and the user id it runs under.
long ProcessId();
std::uint32_t UserId();
// True while a process of that id runs on this machine, whoever's it is.
bool ProcessExists(long pid);

// The program's one pseudo-random generator.
std::mt19937& Rng();
void SeedRng(std::uint32_t seed);
void SeedRngFromClock();

}  // namespace platform
