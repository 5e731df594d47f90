#pragma once
// Loading a source, a playlist or a folder tree, the way every start of a
// load does it: the source's folder becomes the current directory first,
// and relative entries resolve against it.
#include <string>

#include "core/model/uAudioFiles.h"

class TSettings;

// The path's folder part, with a trailing separator, becomes the current
// directory (the file dialogs follow it). Returns that folder as the system
// names it, for relative entries to resolve against. Throws
// std::system_error when the folder cannot be entered.
TBaseFolder MakeFolderCurrent(const std::string& path);

// MakeFolderCurrent that never fails: when the folder cannot be entered,
// entries resolve against the current one (the load names any real problem).
TBaseFolder TryMakeFolderCurrent(const std::string& path);

// A folder goes to the folder loader, anything else to the playlist loader.
void LoadSource(TAudioFiles& files, const std::string& path, const TBaseFolder& base);

// A dropped path that is one audio file the filter takes, and no playlist
// (whatever the filter says of playlists), is loaded as one entry.
bool IsLoneAudioFile(const std::string& path, const TSettings& settings);

// A dropped path: a lone audio file as one entry (LoadFile), anything else
// as a source (LoadSource).
void LoadDropped(TAudioFiles& files, const TSettings& settings, const std::string& path, const TBaseFolder& base);
