// The few bytes the probe reads itself (an MP3's start, ID3v2 tag sizes,
// cover pictures) and the probe cache's file, from any bytes: never a crash,
// never a read past the end.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/audio/uMpegAudio.h"
#include "core/audio/uProbe.h"
#include "core/audio/uProbeCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly `size` bytes, so the sanitizer sees any read beyond.
    const std::vector<char> copy(data, data + size);
    const std::string_view bytes(copy.data(), copy.size());
    TMp3Start start;
    if (ReadMp3Start(bytes, start) && start.FrameOffset >= size) __builtin_trap();
    const std::int64_t tag = Id3v2TagSize(reinterpret_cast<const unsigned char*>(copy.data()), size);
    if (tag < 0) __builtin_trap();
    int width = 0, height = 0;
    if (ReadPictureSize(bytes, width, height) && (width <= 0 || height <= 0)) __builtin_trap();
    TProbeCache cache("");
    if (!cache.LoadBytes(bytes) && cache.Count() != 0) __builtin_trap();
    return 0;
}
