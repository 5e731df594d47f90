#include "core/audio/uMpegAudio.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int kBitRatesV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1};
constexpr int kBitRatesV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1};
constexpr int kRatesV1[3] = {44100, 48000, 32000};

std::uint32_t Be32(const unsigned char* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

int Coefficient(int version) { return version == 1 ? 144 : 72; }

bool SameStream(const TMp3Frame& a, const TMp3Frame& b) {
    return a.Version == b.Version && a.SampleRate == b.SampleRate && a.Channels == b.Channels;
}

class TBits {
public:
    // Bits past the end read as 0.
    TBits(const std::uint8_t* data, int size) : Data(data), Size(size * 8) {}
    std::uint32_t Get(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++At)
            v = (v << 1) | (At < Size ? (Data[At >> 3] >> (7 - (At & 7))) & 1 : 0);
        return v;
    }
    int Left() const { return Size - At; }

private:
    const std::uint8_t* Data;
    int Size;
    int At = 0;
};

}  // namespace

bool ReadMp3Frame(const unsigned char* p, TMp3Frame& out) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int versionBits = (p[1] >> 3) & 3;
    const int layerBits = (p[1] >> 1) & 3;
    if (versionBits == 1 || layerBits != 1) return false;  // reserved version; layer III only
    const int bitRateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    if (bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3) return false;
    TMp3Frame f;
    f.Version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    f.BitRateKbps = (f.Version == 1 ? kBitRatesV1 : kBitRatesV2)[bitRateIndex];
    f.SampleRate = kRatesV1[rateIndex] / (f.Version == 1 ? 1 : f.Version == 2 ? 2 : 4);
    f.Padding = ((p[2] >> 1) & 1) != 0;
    f.Channels = (p[3] >> 6) == 3 ? 1 : 2;
    f.SamplesPerFrame = f.Version == 1 ? 1152 : 576;
    f.Bytes = Mp3FrameBytes(f.Version, f.BitRateKbps, f.SampleRate) + (f.Padding ? 1 : 0);
    const bool crc = (p[1] & 1) == 0;
    f.SideInfoBytes = (f.Version == 1 ? (f.Channels == 1 ? 17 : 32) : (f.Channels == 1 ? 9 : 17)) + (crc ? 2 : 0);
    out = f;
    return true;
}

int Mp3FrameBytes(int version, int bitRateKbps, int sampleRate) {
    return Coefficient(version) * bitRateKbps * 1000 / sampleRate;
}

double Mp3AverageFrameBytes(int version, int bitRateKbps, int sampleRate) {
    return static_cast<double>(Coefficient(version)) * bitRateKbps * 1000 / sampleRate;
}

bool ReadMp3Start(std::string_view bytes, TMp3Start& out) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    // The first header a second one follows: a lone 0xFFE in a tag's
    // leftovers or junk is no frame.
    std::size_t at = 0;
    TMp3Frame first;
    for (;; ++at) {
        if (at + 4 > size) return false;
        if (!ReadMp3Frame(data + at, first)) continue;
        const std::size_t next = at + static_cast<std::size_t>(first.Bytes);
        TMp3Frame second;
        if (next + 4 <= size && ReadMp3Frame(data + next, second) && SameStream(first, second)) break;
        if (next + 4 > size && at == 0) break;  // a file of one frame
    }
    TMp3Start start;
    start.FrameOffset = at;
    start.First = first;
    const unsigned char* frame = data + at;
    const std::size_t inFrame = size - at;
    const std::size_t xing = 4 + static_cast<std::size_t>(first.SideInfoBytes);
    if (inFrame >= xing + 16 && (std::memcmp(frame + xing, "Xing", 4) == 0 || std::memcmp(frame + xing, "Info", 4) == 0)) {
        start.HasHeader = true;
        start.Vbr = frame[xing] == 'X';
        const std::uint32_t flags = Be32(frame + xing + 4);
        std::size_t field = xing + 8;
        if ((flags & 1) && inFrame >= field + 4) {
            start.Frames = Be32(frame + field);
            field += 4;
        }
        if ((flags & 2) && inFrame >= field + 4) start.Bytes = Be32(frame + field);
    } else if (inFrame >= 36 + 18 && std::memcmp(frame + 36, "VBRI", 4) == 0) {
        start.HasHeader = true;
        start.Vbr = true;
        start.Bytes = Be32(frame + 36 + 10);
        start.Frames = Be32(frame + 36 + 14);
    }
    if (start.HasHeader) {
        // The header frame's own bitrate is whatever held the header: the
        // stream's is in the frame after it.
        TMp3Frame audio;
        const std::size_t next = at + static_cast<std::size_t>(first.Bytes);
        if (next + 4 <= size && ReadMp3Frame(data + next, audio)) start.First = audio;
    } else {
        // No header: the frames at hand tell whether the bitrate changes.
        std::size_t pos = at;
        TMp3Frame f;
        while (pos + 4 <= size && ReadMp3Frame(data + pos, f)) {
            if (f.BitRateKbps != first.BitRateKbps) {
                start.BitRatesDiffer = true;
                break;
            }
            pos += static_cast<std::size_t>(f.Bytes);
        }
    }
    out = start;
    return true;
}

std::int64_t Id3v2TagSize(const unsigned char* p, std::size_t available) {
    if (available < 10 || std::memcmp(p, "ID3", 3) != 0 || p[3] == 0xFF || p[4] == 0xFF) return 0;
    if ((p[6] | p[7] | p[8] | p[9]) & 0x80) return 0;
    const std::int64_t body = (static_cast<std::int64_t>(p[6]) << 21) | (p[7] << 14) | (p[8] << 7) | p[9];
    const bool footer = (p[5] & 0x10) != 0;
    return 10 + body + (footer ? 10 : 0);
}

bool LameGap(std::string_view frame, std::int64_t& added) {
    const auto* p = reinterpret_cast<const unsigned char*>(frame.data());
    TMp3Frame header;
    if (frame.size() < 4 || !ReadMp3Frame(p, header)) return false;
    std::size_t at = 4 + static_cast<std::size_t>(header.SideInfoBytes);
    if (frame.size() < at + 8 || (std::memcmp(p + at, "Xing", 4) != 0 && std::memcmp(p + at, "Info", 4) != 0))
        return false;
    const std::uint32_t flags = Be32(p + at + 4);
    at += 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
    if (frame.size() < at + 24) return false;
    // An encoder's name ("LAME3.100", "Lavc59.37") opens the extension.
    for (int i = 0; i < 4; ++i)
        if (p[at + i] < 'A' || p[at + i] > 'z') return false;
    const unsigned char* gap = p + at + 21;
    const int delay = (gap[0] << 4) | (gap[1] >> 4);
    const int padding = ((gap[1] & 0x0F) << 8) | gap[2];
    added = delay + padding;
    return true;
}

TAacProfile AacProfileOf(const std::uint8_t* config, int size) {
    if (config == nullptr || size < 2) return TAacProfile::None;
    TBits bits(config, size);
    const auto objectType = [&] {
        std::uint32_t t = bits.Get(5);
        return t == 31 ? 32 + bits.Get(6) : t;
    };
    const auto rate = [&] {
        if (bits.Get(4) == 15) bits.Get(24);
    };
    std::uint32_t type = objectType();
    rate();
    const std::uint32_t channels = bits.Get(4);
    if (type == 5 || type == 29) return type == 29 ? TAacProfile::HeV2 : TAacProfile::He;
    if (type != 2) return TAacProfile::Other;
    // GASpecificConfig, then perhaps the backward-compatible extension.
    bits.Get(1);               // frame length
    if (bits.Get(1)) bits.Get(14);  // core coder delay
    bits.Get(1);               // extension flag (0 for AAC-LC)
    if (channels == 0) return TAacProfile::Lc;  // a channel table follows: no extension read past it
    if (bits.Left() >= 16 && bits.Get(11) == 0x2B7 && objectType() == 5 && bits.Get(1) == 1) {
        rate();
        if (bits.Left() >= 12 && bits.Get(11) == 0x548 && bits.Get(1) == 1) return TAacProfile::HeV2;
        return TAacProfile::He;
    }
    return TAacProfile::Lc;
}
