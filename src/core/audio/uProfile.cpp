#include "core/audio/uProfile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "core/log/uLogTexts.h"
#include "core/platform/Platform.h"

// A profile file, in ~/.config/trackferry/profiles/NAME.ini (or any file
// given by its path). Sections and keys are read without regard to case;
// lines starting with ';' or '#' are comments, and so is the rest of a line
// from a ';' or '#' after a blank. Every key may be left out; an empty value
// is a left-out key. Any other line, key, section or value is an error that
// names its line, and the run does not start.
//
//   [Plays mp3]               one section per codec the target plays as it is:
//                             mp3, aac, flac, opus, vorbis, alac, pcm (WAV,
//                             AIFF), wavpack, ape, wma
//   Container = mp3           only in this container: mp3, m4a, ogg, flac, wav,
//                             aiff, wv, ape, asf, aac (ADTS), mkv, or
//                             libavformat's own name; default any
//   Max_Sample_Rate = 48000   Hz                     } 0 or left out:
//   Max_Channels = 2                                 } no limit
//   Max_Bitrate = 320         kbps, the average      }
//   VBR = yes                 no: variable bitrate files are converted
//   AAC_LC_Only = no          [Plays aac]: yes converts HE-AAC
//
//   [Convert]                 what every other file becomes
//   Format = mp3              mp3 (constant bitrate, .mp3) or aac (AAC-LC, .m4a)
//   Bitrate = 192             kbps: an MP3 bitrate, or 32 to 512 for aac
//                             (default 192 for mp3, 256 for aac)
//   Max_Sample_Rate = 48000   32000, 44100 or 48000: sources above it are
//                             resampled to 44.1 or 48 kHz as they allow
//   Tags = id3v2.3            id3v2.3 (ID3v2.3 plus ID3v1, for mp3) or mp4
//                             (for aac); default follows Format
//   Cover_Size = 300          px, the cover's longest side; 0 leaves it out
//   Tag_Text = latin1         latin1 (ID3v2.3 texts in ISO-8859-1 where they
//                             fit, UTF-16 where not) or unicode (UTF-16)
//
//   [Layout]                  how a fill lays the files out on the target
//   Songs_Per_Folder = 0      0: no limit
//   Folders_Per_Level = 0
//   Depth = 0                 folder levels at most
//   Folder_Scheme = flat      flat, numbered or artist-album
//   Play_Order = source       source (the sources' own order: a playlist's,
//                             a folder's albums by disc and track), list,
//                             shuffled or album-track
//   Playlist_Separator = slash  slash or backslash: what stands between the
//                             folders in Trackferry.m3u (backslash on FAT
//                             and exFAT only)
//   Max_Files = 0             audio files the unit sees in all; 0: no limit
//   Max_Folders = 0           folders in all, the target itself not counted
//   Max_Name_Length = 0       characters of a file name, with its extension
//   Counts_Other_Files = no   yes: files that are not songs count in Max_Files
//   File_System = any         any, fat32 or exfat: what the unit reads
//   Playlist = m3u            m3u (Trackferry.m3u), m3u8 (Trackferry.m3u8,
//                             UTF-8) or none: the playlist the unit reads
//   Playlist_Per_Album = no   yes: a playlist in each album folder as well
//   Max_Playlist_Entries = 0  a longer playlist is split into numbered parts
//
//   [Loudness]                even loudness, for players that ignore ReplayGain
//   Level = off               off, track, album or auto (album gain when the
//                             play order keeps albums whole: source or
//                             album-track; track gain otherwise)
//   Target_LUFS = -16         the loudness every file is brought to, -40 to -5
//   True_Peak_dBTP = -1       the gain is lowered so no peak passes it, -9 to 0
//
//   [Fill]                    how a fill chooses its songs
//   Choose = random           random, favourites (by rating and by how long a
//                             song has been off the target) or albums (whole
//                             albums, by their songs' mean rating)
//
// The same keys are documented in the man page (packaging/trackferry.1.in).

namespace {

// Limits and switches keep the defaults of TCodecRule; callers tighten them afterwards.
TCodecRule Rule(TAudioCodec codec, std::string container) {
    TCodecRule rule;
    rule.Codec = codec;
    rule.Container = std::move(container);
    return rule;
}

std::string Lower(std::string_view text) { return platform::AsciiLower(text); }

// The result is a view into the same text. Dropping '\r' lets files with Windows line ends read
// the same, since Read cuts lines at '\n' only.
std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

struct TCodecName {
    const char* Name;
    TAudioCodec Codec;
};
// The names are lower case because CodecNamed compares exactly and OpenSection lowers the
// section's name first.
constexpr TCodecName kCodecNames[] = {
    {"mp3", TAudioCodec::Mp3},     {"aac", TAudioCodec::Aac},         {"flac", TAudioCodec::Flac},
    {"opus", TAudioCodec::Opus},   {"vorbis", TAudioCodec::Vorbis},   {"alac", TAudioCodec::Alac},
    {"pcm", TAudioCodec::Pcm},     {"wavpack", TAudioCodec::WavPack}, {"ape", TAudioCodec::Ape},
    {"wma", TAudioCodec::Wma},
};

std::optional<TAudioCodec> CodecNamed(std::string_view name) {
    for (const auto& c : kCodecNames)
        if (name == c.Name) return c.Codec;
    return std::nullopt;
}

// A container as the user names it, as libavformat names it.
std::optional<std::string> ContainerNamed(const std::string& name) {
    // Several user names may lead to one format, as wma and asf both give asf. Plays compares the
    // result with the probed container as a whole string, so Format has to be spelled exactly as
    // the probe reports it. The long names map to themselves so that they can be written too.
    struct TAlias {
        const char* User;
        const char* Format;
    };
    static constexpr TAlias kAliases[] = {
        {"mp3", "mp3"},   {"m4a", kMp4Container},      {"mp4", kMp4Container},       {"ogg", "ogg"},
        {"flac", "flac"}, {"wav", "wav"},              {"aiff", "aiff"},             {"wv", "wv"},
        {"ape", "ape"},   {"asf", "asf"},              {"wma", "asf"},               {"aac", "aac"},
        {"mkv", "matroska,webm"}, {"webm", "matroska,webm"}, {"matroska,webm", "matroska,webm"},
        {kMp4Container, kMp4Container},
    };
    for (const auto& a : kAliases)
        if (name == a.User) return std::string(a.Format);
    return std::nullopt;
}

// The shortest Max_Name_Length taken: an 8.3 name's twelve characters.
constexpr int kMinNameLength = 12;

// The constant bitrates of MPEG-1 Layer III: 192 passes, 200 does not.
bool IsMp3BitRate(int kbps) {
    static constexpr int kRates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    return std::find(std::begin(kRates), std::end(kRates), kbps) != std::end(kRates);
}

// Reads one profile file's lines into a profile, stopping at the first
// fault with its line.
class TProfileReader {
public:
    // Both arguments are kept by reference and must outlive the reader. Section and line state
    // carries over from line to line, so use a new reader for each file.
    TProfileReader(const std::string& shownName, TProfile& profile) : Shown(shownName), Profile(profile) {}

    // `error` is written only on failure. The profile may be partly filled by then, which is why
    // ParseProfile reads into a local one.
    bool Read(std::string_view text, std::string& error) {
        // A UTF-8 byte order mark would otherwise become part of the first line and hide its '['
        // or ';'.
        if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        int lineNo = 0;
        for (size_t pos = 0; pos < text.size();) {
            // The last line may lack its newline: find then gives npos, and min turns that into
            // the end of the text. For "a\nb" the lines start at 0 and 2, and pos 4 ends the loop.
            const size_t end = std::min(text.find('\n', pos), text.size());
            // Blank and comment lines are counted as well, so the number in an error is the one an
            // editor shows.
            if (!ReadLine(StripComment(text.substr(pos, end - pos)), ++lineNo)) {
                error = Error;
                return false;
            }
            pos = end + 1;
        }
        if (!Finish()) {
            error = Error;
            return false;
        }
        return true;
    }

private:
    static std::string_view StripComment(std::string_view line) {
        line = Trim(line);
        if (!line.empty() && (line.front() == ';' || line.front() == '#')) return {};
        // Starts at 1 because the line's first character was tested above and has none before it.
        // "Format = mp3 ; note" is cut to "Format = mp3", while "mp3;note" stays whole.
        for (size_t i = 1; i < line.size(); ++i)
            if ((line[i] == ';' || line[i] == '#') && (line[i - 1] == ' ' || line[i - 1] == '\t'))
                return Trim(line.substr(0, i));
        return line;
    }

    // Returns false so that a caller can record the error and give up in one statement.
    bool Fail(const char* pattern, std::initializer_list<std::string_view> args) {
        Error = platform::FormatText(pattern, args);
        return false;
    }
    bool BadValue(int lineNo, std::string_view key, std::string_view value, const char* want) {
        return Fail(txt::ProfileBadValue, {Shown, std::to_string(lineNo), key, value, want});
    }

    bool ReadLine(std::string_view line, int lineNo) {
        if (line.empty()) return true;
        if (line.front() == '[') {
            if (line.back() != ']') return Fail(txt::ProfileNotAKeyLine, {Shown, std::to_string(lineNo)});
            return OpenSection(Trim(line.substr(1, line.size() - 2)), lineNo);
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0)
            return Fail(txt::ProfileNotAKeyLine, {Shown, std::to_string(lineNo)});
        const std::string_view key = Trim(line.substr(0, eq));
        const std::string_view value = Trim(line.substr(eq + 1));
        if (Section.empty()) return Fail(txt::ProfileKeyOutsideSection, {Shown, std::to_string(lineNo), key});
        const std::string lowerKey = Lower(key);
        if (!IsKnown(lowerKey)) return Fail(txt::ProfileUnknownKey, {Shown, std::to_string(lineNo), key, SectionShown});
        if (value.empty()) return true;  // as if left out
        if (Section == "fill") {
            if (!FillChoiceNamed(Lower(value), Profile.Choice))
                return BadValue(lineNo, key, value, txt::ProfileWantChoice);
            return true;
        }
        return CodecRule ? PlaysKey(lowerKey, key, value, lineNo)
               : Section == "convert"  ? ConvertKey(lowerKey, key, value, lineNo)
               : Section == "loudness" ? LoudnessKey(lowerKey, key, value, lineNo)
                                       : LayoutKey(lowerKey, key, value, lineNo);
    }

    bool IsKnown(std::string_view key) const {
        static constexpr std::string_view kPlays[] = {"container",   "max_sample_rate", "max_channels",
                                                      "max_bitrate", "vbr",             "aac_lc_only"};
        static constexpr std::string_view kConvert[] = {"format", "bitrate", "max_sample_rate", "tags", "cover_size",
                                                        "tag_text"};
        static constexpr std::string_view kLayout[] = {"songs_per_folder", "folders_per_level", "depth",
                                                       "folder_scheme", "play_order", "playlist_separator",
                                                       "max_files", "max_folders", "max_name_length",
                                                       "counts_other_files", "file_system",
                                                       "playlist", "playlist_per_album", "max_playlist_entries"};
        static constexpr std::string_view kLoudness[] = {"level", "target_lufs", "true_peak_dbtp"};
        static constexpr std::string_view kFill[] = {"choose"};
        const auto in = [&](const auto& keys) { return std::find(std::begin(keys), std::end(keys), key) != std::end(keys); };
        return CodecRule                ? in(kPlays)
               : Section == "convert"  ? in(kConvert)
               : Section == "loudness" ? in(kLoudness)
               : Section == "fill"     ? in(kFill)
                                       : in(kLayout);
    }

    bool OpenSection(std::string_view name, int lineNo) {
        const std::string lower = Lower(name);
        SectionShown = std::string(name);
        CodecRule = nullptr;
        if (lower == "convert" || lower == "layout" || lower == "loudness" || lower == "fill") {
            Section = lower;
            return true;
        }
        if (lower.rfind("plays", 0) == 0 && lower.size() > 5 && (lower[5] == ' ' || lower[5] == '\t')) {
            const std::string codecName(Trim(std::string_view(lower).substr(5)));
            if (const auto codec = CodecNamed(codecName)) {
                Section = "plays";
                auto it = std::find_if(Profile.Plays.begin(), Profile.Plays.end(),
                                       [&](const TCodecRule& r) { return r.Codec == *codec; });
                if (it == Profile.Plays.end()) {
                    Profile.Plays.push_back(Rule(*codec, ""));
                    it = Profile.Plays.end() - 1;
                }
                CodecRule = &*it;
                return true;
            }
        }
        return Fail(txt::ProfileUnknownSection, {Shown, std::to_string(lineNo), name});
    }

    // Takes plain digits only, so a sign, a decimal point or a unit is refused. `want` replaces
    // the general hint about what was expected.
    bool Number(int lineNo, std::string_view key, std::string_view value, int& out, const char* want = nullptr) {
        // Nine digits give at most 999999999, which fits an int, so stoi cannot overflow.
        if (value.empty() || value.size() > 9 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return BadValue(lineNo, key, value, want != nullptr ? want : txt::ProfileWantNumber);
        out = std::stoi(std::string(value));
        return true;
    }

    bool YesNo(int lineNo, std::string_view key, std::string_view value, bool& out) {
        const std::string v = Lower(value);
        if (v == "yes" || v == "1" || v == "true" || v == "on")
            out = true;
        else if (v == "no" || v == "0" || v == "false" || v == "off")
            out = false;
        else
            return BadValue(lineNo, key, value, txt::ProfileWantYesNo);
        return true;
    }

    // `k` is the lower-case key to compare with, `key` the spelling from the file for error
    // messages. The same holds for ConvertKey and LayoutKey. A key given twice keeps its last
    // value.
    bool PlaysKey(const std::string& k, std::string_view key, std::string_view value, int lineNo) {
        TCodecRule& rule = *CodecRule;
        if (k == "container") {
            const auto container = ContainerNamed(Lower(value));
            if (!container) return BadValue(lineNo, key, value, txt::ProfileWantContainer);
            rule.Container = *container;
            return true;
        }
        if (k == "max_sample_rate") return Number(lineNo, key, value, rule.MaxSampleRate);
        if (k == "max_channels") return Number(lineNo, key, value, rule.MaxChannels);
        if (k == "max_bitrate") return Number(lineNo, key, value, rule.MaxBitRateKbps);
        if (k == "vbr") return YesNo(lineNo, key, value, rule.AllowVbr);
        if (k == "aac_lc_only") {
            // The setting means nothing for other codecs and is refused there, even with the value
            // "no".
            if (rule.Codec != TAudioCodec::Aac) return BadValue(lineNo, key, value, txt::ProfileWantAacOnly);
            return YesNo(lineNo, key, value, rule.AacLcOnly);
        }
        return false;  // IsKnown let no other key through
    }

    bool ConvertKey(const std::string& k, std::string_view key, std::string_view value, int lineNo) {
        TConversion& to = Profile.ConvertTo;
        if (k == "format") {
            const std::string v = Lower(value);
            if (v == "mp3")
                to.Format = TOutputFormat::Mp3;
            else if (v == "aac")
                to.Format = TOutputFormat::Aac;
            else
                return BadValue(lineNo, key, value, txt::ProfileWantFormat);
            return true;
        }
        if (k == "bitrate") {
            BitRateLine = lineNo;
            BitRateText = std::string(value);
            BitRateKey = std::string(key);
            return Number(lineNo, key, value, to.BitRateKbps);
        }
        if (k == "max_sample_rate") {
            int rate = 0;
            if (!Number(lineNo, key, value, rate, txt::ProfileWantSampleRate)) return false;
            if (rate != 32000 && rate != 44100 && rate != 48000)
                return BadValue(lineNo, key, value, txt::ProfileWantSampleRate);
            to.MaxSampleRate = rate;
            return true;
        }
        if (k == "tags") {
            const std::string v = Lower(value);
            if (v == "id3v2.3")
                to.Tags = TTagFormat::Id3v23WithV1;
            else if (v == "mp4")
                to.Tags = TTagFormat::Mp4;
            else
                return BadValue(lineNo, key, value, txt::ProfileWantTags);
            TagsLine = lineNo;
            Profile.ReadsTagsStrictly = true;
            TagsText = std::string(value);
            TagsKey = std::string(key);
            return true;
        }
        if (k == "tag_text") {
            const std::string v = Lower(value);
            if (v != "latin1" && v != "unicode") return BadValue(lineNo, key, value, txt::ProfileWantTagText);
            to.UnicodeText = v == "unicode";
            Profile.ReadsTagsStrictly = true;
            return true;
        }
        if (k == "cover_size") {
            if (!Number(lineNo, key, value, to.CoverMaxPx, txt::ProfileWantCoverSize)) return false;
            if (to.CoverMaxPx > 3000) return BadValue(lineNo, key, value, txt::ProfileWantCoverSize);
            return true;
        }
        return false;  // IsKnown let no other key through
    }

    bool LayoutKey(const std::string& k, std::string_view key, std::string_view value, int lineNo) {
        TLayout& layout = Profile.Layout;
        if (k == "songs_per_folder") return Number(lineNo, key, value, layout.SongsPerFolder);
        if (k == "folders_per_level") return Number(lineNo, key, value, layout.FoldersPerLevel);
        if (k == "depth") return Number(lineNo, key, value, layout.MaxDepth);
        if (k == "folder_scheme") {
            const std::string v = Lower(value);
            if (v == "flat")
                layout.Folders = TFolderScheme::Flat;
            else if (v == "numbered")
                layout.Folders = TFolderScheme::Numbered;
            else if (v == "artist-album")
                layout.Folders = TFolderScheme::ArtistAlbum;
            else
                return BadValue(lineNo, key, value, txt::ProfileWantFolderScheme);
            return true;
        }
        if (k == "play_order") {
            if (!PlayOrderNamed(Lower(value), layout.Order))
                return BadValue(lineNo, key, value, txt::ProfileWantPlayOrder);
            return true;
        }
        if (k == "max_files") return Number(lineNo, key, value, layout.MaxFiles);
        if (k == "max_folders") return Number(lineNo, key, value, layout.MaxFolders);
        if (k == "max_name_length") {
            if (!Number(lineNo, key, value, layout.MaxNameLength, txt::ProfileWantNameLength)) return false;
            // Room for a stem, a number and ".mp3" at the least.
            if (layout.MaxNameLength != 0 && layout.MaxNameLength < kMinNameLength)
                return BadValue(lineNo, key, value, txt::ProfileWantNameLength);
            return true;
        }
        if (k == "counts_other_files") return YesNo(lineNo, key, value, layout.CountsOtherFiles);
        if (k == "file_system") {
            const std::string v = Lower(value);
            if (v == "any")
                layout.FileSystem = TUnitFileSystem::Any;
            else if (v == "fat32")
                layout.FileSystem = TUnitFileSystem::Fat32;
            else if (v == "exfat")
                layout.FileSystem = TUnitFileSystem::Exfat;
            else
                return BadValue(lineNo, key, value, txt::ProfileWantFileSystem);
            return true;
        }
        if (k == "playlist") {
            const std::string v = Lower(value);
            if (v == "m3u")
                layout.Playlist = TPlaylistKind::M3u;
            else if (v == "m3u8")
                layout.Playlist = TPlaylistKind::M3u8;
            else if (v == "none")
                layout.Playlist = TPlaylistKind::None;
            else
                return BadValue(lineNo, key, value, txt::ProfileWantPlaylist);
            return true;
        }
        if (k == "playlist_per_album") return YesNo(lineNo, key, value, layout.PlaylistPerAlbum);
        if (k == "max_playlist_entries") return Number(lineNo, key, value, layout.MaxPlaylistEntries);
        if (k == "playlist_separator") {
            const std::string v = Lower(value);
            if (v != "slash" && v != "backslash") return BadValue(lineNo, key, value, txt::ProfileWantSeparator);
            layout.BackslashPaths = v == "backslash";
            return true;
        }
        return false;  // IsKnown let no other key through
    }

    // A decimal such as -16 or -14.5, within [low, high].
    bool Decibels(int lineNo, std::string_view key, std::string_view value, double low, double high, const char* want,
                  double& out) {
        const std::string text(value);
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(text.c_str(), &end);
        const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
        });
        if (!plain || text.size() > 12 || end != text.c_str() + text.size() || errno != 0 || !(v >= low && v <= high))
            return BadValue(lineNo, key, value, want);
        out = v;
        return true;
    }

    bool LoudnessKey(const std::string& k, std::string_view key, std::string_view value, int lineNo) {
        TLevelling& l = Profile.Loudness;
        if (k == "level") {
            if (!LevelNamed(Lower(value), l.Level)) return BadValue(lineNo, key, value, txt::ProfileWantLevel);
            return true;
        }
        if (k == "target_lufs") return Decibels(lineNo, key, value, -40, -5, txt::ProfileWantTargetLufs, l.TargetLufs);
        if (k == "true_peak_dbtp") return Decibels(lineNo, key, value, -9, 0, txt::ProfileWantTruePeak, l.TruePeakDbtp);
        return false;  // IsKnown let no other key through
    }

    // What depends on more than one key is checked once all are read; the
    // error names the later-read key's line.
    bool Finish() {
        TConversion& to = Profile.ConvertTo;
        const bool aac = to.Format == TOutputFormat::Aac;
        if (BitRateLine == 0) {
            // No bitrate was given, or only an empty one, so the format decides. An explicit 0 has
            // a line number, goes to the branch below and is refused.
            to.BitRateKbps = aac ? 256 : 192;
        } else if (aac ? (to.BitRateKbps < 32 || to.BitRateKbps > 512) : !IsMp3BitRate(to.BitRateKbps)) {
            return BadValue(BitRateLine, BitRateKey, BitRateText,
                            aac ? txt::ProfileWantAacBitRate : txt::ProfileWantMp3BitRate);
        }
        // Each format goes with exactly one kind of tags, so the Tags key can confirm the choice
        // but not change it. Format = aac with Tags = id3v2.3 is an error at the Tags line.
        const TTagFormat fitting = aac ? TTagFormat::Mp4 : TTagFormat::Id3v23WithV1;
        if (TagsLine == 0)
            to.Tags = fitting;
        else if (to.Tags != fitting)
            return BadValue(TagsLine, TagsKey, TagsText, aac ? txt::ProfileWantMp4Tags : txt::ProfileWantMp3Tags);
        return true;
    }

    const std::string& Shown;
    TProfile& Profile;
    std::string Error;
    std::string Section;       // "plays", "convert", "layout", "loudness", "fill"; empty before the first
    std::string SectionShown;  // as the file writes it
    TCodecRule* CodecRule = nullptr;
    // Lines are counted from 1, so 0 means the key was not given.
    int BitRateLine = 0, TagsLine = 0;
    std::string BitRateText, BitRateKey, TagsText, TagsKey;
};

bool IsBuiltIn(const std::string& name, TProfile& out) {
    if (name == "copy")
        out = CopyProfile();
    else if (name == "car")
        out = CarProfile();
    else if (name == "car-basic")
        out = CarBasicProfile();
    else if (name == "phone")
        out = PhoneProfile();
    else
        return false;
    return true;
}

}  // namespace

// The copy profile is nothing but the defaults of TProfile, so changing those defaults changes
// this profile, and also what car and phone leave unset.
TProfile CopyProfile() { return TProfile{}; }

TProfile CarProfile() {
    TProfile p;
    p.Name = "car";
    p.Converts = true;
    TCodecRule mp3 = Rule(TAudioCodec::Mp3, "mp3");
    mp3.MaxSampleRate = 48000;
    mp3.MaxChannels = 2;
    mp3.MaxBitRateKbps = 320;
    p.Plays = {mp3};
    p.ConvertTo = {TOutputFormat::Mp3, 192, 48000, TTagFormat::Id3v23WithV1, 300, 0};
    p.Layout.Folders = TFolderScheme::Numbered;
    p.Layout.SongsPerFolder = 255;
    p.Layout.MaxDepth = 8;
    p.Layout.Order = TPlayOrder::Source;
    // Car stereos ignore ReplayGain: the stick itself plays evenly.
    p.Loudness.Level = TLoudnessLevel::Auto;
    return p;
}

TProfile CarBasicProfile() {
    TProfile p = CarProfile();
    p.Name = "car-basic";
    p.ConvertTo.CoverMaxPx = 0;
    p.Layout.SongsPerFolder = 255;
    p.Layout.MaxDepth = 8;
    p.Layout.MaxFiles = 255;
    p.Layout.MaxFolders = 100;
    p.Layout.MaxNameLength = 31;
    p.Layout.FileSystem = TUnitFileSystem::Fat32;
    p.ReadsTagsStrictly = true;
    return p;
}

TProfile PhoneProfile() {
    TProfile p;
    p.Name = "phone";
    p.Converts = true;
    TCodecRule flac = Rule(TAudioCodec::Flac, "flac");
    flac.MaxSampleRate = 48000;
    p.Plays = {Rule(TAudioCodec::Mp3, "mp3"), Rule(TAudioCodec::Aac, kMp4Container), flac,
               Rule(TAudioCodec::Opus, "ogg"), Rule(TAudioCodec::Vorbis, "ogg")};
    p.ConvertTo = {TOutputFormat::Aac, 256, 48000, TTagFormat::Mp4, 300, 0};
    p.Layout.Order = TPlayOrder::Source;
    return p;
}

std::vector<std::string> ProfileChoices() {
    std::vector<std::string> names = {"copy", "car", "car-basic", "phone"};
    const std::string folder = UserProfileFolder();
    platform::TFolderListing listing;
    const platform::TFd fd = folder.empty() ? platform::TFd() : platform::OpenFolder(folder);
    if (fd.get() < 0 || platform::ListFolder(fd.get(), listing) != 0) return names;
    std::vector<std::string> own;
    for (const auto& e : listing.Entries) {
        const std::string name = listing.Name(e);
        if (name.size() <= 4 || name.front() == '.' || Lower(name.substr(name.size() - 4)) != ".ini") continue;
        TProfile builtIn;
        const std::string stem = name.substr(0, name.size() - 4);
        if (!IsBuiltIn(stem, builtIn)) own.push_back(stem);
    }
    std::sort(own.begin(), own.end());
    names.insert(names.end(), own.begin(), own.end());
    return names;
}

std::string UserProfileFolder() {
    const std::string home = platform::UserConfigHome();
    return home.empty() ? std::string() : home + "/trackferry/profiles";
}

namespace {
constexpr std::int64_t kMaxProfileBytes = 1 << 20;  // a profile is a few lines
}  // namespace

namespace {
constexpr std::pair<std::string_view, TLoudnessLevel> kLevelNames[] = {
    {"off", TLoudnessLevel::Off}, {"track", TLoudnessLevel::Track}, {"album", TLoudnessLevel::Album}, {"auto", TLoudnessLevel::Auto}};
}  // namespace

std::string GainText(double gainDb) {
    const double tenths = std::round(std::fabs(gainDb) * 10);
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.1f dB", tenths / 10);
    return (tenths == 0 ? std::string() : gainDb < 0 ? std::string("\u2212") : std::string("+")) + digits;
}

bool LevelNamed(std::string_view name, TLoudnessLevel& out) {
    for (const auto& [known, level] : kLevelNames)
        if (name == known) {
            out = level;
            return true;
        }
    return false;
}

std::string_view LevelName(TLoudnessLevel level) {
    for (const auto& [name, known] : kLevelNames)
        if (level == known) return name;
    return {};
}

bool LevelsByAlbum(const TLevelling& levelling, TPlayOrder order) {
    if (levelling.Level == TLoudnessLevel::Auto) return order == TPlayOrder::Source || order == TPlayOrder::AlbumTrack;
    return levelling.Level == TLoudnessLevel::Album;
}

bool ParseProfile(std::string_view text, const std::string& shownName, TProfile& out, std::string& error) {
    TProfile profile;
    profile.Name = shownName;
    profile.Converts = true;
    // A profile that converts plays albums in order unless it says otherwise.
    profile.Layout.Order = TPlayOrder::Source;
    TProfileReader reader(shownName, profile);
    if (!reader.Read(text, error)) return false;
    out = std::move(profile);
    return true;
}

bool LoadProfile(const std::string& nameOrFile, TProfile& out, std::string& error) {
    return LoadProfile(nameOrFile, UserProfileFolder(), out, error);
}

bool LoadProfile(const std::string& nameOrFile, const std::string& profileFolder, TProfile& out,
                 std::string& error) {
    if (IsBuiltIn(nameOrFile, out)) return true;
    const bool isFile = nameOrFile.find(platform::kSeparator) != std::string::npos ||
                        (nameOrFile.size() > 4 && Lower(nameOrFile.substr(nameOrFile.size() - 4)) == ".ini");
    std::string path;
    if (isFile)
        path = platform::HasDrive(nameOrFile) ? nameOrFile : platform::ResolveAgainst(platform::CurrentDir(), nameOrFile);
    else if (!nameOrFile.empty() && !profileFolder.empty())
        path = profileFolder + "/" + nameOrFile + ".ini";
    if (path.empty() || !platform::Exists(path)) {
        error = platform::FormatText(txt::ProfileNotFound,
                                     {nameOrFile, profileFolder.empty() ? "~/.config/trackferry/profiles" : profileFolder});
        return false;
    }
    std::string text;
    if (const int err = platform::ReadWhole(path, text, kMaxProfileBytes)) {
        error = platform::FormatText(txt::ProfileUnreadable, {path, platform::ReadFailureText(err, kMaxProfileBytes)});
        return false;
    }
    if (!ParseProfile(text, path, out, error)) return false;
    // A file given by its path keeps that path as its name, so a later run
    // (the target's record) finds it again.
    out.Name = isFile ? path : nameOrFile;
    return true;
}

namespace {
bool EndsInIni(std::string_view name) { return name.size() >= 4 && Lower(std::string(name.substr(name.size() - 4))) == ".ini"; }
}  // namespace

bool IsProfileName(std::string_view name) {
    if (name.empty() || name.front() == '.' || EndsInIni(name)) return false;
    for (const char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

std::string RecordedProfileName(const std::string& name) {
    const bool isFile = name.find(platform::kSeparator) != std::string::npos || EndsInIni(name);
    if (!isFile) return name;
    std::string file = platform::FileNamePart(name);
    if (EndsInIni(file)) file.resize(file.size() - 4);
    return file;
}

// One rule that the file meets in full is enough; a rule that fails in any point is passed over
// for the next.
bool Plays(const TProfile& profile, const TAudioInfo& info) {
    // A profile that does not convert accepts everything, files that could not be read included,
    // so this has to come before the Readable test.
    if (!profile.Converts) return true;
    if (!info.Readable) return false;
    // Averages read from headers run a little over the nominal rate.
    const auto overRate = [](std::int64_t bitRate, int maxKbps) {
        // The factor is 1020 and not 1000, a margin of two percent: a limit of 320 lets through up
        // to 326400 bits per second.
        return maxKbps > 0 && bitRate > static_cast<std::int64_t>(maxKbps) * 1020;
    };
    for (const TCodecRule& rule : profile.Plays) {
        if (rule.Codec != info.Codec) continue;
        // An empty container in the rule accepts the codec in every container, as a limit of 0
        // below accepts every value.
        if (!rule.Container.empty() && rule.Container != info.Container) continue;
        if (rule.MaxSampleRate > 0 && info.SampleRate > rule.MaxSampleRate) continue;
        if (rule.MaxChannels > 0 && info.Channels > rule.MaxChannels) continue;
        if (overRate(info.BitRate, rule.MaxBitRateKbps)) continue;
        if (!rule.AllowVbr && info.Vbr) continue;
        // Anything other than Lc is turned away, so an AAC file whose profile is given as Other is
        // converted too.
        if (rule.AacLcOnly && info.Codec == TAudioCodec::Aac && info.AacProfile != TAacProfile::Lc) continue;
        return true;
    }
    return false;
}

bool MadeByConversion(const TProfile& profile, const TAudioInfo& info) {
    if (!profile.Converts || !info.Readable || info.Vbr) return false;
    const TConversion& to = profile.ConvertTo;
    const bool mp3 = to.Format == TOutputFormat::Mp3;
    if (info.Codec != (mp3 ? TAudioCodec::Mp3 : TAudioCodec::Aac)) return false;
    if (mp3 ? info.Container != "mp3" : info.Container.find("m4a") == std::string::npos) return false;
    if (!mp3 && info.AacProfile != TAacProfile::Lc) return false;
    if (info.Channels < 1 || info.Channels > 2) return false;
    if (info.SampleRate <= 0 || ConvertedSampleRate(to, info.SampleRate) != info.SampleRate) return false;
    // Averages read from headers run a little over the nominal rate.
    return info.BitRate <= static_cast<std::int64_t>(to.BitRateKbps) * 1020;
}

// Keeps to the source's family of rates: multiples of 11025 go to 44100 and the rest to 48000, so
// 88200 gives 44100 and 96000 gives 48000. An unknown rate, 0 or less, counts as 44100.
int ConvertedSampleRate(const TConversion& conversion, int sourceRate) {
    const int family = sourceRate > 0 && sourceRate % 11025 != 0 ? 48000 : 44100;
    const int limit = conversion.MaxSampleRate > 0 ? conversion.MaxSampleRate : 48000;
    if (family <= limit) return family;
    // The family is over the limit, so the next lower rate is taken: 48000 under a limit of 44100
    // gives 44100, and under 32000 either family gives 32000.
    if (limit >= 44100) return 44100;
    return 32000;
}

// Only mono stays as it is; a 5.1 source and an unknown count of 0 both give stereo.
int ConvertedChannels(int sourceChannels) { return sourceChannels == 1 ? 1 : 2; }

// The short form, such as "MP3 192k"; ConversionName gives the longer "MP3 192 kbps".
std::string ConversionLabel(const TConversion& conversion) {
    return std::string(conversion.Format == TOutputFormat::Mp3 ? "MP3 " : "AAC ") +
           std::to_string(conversion.BitRateKbps) + "k";
}

std::string ConversionName(const TConversion& conversion) {
    return std::string(conversion.Format == TOutputFormat::Mp3 ? "MP3 " : "AAC ") +
           std::to_string(conversion.BitRateKbps) + " kbps";
}

// With the leading dot, ready to append to a file name without one. The result is a string
// literal, so the caller neither frees it nor needs to copy it.
const char* ConvertedExtension(const TConversion& conversion) {
    return conversion.Format == TOutputFormat::Mp3 ? ".mp3" : ".m4a";
}

namespace {
constexpr std::pair<std::string_view, TFillChoice> kFillChoiceNames[] = {
    {"random", TFillChoice::Random}, {"favourites", TFillChoice::Favourites}, {"albums", TFillChoice::Albums}};
}  // namespace

bool FillChoiceNamed(std::string_view name, TFillChoice& out) {
    for (const auto& [known, choice] : kFillChoiceNames)
        if (name == known) {
            out = choice;
            return true;
        }
    return false;
}

std::string_view FillChoiceName(TFillChoice choice) {
    for (const auto& [known, c] : kFillChoiceNames)
        if (c == choice) return known;
    return "random";
}
