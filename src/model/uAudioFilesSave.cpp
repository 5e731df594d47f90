// Saving the list as an M3U playlist.
#include <stdexcept>

#include "uAudioFiles.h"

void TAudioFiles::SavePlaylist(const std::string&) { throw std::logic_error("not built yet"); }
void TAudioFiles::WriteM3U(const std::string&) {}
