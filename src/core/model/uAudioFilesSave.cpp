// Saving the list as an M3U playlist.
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/log/Errors.h"
#include "core/platform/Platform.h"
#include "core/platform/TempFile.h"
#include "core/model/uAudioFiles.h"
#include "core/log/uLog.h"
#include "core/log/uLogTexts.h"

namespace {

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// The file name without its extension, however long that is.
std::string_view PlaylistTitle(const std::string& path) {
    std::string_view name(path);
    if (const auto slash = name.rfind(platform::kSeparator); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return name;
}

void ThrowUnlessDone(int err, const std::string& path) {
    if (err != 0)
        throw std::filesystem::filesystem_error("Cannot write playlist", path,
                                                std::error_code(err, std::generic_category()));
}

}  // namespace

void TAudioFiles::SavePlaylist(const std::string& path) {
    if (platform::LowerExtension(path) != ".m3u") {
        LogThenRaise(Log, Unattended, txt::PlaylistFormatNotSupported);
        return;
    }
    WriteM3U(path);
    Log.Add(platform::FormatText(txt::PlaylistSaved, {path}));
}

void TAudioFiles::WriteM3U(const std::string& path) {
    const auto content = [this](const platform::TWritePiece& write) {
        std::string chunk = "#EXTM3U\r\n";
        chunk.reserve(1 << 20);
        for (const TAudioFile& f : Files) {
            if (!f.Found) continue;
            // A line break inside a path would turn into lines of their own
            // when the playlist is read back; such an entry cannot be written.
            if (HasLineBreak(f.FilePath)) {
                Log.AddError(platform::FormatText(txt::PathNotWritableToPlaylist, {f.FilePath}));
                continue;
            }
            chunk += "#EXTINF:";
            chunk += std::to_string(Lengths ? Lengths(f) : -1);
            chunk += ',';
            chunk += PlaylistTitle(f.FilePath);
            chunk += "\r\n";
            chunk += f.FilePath;
            chunk += "\r\n";
            if (chunk.size() >= (1 << 20)) {
                if (const int err = write(chunk)) return err;
                chunk.clear();
            }
        }
        return write(chunk);
    };
    // Written whole beside the old playlist and renamed over it: a failure
    // never leaves a cut-off playlist behind.
    platform::TTempFile file;
    ThrowUnlessDone(file.CreateBeside(path), path);
    ThrowUnlessDone(platform::ReplaceFile(file, content), path);
    if (file.ModeNotKept() != 0)
        Log.Add(platform::FormatText(txt::ModeNotKept, {path, std::strerror(file.ModeNotKept())}));
}
