// The header frame of an MP3 (Xing or Info with LAME's tag), as the probe
// reads it for the samples the encoder added, from any bytes: never a crash,
// never a read past the end, and a gap no tag can state is never told.
#include <cstdint>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "core/audio/uMpegAudio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly `size` bytes, so the sanitizer sees any read beyond.
    const std::vector<char> copy(data, data + size);
    const std::string_view bytes(copy.data(), copy.size());
    // Delay and padding are 12 bits each.
    constexpr std::int64_t kMostAdded = 2 * 4095;
    std::int64_t added = -1;
    if (LameGap(bytes, added)) FUZZ_CHECK(added >= 0 && added <= kMostAdded);
    // As the probe takes it: the first frame found, then its tag.
    TMp3Start start;
    if (ReadMp3Start(bytes, start)) {
        FUZZ_CHECK(start.FrameOffset < size && start.Frames >= 0 && start.Bytes >= 0);
        FUZZ_CHECK(start.First.Bytes > 0 && start.First.SampleRate > 0 && start.First.SamplesPerFrame > 0);
        added = -1;
        if (LameGap(bytes.substr(start.FrameOffset), added))
            FUZZ_CHECK(added >= 0 && added <= kMostAdded && start.HasHeader);
    }
    return 0;
}
