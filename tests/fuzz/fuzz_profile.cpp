// A profile file read from any bytes: never a crash; read or not, one line
// says why not, and what is read holds only values the converter takes.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/audio/uProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TProfile profile;
    std::string error;
    const bool read = ParseProfile(std::string_view(reinterpret_cast<const char*>(data), size), "p.ini", profile, error);
    if (read != error.empty() || error.find('\n') != std::string::npos) __builtin_trap();
    if (read) {
        const TConversion& to = profile.ConvertTo;
        const bool aac = to.Format == TOutputFormat::Aac;
        if (to.BitRateKbps < 32 || to.BitRateKbps > (aac ? 512 : 320)) __builtin_trap();
        if ((to.Tags == TTagFormat::Mp4) != aac || to.CoverMaxPx < 0 || to.CoverMaxPx > 3000) __builtin_trap();
        if (to.MaxSampleRate != 32000 && to.MaxSampleRate != 44100 && to.MaxSampleRate != 48000) __builtin_trap();
    }
    return 0;
}
