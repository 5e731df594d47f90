#pragma once
// A target profile: what a target plays as it is, and how to hold what it
// does not. "copy" plays everything: no probe, no conversion.
#include <string>
#include <vector>

#include "core/audio/uAudioInfo.h"

// One codec a target plays, with its limits (0: no limit).
struct TCodecRule {
    TAudioCodec Codec = TAudioCodec::Unknown;
    int MaxSampleRate = 0;    // Hz
    int MaxChannels = 0;
    int MaxBitRateKbps = 0;
    bool AllowVbr = true;
    bool AacLcOnly = false;   // AAC: only AAC-LC (some stereos refuse HE-AAC)
};

enum class TOutputFormat { Mp3, Aac };  // MP3 in .mp3; AAC-LC in .m4a
enum class TTagFormat { Id3v23WithV1, Mp4 };

// How a file the target does not play is converted. Part of the
// conversion cache's key: two profiles converting alike share entries.
struct TConversion {
    TOutputFormat Format = TOutputFormat::Mp3;
    int BitRateKbps = 192;   // constant bitrate
    int MaxSampleRate = 48000;  // above it: resampled to 48 kHz or 44.1 kHz
    TTagFormat Tags = TTagFormat::Id3v23WithV1;
    int CoverMaxPx = 300;    // cover art scaled to fit; 0 leaves the cover out
};

// How a fill lays out its files on the target (0: no limit).
enum class TFolderScheme { Flat, Numbered, ArtistAlbum };
enum class TPlayOrder { List, Shuffled, AlbumTrack };

struct TLayout {
    TFolderScheme Folders = TFolderScheme::Flat;
    int SongsPerFolder = 0;
    int FoldersPerLevel = 0;
    int MaxDepth = 0;
    TPlayOrder Order = TPlayOrder::List;
};

struct TProfile {
    std::string Name = "copy";
    bool Converts = false;             // false: "copy", every file as it is
    std::vector<TCodecRule> Plays;     // what it plays as it is
    TConversion ConvertTo;
    TLayout Layout;
};
