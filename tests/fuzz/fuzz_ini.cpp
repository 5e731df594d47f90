#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "uSettings.h"

namespace {
const std::string& IniPath() {
    static const std::string path = [] {
        char tmpl[] = "/tmp/trackferry-fuzz-ini-XXXXXX";
        const char* dir = ::mkdtemp(tmpl);
        if (dir == nullptr) std::abort();
        return std::string(dir) + "/Trackferry.ini";
    }();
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
