// Loading playlists (M3U, PLS, WPL) and folder trees.
#include <stdexcept>

#include "uAudioFiles.h"

std::string DecodeXmlEntities(const std::string& text) { return text; }
// Throws for every path before touching the list, so the entries, their totals and the log stay as
// they were; LoadDirectory below does the same.
void TAudioFiles::LoadPlaylist(const std::string&) { throw std::logic_error("not built yet"); }
void TAudioFiles::ReadM3U(const std::string&) {}
void TAudioFiles::ReadPLS(const std::string&) {}
void TAudioFiles::ReadWPL(const std::string&) {}
void TAudioFiles::LoadDirectory(const std::string&) { throw std::logic_error("not built yet"); }
void TAudioFiles::ScanDirectory(const std::string&) {}
