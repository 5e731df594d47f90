/*
 * Reads a song's star rating from its tags and brings the differing scales to 1–5 stars, or
 * kUnrated. ReadRating asks the container's own field first (ID3v2 POPM frames or the MP4 "rate"
 * item), then the general properties FMPS_RATING and RATING. Each step that finds nothing usable
 * yields kUnrated, which lets the next one try.
 */
#include "core/audio/uRating.h"

#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/aifffile.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/audio/uTags.h"

namespace {

int Clamp(long stars) { return static_cast<int>(std::clamp<long>(stars, 1, 5)); }

// A number at the start of the text, as players write it ("80", "0.8", " 4").
bool Number(const std::string& text, double& out) {
    // The whole text must be a number apart from spaces around it: "80 " passes, "4 stars" does
    // not.
    const char* begin = text.c_str();
    while (*begin == ' ') ++begin;
    // Without this, blank text would pass as 0, since strtod would stop right at the terminator.
    if (*begin == '\0') return false;
    char* end = nullptr;
    out = std::strtod(begin, &end);
    while (end != nullptr && *end == ' ') ++end;
    // strtod also accepts "inf" and "nan", and overflows to infinity; isfinite rejects these.
    return end != nullptr && *end == '\0' && std::isfinite(out);
}

std::string FirstProperty(const TagLib::PropertyMap& props, const char* key) {
    const auto it = props.find(key);
    if (it == props.end() || it->second.isEmpty()) return {};
    return it->second.front().to8Bit(true);
}

// A file may hold several POPM frames; those rated 0 are skipped, so the first real rating wins.
int FromId3v2(TagLib::ID3v2::Tag* tag) {
    if (tag == nullptr) return kUnrated;
    for (const TagLib::ID3v2::Frame* frame : tag->frameList("POPM"))
        if (const auto* popm = dynamic_cast<const TagLib::ID3v2::PopularimeterFrame*>(frame))
            if (const int stars = StarsFromPopm(popm->rating()); stars != kUnrated) return stars;
    return kUnrated;
}

int FromMp4(TagLib::MP4::File& file) {
    TagLib::MP4::Tag* tag = file.tag();
    if (tag == nullptr || !tag->contains("rate")) return kUnrated;
    const TagLib::MP4::Item item = tag->item("rate");
    const TagLib::StringList texts = item.toStringList();
    if (!texts.isEmpty()) {
        double value = 0;
        // Text that is no number ends the search here; the integer reading is only for items
        // without text.
        return Number(texts.front().to8Bit(true), value) ? StarsFromPercent(value) : kUnrated;
    }
    return StarsFromPercent(item.toInt());
}

}  // namespace

// Each star covers a band of the 0–255 byte: 128 lies in 96–159 and gives 3.
int StarsFromPopm(int value) {
    if (value <= 0) return kUnrated;
    if (value < 32) return 1;
    if (value < 96) return 2;
    if (value < 160) return 3;
    if (value < 224) return 4;
    return 5;
}

// Unlike in the other scales, 0 counts as a rating here and is clamped up to 1 star; 0.5 gives
// 2.5, rounded to 3.
int StarsFromFraction(double value) {
    if (!std::isfinite(value) || value < 0) return kUnrated;
    return Clamp(std::lround(std::min(value, 1.0) * 5));
}

int StarsFromPercent(double value) {
    if (!std::isfinite(value) || value <= 0) return kUnrated;
    return Clamp(std::lround(std::min(value, 100.0) / 20));
}

// The scale is guessed from the size: up to 5 is stars, above that a percentage. "4" and "80" both
// give 4, but "0.8" gives 1.
int StarsFromText(const std::string& text) {
    double value = 0;
    if (!Number(text, value) || value <= 0) return kUnrated;
    if (value <= 5) return Clamp(std::lround(value));
    return StarsFromPercent(value);
}

int ReadRating(const std::string& path) {
    PrepareTagLib();
    // False skips reading the audio properties, as only tags are needed.
    TagLib::FileRef ref(path.c_str(), false);
    if (ref.isNull()) return kUnrated;
    TagLib::File* file = ref.file();
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
        if (const int stars = FromId3v2(mpeg->ID3v2Tag()); stars != kUnrated) return stars;
    } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
        if (const int stars = FromId3v2(wav->ID3v2Tag()); stars != kUnrated) return stars;
    } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
        if (const int stars = FromId3v2(aiff->tag()); stars != kUnrated) return stars;
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        if (const int stars = FromMp4(*mp4); stars != kUnrated) return stars;
    }
    // TXXX:FMPS_Rating and the Vorbis comments come through the properties.
    const TagLib::PropertyMap props = file->properties();
    double fraction = 0;
    if (Number(FirstProperty(props, "FMPS_RATING"), fraction))
        if (const int stars = StarsFromFraction(fraction); stars != kUnrated) return stars;
    return StarsFromText(FirstProperty(props, "RATING"));
}
