#pragma once
// What a JPEG's markers say of it, read without a decoder: its size and
// whether it is baseline (SOF0), which every car stereo shows.
#include <cstdint>
#include <string_view>

namespace testsupport {

struct TJpegHeader {
    bool Valid = false;
    bool Baseline = false;     // SOF0: sequential, Huffman, 8-bit
    bool Progressive = false;  // SOF2
    int Width = 0;
    int Height = 0;
};

inline TJpegHeader JpegHeader(std::string_view b) {
    TJpegHeader out;
    const auto at = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
    if (b.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) return out;
    for (std::size_t pos = 2; pos + 4 <= b.size();) {
        if (at(pos) != 0xFF) return out;
        const unsigned marker = at(pos + 1);
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        const std::size_t length = at(pos + 2) << 8 | at(pos + 3);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (pos + 9 > b.size()) return out;
            out.Valid = true;
            out.Baseline = marker == 0xC0;
            out.Progressive = marker == 0xC2;
            out.Height = static_cast<int>(at(pos + 5) << 8 | at(pos + 6));
            out.Width = static_cast<int>(at(pos + 7) << 8 | at(pos + 8));
            return out;
        }
        pos += 2 + length;
    }
    return out;
}

}  // namespace testsupport
