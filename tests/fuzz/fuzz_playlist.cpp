#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/platform/Platform.h"
#include "core/model/uAudioFiles.h"
#include "core/log/uLog.h"
#include "core/settings/uSettings.h"

namespace {
// A folder of our own for the whole run, removed when the process ends.
struct ScratchFolder {
    ScratchFolder() {
        char tmpl[] = "/tmp/trackferry-fuzz-pl-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) std::abort();
        path = tmpl;
        // A real file, so some entries are found.
        std::ofstream(path + "/a.mp3") << "x";
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

const std::string& Folder() {
    static const ScratchFolder folder;
    return folder.path;
}
}  // namespace

// The first byte picks the format; the rest is the playlist's content.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const kinds[] = {"list.m3u", "list.pls", "list.wpl", "LIST.M3U"};
    const std::string path = Folder() + "/" + kinds[data[0] % 4];
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data) + 1, static_cast<std::streamsize>(size - 1));
    }
    platform::SetCurrentDir(Folder());
    TLog log;
    TSettings settings(Folder() + "/Trackferry.ini", false);
    TAudioFiles files(TReport(log, true), settings);
    try {
        files.LoadPlaylist(path);
    } catch (const std::exception&) {
        // File-system errors (a name too long, say) are reported, not crashes.
    }
    if (files.Count() > static_cast<int>(size)) __builtin_trap();
    std::int64_t total = 0;
    for (const auto& f : files.GetFiles()) total += f.FileSize;
    if (total != files.GetTotalSize()) __builtin_trap();
    return 0;
}
