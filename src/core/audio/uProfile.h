#pragma once
// A target profile: what a target plays as it is, and how to hold what it
// does not. "copy" plays everything: no probe, no conversion.
#include <string>
#include <string_view>
#include <vector>

#include "core/audio/uAudioInfo.h"
#include "core/model/uTargetLayout.h"

// One codec a target plays, with its limits (0: no limit).
struct TCodecRule {
    TAudioCodec Codec = TAudioCodec::Unknown;
    std::string Container;    // libavformat's short name it must come in; empty: any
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
    // Levelling, in dB, applied to the samples before the encoder: set per
    // file (0 in a profile), and part of the cache key when not 0.
    double GainDb = 0;
    // ID3v2.3 texts in UTF-16 throughout; otherwise ISO-8859-1 wherever a
    // text fits in it.
    bool UnicodeText = false;
};

// Even loudness for players that ignore ReplayGain: each file brought to
// the target loudness as it lands. Auto takes the album's gain where the
// play order keeps albums whole and in order, the song's own otherwise.
enum class TLoudnessLevel { Off, Track, Album, Auto };

struct TLevelling {
    TLoudnessLevel Level = TLoudnessLevel::Off;
    double TargetLufs = -16;
    double TruePeakDbtp = -1;
    bool operator==(const TLevelling&) const = default;
};

// "off", "track", "album", "auto": the names profiles, the settings and the
// command line give the levels. False for any other name.
bool LevelNamed(std::string_view name, TLoudnessLevel& out);
std::string_view LevelName(TLoudnessLevel level);
// Whether files of this profile are levelled with album gain (else track
// gain); meaningless when Level is Off.
bool LevelsByAlbum(const TLevelling& levelling, TPlayOrder order);
// How a fill chooses its songs: at random (each alike), favourites (by
// stars and by how long a song has been off the target) or whole albums.
enum class TFillChoice { Random, Favourites, Albums };
// "random", "favourites", "albums"; false for any other name.
bool FillChoiceNamed(std::string_view name, TFillChoice& out);
std::string_view FillChoiceName(TFillChoice choice);

struct TProfile {
    std::string Name = "copy";
    bool Converts = false;             // false: "copy", every file as it is
    std::vector<TCodecRule> Plays;     // what it plays as it is
    TConversion ConvertTo;
    TLayout Layout;
    // The profile says how the unit reads tags (Tags or Tag_Text given, or
    // a built-in for such a unit): --check looks at the stick's tags.
    bool ReadsTagsStrictly = false;
    TLevelling Loudness;
    TFillChoice Choice = TFillChoice::Random;  // [Fill] Choose
};

// The built-ins. "copy" is the default: nothing is probed or changed.
TProfile CopyProfile();
TProfile CarProfile();
// A disc-era unit: MP3 only, few files and folders, short names.
TProfile CarBasicProfile();
TProfile PhoneProfile();
inline constexpr const char* kDefaultProfile = "copy";

// Where a user's own profiles live: <config home>/trackferry/profiles, no
// trailing separator; empty when the home folder is not known.
std::string UserProfileFolder();
// The profiles a user may choose: the built-ins, then NAME for each NAME.ini
// in UserProfileFolder(), sorted.
std::vector<std::string> ProfileChoices();

// The profile `nameOrFile` stands for: a built-in name (copy, car, phone;
// these are never read from a file), a user profile NAME from
// UserProfileFolder()/NAME.ini, or, when it holds a '/' or ends in ".ini",
// that file (its Name is then the file's full path, so it can be found
// again). False with the one error line for the log in `error` when it is
// not found or the file is bad; the run must not start then.
bool LoadProfile(const std::string& nameOrFile, TProfile& out, std::string& error);
// The same with the user's profile folder given (tests, other homes).
bool LoadProfile(const std::string& nameOrFile, const std::string& profileFolder, TProfile& out, std::string& error);

// Whether `name`, as a stick's record gives it, names a profile rather
// than a path: a built-in name, or a NAME that UserProfileFolder()/NAME.ini
// would hold (no separator, no control byte, no leading dot, no ".ini").
bool IsProfileName(std::string_view name);
// The name a stick's record keeps for the profile named `name`: the name
// itself, or for a profile read from a file given by its path, the file's
// name without ".ini", so a later refresh looks among the user's profiles
// and never at a path of this computer.
std::string RecordedProfileName(const std::string& name);

// Reads a profile file's text (its keys are described in uProfile.cpp and
// the man page). `shownName` names the file in the error line.
bool ParseProfile(std::string_view text, const std::string& shownName, TProfile& out, std::string& error);

// Whether the target plays the file as it is (copied byte for byte) rather
// than needing it converted. "copy" plays everything, read or not; a
// converting profile plays no file that could not be read as audio.
bool Plays(const TProfile& profile, const TAudioInfo& info);
// Whether the file is what the profile's own conversion writes (its format
// and container, constant bitrate at most its rate, its sample rates, one or
// two channels): the target plays that, whatever [Plays] says.
bool MadeByConversion(const TProfile& profile, const TAudioInfo& info);

// The sample rate and channels a conversion writes for a source: 44.1 kHz
// for the 44.1 kHz family (11025, 22050, 88200…), 48 kHz for the rest, or
// the highest common rate the conversion's limit allows; mono stays mono,
// everything else becomes stereo.
int ConvertedSampleRate(const TConversion& conversion, int sourceRate);
int ConvertedChannels(int sourceChannels);

// What a conversion makes, for the list: "MP3 192k", "AAC 256k".
std::string ConversionLabel(const TConversion& conversion);
// The same for the log: "MP3 192 kbps", "AAC 256 kbps".
std::string ConversionName(const TConversion& conversion);
// A levelling gain for the list and the log: "−3.5 dB", "+2.0 dB" (a true minus sign).
std::string GainText(double gainDb);
// The extension a converted file takes, with its dot: ".mp3", ".m4a".
const char* ConvertedExtension(const TConversion& conversion);

// libavformat's short name of the MP4 family, which .m4a files read as.
inline constexpr const char* kMp4Container = "mov,mp4,m4a,3gp,3g2,mj2";
