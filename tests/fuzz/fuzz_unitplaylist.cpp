// The unit's playlists the program writes, read from any bytes: never a
// crash, and the entries read write back to a playlist that reads the same,
// with either separator.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/copy/uPlaylists.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> entries = PlaylistEntries(text);
    if (!IsOwnPlaylistText(text)) return 0;
    // A name with a carriage return is never written.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const std::string& e) { return e.find('\r') != std::string::npos; }),
                  entries.end());
    const std::string written = FormatPlaylist(entries, false);
    if (!IsOwnPlaylistText(written) || PlaylistEntries(written) != entries) __builtin_trap();
    std::vector<std::string> slashed = entries;
    for (std::string& e : slashed) std::replace(e.begin(), e.end(), '\\', '/');
    if (PlaylistEntries(FormatPlaylist(entries, true)) != slashed) __builtin_trap();
    return 0;
}
