#pragma once
// MPEG audio headers the probe reads itself: layer III frames (what the
// size estimate counts a conversion in too), LAME's tag in the header frame,
// and the AudioSpecificConfig of AAC in MP4.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/audio/uAudioInfo.h"

struct TMp3Frame {
    int Version = 1;          // 1, 2, or 25 for MPEG 2.5
    int BitRateKbps = 0;
    int SampleRate = 0;
    int Channels = 0;
    bool Padding = false;
    int Bytes = 0;            // the whole frame, header included
    int SamplesPerFrame = 0;  // 1152 (MPEG 1) or 576
    int SideInfoBytes = 0;    // after the 4-byte header (and CRC): where a Xing/Info tag starts
};

// Reads the four header bytes at `p`; false when they are no layer III
// header (free format included).
bool ReadMp3Frame(const unsigned char* p, TMp3Frame& out);

// The bytes of one layer III frame without padding, and the exact average
// (what a constant-bitrate encoder pads towards).
int Mp3FrameBytes(int version, int bitRateKbps, int sampleRate);
double Mp3AverageFrameBytes(int version, int bitRateKbps, int sampleRate);

// What the header frame at the start of a file tells, when it has one
// (Xing, Info or VBRI).
struct TMp3Start {
    std::size_t FrameOffset = 0;  // where the first frame starts in the bytes given
    TMp3Frame First;              // the first frame of audio (after the header frame, if any)
    bool HasHeader = false;       // Xing, Info or VBRI found
    bool Vbr = false;             // Xing or VBRI; Info is LAME's constant-bitrate header
    std::int64_t Frames = 0;      // frames in the stream, as the header counts them (0: not told)
    std::int64_t Bytes = 0;       // the stream's bytes, as the header counts them (0: not told)
    bool BitRatesDiffer = false;  // no header, but the frames read differ in bitrate
};
// Finds the first frame in `bytes` (the file from its audio's start: after
// any ID3v2 tag) that a second frame follows, and reads its header frame.
// False when there is none.
bool ReadMp3Start(std::string_view bytes, TMp3Start& out);

// The size of an ID3v2 tag starting at `p` (10 header bytes at least),
// footer included; 0 when there is none.
std::int64_t Id3v2TagSize(const unsigned char* p, std::size_t available);

// The samples LAME's tag in the header frame `frame` (from its first byte)
// says the encoder added at the start and the end; false when it carries none.
bool LameGap(std::string_view frame, std::int64_t& added);

// The profile an MP4's AudioSpecificConfig signals: SBR (HE-AAC) and PS
// (HE-AAC v2) stated outright, or added after an AAC-LC config. None for
// fewer than two bytes.
TAacProfile AacProfileOf(const std::uint8_t* config, int size);
