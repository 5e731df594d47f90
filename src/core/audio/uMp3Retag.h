#pragma once
// An MP3 the unit plays as it is, with its tags as a unit that reads ID3v2.3
// and ID3v1 reads them: its own ID3v2 tags at the head and ID3v1 tag at the
// end give way to the ones a converted file gets (Mp3TagHead, Mp3TagTail),
// and every byte between them (the frames, an APE tag) stays as it was.
#include <cstdint>
#include <string>

#include "core/audio/uProfile.h"
#include "core/platform/FileSystem.h"

// Whether the profile's unit reads tags so strictly that an MP3 it plays
// as it is lands retagged.
bool RetagsMp3s(const TProfile& profile);
// The same for the one file `source`: an .mp3 under such a profile.
bool RetagsMp3(const TProfile& profile, const std::string& source);

// Where an MP3's audio lies: past its leading ID3v2 tags, before a
// trailing ID3v1 tag. `size` is the file's.
struct TMp3Span {
    std::int64_t Begin = 0;
    std::int64_t End = 0;
};
TMp3Span Mp3AudioSpan(int fd, std::int64_t size);

// What the MP3 open as `fd` (named `name`, for its kind) becomes: the tags
// it lands with and where its audio lies.
struct TMp3Retag {
    std::string Head;
    std::string Tail;
    TMp3Span Audio;
    std::int64_t Size() const { return static_cast<std::int64_t>(Head.size()) + (Audio.End - Audio.Begin) +
                                       static_cast<std::int64_t>(Tail.size()); }
};
// 0, or the errno of the failure.
int PlanMp3Retag(int fd, const std::string& name, const TConversion& to, TMp3Retag& out);

// Writes the MP3 open as `in` into `out` (empty, from its start) retagged
// as planned. 0 and the bytes written in `written`, or the errno.
int WriteRetaggedMp3(int in, const TMp3Retag& plan, int out, std::int64_t& written);

// The size the file at `path` lands at retagged; -1 when it cannot be read.
std::int64_t RetaggedMp3Size(const std::string& path, const TConversion& to);
// The MP3 open as `in` (named `name`) retagged into a new file without a
// name in `folder`, which replaces `out`. 0, or the errno of the failure.
int RetagMp3(int in, const std::string& name, const TConversion& to, const std::string& folder, platform::TFd& out);
