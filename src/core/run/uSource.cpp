#include "core/run/uSource.h"

#include <system_error>

#include "core/platform/Platform.h"
#include "core/settings/uSettings.h"

TBaseFolder MakeFolderCurrent(const std::string& path) {
    platform::SetCurrentDir(platform::WithTrailingSeparator(platform::FolderPart(path)));
    return platform::CurrentDir();
}

TBaseFolder TryMakeFolderCurrent(const std::string& path) {
    try {
        return MakeFolderCurrent(path);
    } catch (const std::system_error&) {
        return {};
    }
}

void LoadSource(TAudioFiles& files, const std::string& path, const TBaseFolder& base) {
    if (platform::IsDirectory(path))
        files.LoadDirectory(path, base);
    else
        files.LoadPlaylist(path, base);
}

bool IsLoneAudioFile(const std::string& path, const TSettings& settings) {
    if (PlaylistFormatOf(path) != TPlaylistFormat::None) return false;
    return settings.IsAccepted(platform::LowerExtension(path)) && platform::IsRegularFile(path);
}

void LoadDropped(TAudioFiles& files, const TSettings& settings, const std::string& path, const TBaseFolder& base) {
    if (IsLoneAudioFile(path, settings))
        files.LoadFile(path, base);
    else
        LoadSource(files, path, base);
}
