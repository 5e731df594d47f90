// An MP4's AudioSpecificConfig, as the probe reads it for the AAC profile,
// from any bytes: never a crash, never a read past the end, and the answer
// depends on the bytes alone.
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "core/audio/uMpegAudio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;  // extradata is a few bytes; longer only slows the search
    // A copy of exactly `size` bytes, so the sanitizer sees any read beyond.
    const std::vector<std::uint8_t> config(data, data + size);
    const int n = static_cast<int>(size);
    const TAacProfile profile = AacProfileOf(config.data(), n);
    FUZZ_CHECK((profile == TAacProfile::None) == (n < 2));
    FUZZ_CHECK(AacProfileOf(nullptr, n) == TAacProfile::None);
    // Bits past the end read as zeros, and every sync word and flag the
    // reader takes ends in a 1: zeros after the config change nothing, or
    // the reader took bits it was not given.
    std::vector<std::uint8_t> padded = config;
    padded.resize(size + 8, 0);
    FUZZ_CHECK(n < 2 || AacProfileOf(padded.data(), n + 8) == profile);
    return 0;
}
