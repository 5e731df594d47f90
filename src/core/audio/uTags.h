#pragma once
// The tags a converted file carries over from its source: read with TagLib
// from whatever the source holds (ID3v2, Vorbis comments, MP4 atoms, APE,
// RIFF INFO…) and written into the converted file as its format wants it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/audio/uProfile.h"

struct TTags {
    std::string Title;
    std::vector<std::string> Artists;
    std::string Album;
    std::string AlbumArtist;
    int Track = 0;  // 0: none
    int TrackTotal = 0;
    int Disc = 0;
    int DiscTotal = 0;
    std::string Date;  // as written: "2019", "2019-04-02"
    std::vector<std::string> Genres;  // every value, in the source's order
    bool Compilation = false;         // part of a compilation (TCMP, cpil, COMPILATION=1)
    // ReplayGain as written ("-6.52 dB", "0.988235"); empty: none.
    std::string TrackGain;
    std::string TrackPeak;
    std::string AlbumGain;
    std::string AlbumPeak;

    bool operator==(const TTags&) const = default;
};

// TagLib fills some tables of its own the first time they are used, without
// a lock: two threads doing so at once lose or tear entries. This fills
// them, once; every function here (and whatever else of ours calls TagLib
// from a thread) calls it first.
void PrepareTagLib();

// The tags of the file `path` (UTF-8 texts, bytes that are not UTF-8
// replaced by U+FFFD); empty fields when it has none or TagLib cannot read
// it. Opus's R128 gains count as ReplayGain when the file has no ReplayGain
// of its own. The file is opened without waiting and read only when it is a
// regular file.
TTags ReadTags(const std::string& path);
// False for a file named as MPEG audio (.mp3, .mp2) that starts with neither
// an ID3v2 tag nor a frame: TagLib would look for a frame through all of
// it, and a large file of something else would hold the fill for minutes.
// True for any other regular file.
bool TagsWorthReading(const std::string& path);
// What a layout reads of the tags of the file `path` (ReadTags), none for
// a file TagsWorthReading passes over: the artist is the album artist, else
// the first artist.
TSongTags SongTagsOf(const std::string& path);
// The same from a file already open (`fd` stays the caller's); `name` tells
// its kind by its extension. `raw`: the container's tags as the demuxer
// keeps them (uAvIo's RawTagsOf) when the caller has them at hand; null:
// read when a text is missing.
TTags ReadTagsFd(int fd, const std::string& name,
                 const std::map<std::string, std::vector<std::string>>* raw = nullptr);

// An MP3's tags as they stand in the file: the ID3v2.3 tag with its padding
// that goes before the frames (ReplayGain as TXXX frames, `cover` a JPEG's
// bytes, empty: none), and the ID3v1 tag that goes after them. Either is
// empty when it would hold nothing.
// `unicodeText`: every text frame and the picture's description in UTF-16;
// otherwise ISO-8859-1 wherever the text fits in it, UTF-16 where not. The
// ID3v1 tag holds ASCII: each text transliterated (AsciiText).
std::string Mp3TagHead(const TTags& tags, const std::string& cover, bool unicodeText = false);
std::string Mp3TagTail(const TTags& tags);
// `text` (UTF-8) in ASCII as a unit that reads ID3v1 shows it: letters
// without their accents ("é" → "e", "ß" → "ss", "Œ" → "OE"), typographic
// quotes and dashes as plain ones, and '?' for what has no such letter.
std::string AsciiText(const std::string& text);

// Writes `tags` and `cover` as MP4 atoms into the finished .m4a open as
// `fd` (read and write; it stays the caller's), ReplayGain as
// ----:com.apple.iTunes:replaygain_* items. The file is changed in place,
// never read whole. False when TagLib cannot take the file.
bool WriteMp4Tags(int fd, const TTags& tags, const std::string& cover);

// An MP3 made `appliedDb` louder (or quieter) without decoding it keeps
// ReplayGain tags that say what is left to do: its ID3v2 tag's
// REPLAYGAIN_*_GAIN frames less the gain, its peaks scaled by it, changed in
// place in the file open as `fd` (read and write; it stays the caller's),
// so a player that reads them does not apply the gain a second time. A file
// without such frames, or that TagLib cannot read, is left as it is. False
// when the changed tag could not be written.
bool ShiftMp3ReplayGain(int fd, double appliedDb);

// What an MP3's ID3v2 tag is, read from its head alone: its major version
// (0: none), and whether a text frame is written in other than ISO-8859-1.
// The file is opened without waiting and read only when it is a regular file.
struct TId3v2Look {
    int Major = 0;
    bool NonLatin1Text = false;
};
TId3v2Look LookAtId3v2(int folder, const std::string& name);
