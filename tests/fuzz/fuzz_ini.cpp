#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "uSettings.h"

namespace {
// A folder of our own for the whole run, removed when the process ends.
struct ScratchFolder {
    ScratchFolder() {
        char tmpl[] = "/tmp/trackferry-fuzz-ini-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) std::abort();
        path = tmpl;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

const std::string& IniPath() {
    static const ScratchFolder folder;
    static const std::string path = folder.path + "/Trackferry.ini";
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(IniPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    TSettings settings(IniPath());
    if (settings.GetFilterText().size() > 2047) __builtin_trap();
    (void)settings.GetExtensionList();
    (void)settings.IsAccepted(".mp3");
    return 0;
}
