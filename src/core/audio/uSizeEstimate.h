#pragma once
// What a file takes on the target before it is converted: its own size when
// the profile plays it, otherwise an estimate of the conversion's size, as
// near as the encoders allow and never much under.
#include <cstdint>

#include "core/audio/uAudioInfo.h"
#include "core/audio/uProfile.h"

// A cover picture: its size in pixels and bytes.
struct TCoverSize {
    int Width = 0;
    int Height = 0;
    std::int64_t Bytes = 0;
};

// The bytes file `info` (of `fileSize` bytes) takes on the target: its own
// size when the profile plays it (always with "copy"), else the estimate of
// its conversion. A file that cannot be read as audio lands nowhere: 0.
// `folderCover` is the cover.jpg/folder.jpg beside it, used when the file
// holds no picture of its own.
std::int64_t SizeOnTarget(const TProfile& profile, const TAudioInfo& info, std::int64_t fileSize,
                          const TCoverSize* folderCover = nullptr);

// Whether the length the file's header claims is more than its bytes can
// hold: less than 2 kbps, which no codec of music or speech comes down to.
// The estimate of its conversion is then a figure from a bad header.
bool ClaimsMoreThanItHolds(const TAudioInfo& info, std::int64_t fileSize);

// The estimate of a conversion, by the conversion's format.
std::int64_t EstimateConvertedSize(const TConversion& to, const TAudioInfo& info,
                                   const TCoverSize* folderCover = nullptr);

// MP3 at a constant bitrate: LAME's frames for the samples (with its delay
// and end padding), the padding slots LAME adds at 44.1 kHz, the
// Xing/Info frame, ID3v2.3 (the tags, the cover, TagLib's 1024 bytes of
// padding) and ID3v1.
std::int64_t EstimateMp3Size(const TConversion& to, const TAudioInfo& info, const TCoverSize* folderCover = nullptr);
// AAC-LC in .m4a: bitrate × frames, the sample table's bytes per frame and
// per chunk, the container's own boxes, the tags and the cover, plus a
// margin for the encoder's rate control.
std::int64_t EstimateM4aSize(const TConversion& to, const TAudioInfo& info, const TCoverSize* folderCover = nullptr);

// The frames LAME writes for `samples` samples per channel (MPEG 1, 1152
// samples a frame), the Xing/Info frame not counted.
std::int64_t Mp3FramesFor(std::int64_t samples);
// The cover as the conversion writes it: left out (0), kept when it is a
// JPEG that fits already, else scaled to fit and encoded anew.
std::int64_t EstimateCoverBytes(const TConversion& to, const TCoverSize& source);
