// The cover fitter, from any bytes a song or a cover.jpg may hold: never a
// crash, a read past the end or a huge allocation; a cover it gives is a
// JPEG that fits, and it gives none without saying why.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/audio/uCoverArt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly `size` bytes, so the sanitizer sees any read beyond.
    const std::vector<char> copy(data, data + size);
    const std::string_view bytes(copy.data(), copy.size());
    int width = 0, height = 0;
    const bool sized = ReadPictureSize(bytes, width, height);
    if (sized && (width <= 0 || height <= 0)) __builtin_trap();
    constexpr int kMaxPx = 64;
    const TCoverFit fit = FitCover(bytes, kMaxPx);
    if (fit.Jpeg.empty() == fit.Why.empty() && !bytes.empty()) __builtin_trap();
    if (!fit.Jpeg.empty()) {
        int w = 0, h = 0;
        if (!sized || static_cast<std::int64_t>(width) * height > kMaxCoverPixels) __builtin_trap();
        if (!ReadPictureSize(fit.Jpeg, w, h) || w > kMaxPx || h > kMaxPx) __builtin_trap();
    }
    return 0;
}
