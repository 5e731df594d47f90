#pragma once
// What a file is as audio: read once by the probe, kept in the probe cache,
// asked by the profiles and the size estimate.
#include <cstdint>
#include <string>

#include "core/audio/uLoudness.h"

enum class TAudioCodec {
    Unknown,  // not read yet, or not audio at all
    Mp3,      // MPEG audio layer III
    Aac,      // AAC (LC, HE, HE v2: see TAudioInfo::AacProfile)
    Flac,
    Opus,
    Vorbis,
    Alac,
    Pcm,      // WAV, AIFF and other plain sample containers
    WavPack,
    Ape,
    Wma,
    Other,    // audio of any other codec
};

enum class TAacProfile { None, Lc, He, HeV2, Other };

struct TAudioInfo {
    bool Readable = false;   // false: not audio, or unreadable; Error says why
    std::string Error;       // why it could not be read as audio
    std::string Container;   // libavformat's short name: "mp3", "flac", "ogg", "mov,mp4,m4a,3gp,3g2,mj2", "wav"…
    TAudioCodec Codec = TAudioCodec::Unknown;
    std::string CodecName;   // libavcodec's name of the first audio stream
    TAacProfile AacProfile = TAacProfile::None;
    int SampleRate = 0;      // Hz
    int Channels = 0;
    bool Vbr = false;        // bitrate mode as far as the container tells (Xing/VBRI header for MP3)
    std::int64_t BitRate = 0;  // bits per second, average
    double Duration = 0;       // seconds
    bool HasCoverArt = false;  // a picture inside the file
    int CoverWidth = 0;        // its size in pixels, 0 when it could not be told
    int CoverHeight = 0;
    std::int64_t CoverBytes = 0;
    // The bytes the tags a conversion carries over (title, artists, album,
    // album artist, track, disc, date, genre, ReplayGain) take as ID3v2.3
    // frames; the size estimate adds them.
    std::int32_t TagBytes = 0;
    // The album it belongs to with the others of its folder: its album
    // artist (else artist) and album tags, empty when it has no album tag.
    std::string AlbumKey;
    // Measured only for a profile that levels; kept with the rest.
    TLoudness Loudness;
};
