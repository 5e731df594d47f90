#include "core/audio/uTags.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/rifffile.h>
#include <taglib/infotag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <mutex>

#include "core/audio/uAvIo.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Paths.h"
#include "core/platform/Text.h"

namespace {

using TagLib::String;
using TagLib::StringList;

std::string Utf8(const String& text) { return text.to8Bit(true); }
String FromUtf8(const std::string& text) { return String(text, String::UTF8); }

std::string First(const TagLib::PropertyMap& props, const char* key) {
    const auto it = props.find(key);
    return it == props.end() || it->second.isEmpty() ? std::string() : Utf8(it->second.front());
}

int Number(const std::string& text) {
    int value = 0;
    const char* begin = text.data();
    while (begin != text.data() + text.size() && *begin == ' ') ++begin;
    std::from_chars(begin, text.data() + text.size(), value);
    return value > 0 ? value : 0;
}

// "3/12", or "3" with the total apart.
void NumberOf(const TagLib::PropertyMap& props, const char* key, std::initializer_list<const char*> totalKeys,
              int& number, int& total, std::string text = {}) {
    if (text.empty()) text = First(props, key);
    number = Number(text);
    const auto slash = text.find('/');
    total = slash == std::string::npos ? 0 : Number(text.substr(slash + 1));
    for (const char* totalKey : totalKeys)
        if (total == 0) total = Number(First(props, totalKey));
}

// Opus keeps its gains as R128 (Q7.8 dB against -23 LUFS); ReplayGain's
// reference is 5 dB louder.
std::string FromR128(const std::string& text) {
    if (text.empty()) return {};
    int q78 = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), q78);
    if (ec != std::errc() || end == text.data()) return {};
    char out[32];
    std::snprintf(out, sizeof out, "%.2f dB", q78 / 256.0 + 5.0);
    return out;
}

// MP4 keeps ReplayGain in freeform items TagLib's property map does not name.
void Mp4ReplayGain(TagLib::MP4::File& file, TTags& tags) {
    const TagLib::MP4::Tag* tag = file.tag();
    if (tag == nullptr) return;
    const String prefix = "----:com.apple.iTunes:";
    for (const auto& [name, item] : tag->itemMap()) {
        if (!name.startsWith(prefix) || item.toStringList().isEmpty()) continue;
        const std::string key = Utf8(name.substr(prefix.size()).upper());
        const std::string value = Utf8(item.toStringList().front());
        if (key == "REPLAYGAIN_TRACK_GAIN" && tags.TrackGain.empty()) tags.TrackGain = value;
        if (key == "REPLAYGAIN_TRACK_PEAK" && tags.TrackPeak.empty()) tags.TrackPeak = value;
        if (key == "REPLAYGAIN_ALBUM_GAIN" && tags.AlbumGain.empty()) tags.AlbumGain = value;
        if (key == "REPLAYGAIN_ALBUM_PEAK" && tags.AlbumPeak.empty()) tags.AlbumPeak = value;
    }
}

std::string Joined(const std::vector<std::string>& values, const char* separator) {
    std::string out;
    for (const auto& v : values) out += (out.empty() ? "" : separator) + v;
    return out;
}

std::string Pair(int number, int total) {
    if (number <= 0) return {};
    return total > 0 ? std::to_string(number) + "/" + std::to_string(total) : std::to_string(number);
}

// ID3v2.3 knows one text per frame; "/" is its own separator of artists.
constexpr const char* kId3v23ArtistSeparator = "/";

// The text encoding frames are made with: Latin-1 unless a text needs more
// (TagLib picks UTF-16 then, as v2.3 wants), or UTF-16 throughout.
String::Type TextEncoding(bool unicode) { return unicode ? String::UTF16 : String::Latin1; }

void AddText(TagLib::ID3v2::Tag& tag, const char* id, const std::string& value, bool unicode = false) {
    if (value.empty()) return;
    auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(TagLib::ByteVector(id), TextEncoding(unicode));
    frame->setText(FromUtf8(value));
    tag.addFrame(frame.release());
}

void AddUserText(TagLib::ID3v2::Tag& tag, const char* description, const std::string& value, bool unicode) {
    if (value.empty()) return;
    tag.addFrame(new TagLib::ID3v2::UserTextIdentificationFrame(description, StringList(FromUtf8(value)),
                                                                TextEncoding(unicode)));
}

// A text that ends up in a tag: bytes that are not UTF-8 would make TagLib
// drop it whole.
std::string Repaired(const std::string& text) { return platform::RepairedUtf8(text); }

bool IsTrue(const std::string& text) {
    const int n = Number(text);
    return n > 0 || text == "true" || text == "TRUE" || text == "yes";
}

void FillId3v2(TagLib::ID3v2::Tag& tag, const TTags& tags, const std::string& cover, bool unicode) {
    AddText(tag, "TIT2", tags.Title, unicode);
    AddText(tag, "TPE1", Joined(tags.Artists, kId3v23ArtistSeparator), unicode);
    AddText(tag, "TALB", tags.Album, unicode);
    AddText(tag, "TPE2", tags.AlbumArtist, unicode);
    AddText(tag, "TRCK", Pair(tags.Track, tags.TrackTotal), unicode);
    AddText(tag, "TPOS", Pair(tags.Disc, tags.DiscTotal), unicode);
    AddText(tag, "TDRC", tags.Date, unicode);  // written as TYER (and TDAT) in v2.3
    // v2.3 keeps one text per frame: the genres share it as the artists do.
    AddText(tag, "TCON", Joined(tags.Genres, kId3v23ArtistSeparator), unicode);
    if (tags.Compilation) AddText(tag, "TCMP", "1", unicode);
    AddUserText(tag, "REPLAYGAIN_TRACK_GAIN", tags.TrackGain, unicode);
    AddUserText(tag, "REPLAYGAIN_TRACK_PEAK", tags.TrackPeak, unicode);
    AddUserText(tag, "REPLAYGAIN_ALBUM_GAIN", tags.AlbumGain, unicode);
    AddUserText(tag, "REPLAYGAIN_ALBUM_PEAK", tags.AlbumPeak, unicode);
    if (!cover.empty()) {
        auto picture = std::make_unique<TagLib::ID3v2::AttachedPictureFrame>();
        picture->setTextEncoding(TextEncoding(unicode));
        picture->setMimeType("image/jpeg");
        picture->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        picture->setPicture(TagLib::ByteVector(cover.data(), static_cast<unsigned>(cover.size())));
        tag.addFrame(picture.release());
    }
}

void FillId3v1(TagLib::ID3v1::Tag& tag, const TTags& tags) {
    // ID3v1 has no encoding of its own: what is not ASCII reads as garbage.
    tag.setTitle(FromUtf8(AsciiText(tags.Title)));
    tag.setArtist(FromUtf8(AsciiText(Joined(tags.Artists, kId3v23ArtistSeparator))));
    tag.setAlbum(FromUtf8(AsciiText(tags.Album)));
    tag.setYear(static_cast<unsigned>(Number(tags.Date.substr(0, 4))));
    tag.setTrack(static_cast<unsigned>(tags.Track));
    if (!tags.Genres.empty()) tag.setGenre(FromUtf8(AsciiText(tags.Genres.front())));
}

void SetMp4Text(TagLib::MP4::Tag& tag, const char* name, const std::string& value) {
    if (!value.empty()) tag.setItem(name, StringList(FromUtf8(value)));
}

bool WriteMp4(TagLib::IOStream& stream, const TTags& tags, const std::string& cover) {
    TagLib::MP4::File file(&stream, false);
    if (!file.isValid() || file.tag() == nullptr) return false;
    TagLib::MP4::Tag& tag = *file.tag();
    SetMp4Text(tag, "\251nam", tags.Title);
    if (!tags.Artists.empty()) {
        StringList artists;
        for (const auto& a : tags.Artists) artists.append(FromUtf8(a));
        tag.setItem("\251ART", artists);
    }
    SetMp4Text(tag, "\251alb", tags.Album);
    SetMp4Text(tag, "aART", tags.AlbumArtist);
    if (tags.Track > 0) tag.setItem("trkn", TagLib::MP4::Item(tags.Track, tags.TrackTotal));
    if (tags.Disc > 0) tag.setItem("disk", TagLib::MP4::Item(tags.Disc, tags.DiscTotal));
    SetMp4Text(tag, "\251day", tags.Date);
    if (!tags.Genres.empty()) {
        StringList genres;
        for (const auto& g : tags.Genres) genres.append(FromUtf8(g));
        tag.setItem("\251gen", genres);
    }
    if (tags.Compilation) tag.setItem("cpil", TagLib::MP4::Item(true));
    SetMp4Text(tag, "----:com.apple.iTunes:replaygain_track_gain", tags.TrackGain);
    SetMp4Text(tag, "----:com.apple.iTunes:replaygain_track_peak", tags.TrackPeak);
    SetMp4Text(tag, "----:com.apple.iTunes:replaygain_album_gain", tags.AlbumGain);
    SetMp4Text(tag, "----:com.apple.iTunes:replaygain_album_peak", tags.AlbumPeak);
    if (!cover.empty()) {
        TagLib::MP4::CoverArtList covers;
        covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG,
                                            TagLib::ByteVector(cover.data(), static_cast<unsigned>(cover.size()))));
        tag.setItem("covr", covers);
    }
    return file.save();
}

// A file TagLib reads through a descriptor of ours, known by the name whose
// extension tells its kind.
class TNamedFdStream : public TagLib::FileStream {
public:
    TNamedFdStream(int fd, const std::string& name, bool readOnly) : TagLib::FileStream(fd, readOnly), Name(name) {}
    TagLib::FileName name() const override { return Name.c_str(); }

private:
    std::string Name;
};

// TagLib's stream closes what it was given: it gets a copy.
int Duplicate(int fd) { return platform::DuplicateFd(fd).release(); }

void SetText(std::string& field, const std::vector<std::string>& raw) {
    if (field.empty() && !raw.empty()) field = Repaired(raw.front());
}

// TagLib leaves out a text that is not UTF-8 as if it were not there; the
// demuxer keeps its bytes, so the valid part is kept.
void RepairFromRaw(TTags& tags, const TRawTags& raw) {
    const auto values = [&](const char* key) {
        const auto it = raw.find(key);
        return it == raw.end() ? std::vector<std::string>() : it->second;
    };
    SetText(tags.Title, values("title"));
    SetText(tags.Album, values("album"));
    SetText(tags.AlbumArtist, values("album_artist"));
    SetText(tags.Date, values("date"));
    if (tags.Artists.empty())
        for (const auto& a : values("artist")) tags.Artists.push_back(Repaired(a));
    if (tags.Genres.empty())
        for (const auto& g : values("genre")) tags.Genres.push_back(Repaired(g));
}

bool AnyTextMissing(const TTags& tags) {
    return tags.Title.empty() || tags.Album.empty() || tags.Artists.empty() || tags.AlbumArtist.empty() ||
           tags.Genres.empty() || tags.Date.empty();
}

}  // namespace

void PrepareTagLib() {
    static std::once_flag once;
    std::call_once(once, [] {
        // What reading and writing ID3v2 and MP4 properties reach.
        TagLib::ID3v2::TextIdentificationFrame::involvedPeopleMap();
        TagLib::PropertyMap map;
        for (const char* key : {"TITLE", "ARTIST", "ARRANGER", "PERFORMER:PIANO", "REPLAYGAIN_TRACK_GAIN", "COMMENT"})
            map.replace(key, StringList(String(key)));
        TagLib::ID3v2::Tag id3;
        id3.setProperties(map);
        id3.properties();
        id3.render(TagLib::ID3v2::v3);
        TagLib::MP4::Tag mp4;
        mp4.setProperties(map);
        mp4.properties();
    });
}

namespace {
// Whether the regular file open as `fd` is worth TagLib's reading (TagsWorthReading).
bool WorthReading(int fd, const std::string& path) {
    const std::string ext = platform::LowerExtension(path);
    if (ext != ".mp3" && ext != ".mp2") return true;
    unsigned char head[4] = {};
    if (platform::ReadAt(fd, reinterpret_cast<char*>(head), sizeof head, 0) != 4) return false;
    return (head[0] == 'I' && head[1] == 'D' && head[2] == '3') || (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0);
}
}  // namespace

bool TagsWorthReading(const std::string& path) {
    const platform::TFd fd(platform::OpenForRead(path));
    if (fd.get() < 0 || platform::CheckRegular(fd.get()) != 0) return false;
    return WorthReading(fd.get(), path);
}

TSongTags SongTagsOf(const std::string& path) {
    const platform::TFd fd(platform::OpenForRead(path));
    if (fd.get() < 0 || platform::CheckRegular(fd.get()) != 0 || !WorthReading(fd.get(), path)) return {};
    const TTags tags = ReadTagsFd(fd.get(), path);
    TSongTags song;
    song.Artist = !tags.AlbumArtist.empty() ? tags.AlbumArtist : tags.Artists.empty() ? std::string() : tags.Artists.front();
    song.Album = tags.Album;
    song.Disc = tags.Disc;
    song.Track = tags.Track;
    return song;
}

TTags ReadTags(const std::string& path) {
    const platform::TFd fd(platform::OpenForRead(path));
    if (fd.get() < 0 || platform::CheckRegular(fd.get()) != 0) return {};
    return ReadTagsFd(fd.get(), path);
}

TTags ReadTagsFd(int fd, const std::string& name, const TRawTags* raw) {
    PrepareTagLib();
    TTags tags;
    const int copy = Duplicate(fd);
    if (copy < 0) return tags;
    TNamedFdStream stream(copy, name, true);
    if (!stream.isOpen()) {
        platform::TFd(copy).reset();
        return tags;
    }
    TagLib::FileRef ref(&stream, false);
    if (ref.isNull()) return tags;
    const TagLib::PropertyMap props = ref.file()->properties();
    tags.Title = First(props, "TITLE");
    for (const char* key : {"ARTIST", "ARTISTS"}) {
        if (!tags.Artists.empty()) break;
        if (const auto it = props.find(key); it != props.end())
            for (const auto& a : it->second) tags.Artists.push_back(Utf8(a));
    }
    tags.Album = First(props, "ALBUM");
    tags.AlbumArtist = First(props, "ALBUMARTIST");
    if (tags.AlbumArtist.empty()) tags.AlbumArtist = First(props, "ALBUM ARTIST");
    // A WAV's RIFF INFO keeps "1/5" in IPRT; its property map gives the
    // number alone.
    std::string trackText;
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(ref.file()); wav != nullptr && wav->hasInfoTag() &&
                                                                          !wav->hasID3v2Tag())
        trackText = Utf8(wav->InfoTag()->fieldText("IPRT"));
    NumberOf(props, "TRACKNUMBER", {"TRACKTOTAL", "TOTALTRACKS"}, tags.Track, tags.TrackTotal, trackText);
    NumberOf(props, "DISCNUMBER", {"DISCTOTAL", "TOTALDISCS"}, tags.Disc, tags.DiscTotal);
    tags.Date = First(props, "DATE");
    if (const auto it = props.find("GENRE"); it != props.end())
        for (const auto& g : it->second)
            if (!g.isEmpty()) tags.Genres.push_back(Utf8(g));
    tags.Compilation = IsTrue(First(props, "COMPILATION"));
    tags.TrackGain = First(props, "REPLAYGAIN_TRACK_GAIN");
    tags.TrackPeak = First(props, "REPLAYGAIN_TRACK_PEAK");
    tags.AlbumGain = First(props, "REPLAYGAIN_ALBUM_GAIN");
    tags.AlbumPeak = First(props, "REPLAYGAIN_ALBUM_PEAK");
    if (tags.TrackGain.empty()) tags.TrackGain = FromR128(First(props, "R128_TRACK_GAIN"));
    if (tags.AlbumGain.empty()) tags.AlbumGain = FromR128(First(props, "R128_ALBUM_GAIN"));
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(ref.file())) Mp4ReplayGain(*mp4, tags);
    if (AnyTextMissing(tags)) RepairFromRaw(tags, raw != nullptr ? *raw : ReadRawTags(fd, name));
    return tags;
}

std::string Mp3TagHead(const TTags& tags, const std::string& cover, bool unicodeText) {
    PrepareTagLib();
    TagLib::ID3v2::Tag v2;
    FillId3v2(v2, tags, cover, unicodeText);
    if (v2.isEmpty()) return {};
    const TagLib::ByteVector data = v2.render(TagLib::ID3v2::v3);
    return std::string(data.data(), data.size());
}

std::string Mp3TagTail(const TTags& tags) {
    PrepareTagLib();
    TagLib::ID3v1::Tag v1;
    FillId3v1(v1, tags);
    if (v1.isEmpty()) return {};
    const TagLib::ByteVector data = v1.render();
    return std::string(data.data(), data.size());
}

bool WriteMp4Tags(int fd, const TTags& tags, const std::string& cover) {
    PrepareTagLib();
    const int copy = Duplicate(fd);
    if (copy < 0) return false;
    TNamedFdStream stream(copy, "converted.m4a", false);
    if (!stream.isOpen()) {
        platform::TFd(copy).reset();
        return false;
    }
    return WriteMp4(stream, tags, cover);
}

bool ShiftMp3ReplayGain(int fd, double appliedDb) {
    PrepareTagLib();
    const int copy = Duplicate(fd);
    if (copy < 0) return false;
    TNamedFdStream stream(copy, "levelled.mp3", false);
    if (!stream.isOpen()) {
        platform::TFd(copy).reset();
        return false;
    }
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    // A file TagLib cannot read has no tags of its to shift.
    if (!file.isValid() || !file.hasID3v2Tag()) return true;
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
    bool changed = false;
    for (TagLib::ID3v2::Frame* frame : tag->frameList("TXXX")) {
        auto* text = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
        if (text == nullptr || text->fieldList().size() < 2) continue;
        const std::string key = platform::AsciiLower(text->description().to8Bit(true));
        const bool gain = key == "replaygain_track_gain" || key == "replaygain_album_gain";
        const bool peak = key == "replaygain_track_peak" || key == "replaygain_album_peak";
        if (!gain && !peak) continue;
        const std::string was = text->fieldList()[1].to8Bit(true);
        char* end = nullptr;
        const double value = std::strtod(was.c_str(), &end);
        if (end == was.c_str()) continue;
        char now[32];
        if (gain) std::snprintf(now, sizeof now, "%+.2f dB", value - appliedDb);
        else std::snprintf(now, sizeof now, "%.6f", value * std::pow(10.0, appliedDb / 20));
        text->setText(TagLib::StringList(TagLib::String(now, TagLib::String::UTF8)));
        changed = true;
    }
    if (!changed) return true;
    // Only the ID3v2 tag is written, in its own version; the APE and ID3v1
    // tags at the end stay as they are.
    const auto version = tag->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
    return file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate);
}

namespace {
// Latin-1's letters from U+00C0 on, and Latin Extended-A's, without accents.
constexpr const char* kLatin1Letters[] = {
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
    "D", "N", "O", "O", "O", "O", "O", "x", "O", "U", "U", "U", "U", "Y", "TH", "ss",
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    "d", "n", "o", "o", "o", "o", "o", "?", "o", "u", "u", "u", "u", "y", "th", "y"};
constexpr const char* kExtendedA[] = {
    "A", "a", "A", "a", "A", "a", "C", "c", "C", "c", "C", "c", "C", "c", "D", "d",
    "D", "d", "E", "e", "E", "e", "E", "e", "E", "e", "E", "e", "G", "g", "G", "g",
    "G", "g", "G", "g", "H", "h", "H", "h", "I", "i", "I", "i", "I", "i", "I", "i",
    "I", "i", "IJ", "ij", "J", "j", "K", "k", "k", "L", "l", "L", "l", "L", "l", "L",
    "l", "L", "l", "N", "n", "N", "n", "N", "n", "n", "N", "n", "O", "o", "O", "o",
    "O", "o", "OE", "oe", "R", "r", "R", "r", "R", "r", "S", "s", "S", "s", "S", "s",
    "S", "s", "T", "t", "T", "t", "T", "t", "U", "u", "U", "u", "U", "u", "U", "u",
    "U", "u", "U", "u", "W", "w", "Y", "y", "Y", "Z", "z", "Z", "z", "Z", "z", "s"};
static_assert(std::size(kLatin1Letters) == 0x40 && std::size(kExtendedA) == 0x80);

const char* AsciiOf(char32_t c) {
    if (c >= 0xC0 && c <= 0xFF) return kLatin1Letters[c - 0xC0];
    if (c >= 0x100 && c <= 0x17F) return kExtendedA[c - 0x100];
    switch (c) {
        case 0xA0: return " ";
        case 0xAB: case 0xBB: case 0x201C: case 0x201D: case 0x201E: return "\"";
        case 0xB4: case 0x2018: case 0x2019: case 0x201A: return "'";
        case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: return "-";
        case 0x2026: return "...";
        default: return "?";
    }
}
}  // namespace

std::string AsciiText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const platform::TUtf8Char c = platform::DecodeUtf8(std::string_view(text).substr(i));
        if (c.Bytes == 0) {
            out += '?';
            ++i;
            continue;
        }
        i += c.Bytes;
        if (c.Code >= 0x20 && c.Code < 0x7F)
            out += static_cast<char>(c.Code);
        else
            out += c.Code < 0x20 || c.Code == 0x7F ? "?" : AsciiOf(c.Code);
    }
    return out;
}

TId3v2Look LookAtId3v2(int folder, const std::string& name) {
    TId3v2Look look;
    const platform::TFd fd(platform::OpenForReadAt(folder, name));
    if (fd.get() < 0 || platform::CheckRegular(fd.get()) != 0) return look;
    char header[10];
    if (platform::ReadAt(fd.get(), header, sizeof header, 0) != static_cast<std::int64_t>(sizeof header) ||
        std::string_view(header, 3) != "ID3")
        return look;
    const auto byte = [](char c) { return static_cast<std::uint32_t>(static_cast<unsigned char>(c)); };
    const auto syncsafe = [&](const char* p) { return (byte(p[0]) << 21) | (byte(p[1]) << 14) | (byte(p[2]) << 7) | byte(p[3]); };
    look.Major = static_cast<int>(byte(header[3]));
    // A tag of more than a few MiB is no tag worth reading here.
    constexpr std::uint32_t kMostTagBytes = 4u << 20;
    const std::uint32_t size = std::min(syncsafe(header + 6), kMostTagBytes);
    const bool unsynchronised = (byte(header[5]) & 0x80) != 0;
    if ((look.Major != 3 && look.Major != 4) || unsynchronised || (byte(header[5]) & 0x40) != 0) return look;
    std::string tag(size, '\0');
    const std::int64_t got = platform::ReadAt(fd.get(), tag.data(), tag.size(), sizeof header);
    if (got <= 0) return look;
    tag.resize(static_cast<std::size_t>(got));
    for (std::size_t at = 0; at + 10 <= tag.size();) {
        const char* frame = tag.data() + at;
        if (frame[0] == '\0') break;  // padding
        const std::uint32_t bytes =
            look.Major == 4 ? syncsafe(frame + 4)
                            : (byte(frame[4]) << 24) | (byte(frame[5]) << 16) | (byte(frame[6]) << 8) | byte(frame[7]);
        if (bytes == 0 || bytes > tag.size() - at - 10) break;
        if (frame[0] == 'T' && frame[10] != '\0') look.NonLatin1Text = true;
        at += 10 + bytes;
    }
    return look;
}
