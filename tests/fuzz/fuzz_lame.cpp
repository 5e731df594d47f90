// The header frame of an MP3 (Xing or Info with LAME's tag), as the probe
// reads it for the samples the encoder added, from any bytes: never a crash,
// never a read past the end, and a gap no tag can state is never told.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/audio/uMpegAudio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly `size` bytes, so the sanitizer sees any read beyond.
    const std::vector<char> copy(data, data + size);
    const std::string_view bytes(copy.data(), copy.size());
    // Delay and padding are 12 bits each.
    constexpr std::int64_t kMostAdded = 2 * 4095;
    std::int64_t added = -1;
    if (LameGap(bytes, added) && (added < 0 || added > kMostAdded)) __builtin_trap();
    // As the probe takes it: the first frame found, then its tag.
    TMp3Start start;
    if (ReadMp3Start(bytes, start)) {
        if (start.FrameOffset >= size || start.Frames < 0 || start.Bytes < 0) __builtin_trap();
        if (start.First.Bytes <= 0 || start.First.SampleRate <= 0 || start.First.SamplesPerFrame <= 0) __builtin_trap();
        added = -1;
        if (LameGap(bytes.substr(start.FrameOffset), added)) {
            if (added < 0 || added > kMostAdded || !start.HasHeader) __builtin_trap();
        }
    }
    return 0;
}
