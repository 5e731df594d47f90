/*
 * Gives an MP3 new tags at its head and end and copies the bytes between them unchanged.
 * PlanMp3Retag builds both tags in memory and finds the span to keep; WriteRetaggedMp3 copies by
 * that plan, and RetaggedMp3Size adds it up without writing. RetagMp3 does both steps into an
 * unnamed file. A plan holds offsets into the source, so the source must not change between
 * planning and writing.
 */
#include "core/audio/uMp3Retag.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tfilestream.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "core/audio/uCoverArt.h"
#include "core/audio/uTags.h"
#include "core/platform/FileSystem.h"
#include "core/platform/Paths.h"

namespace {

constexpr std::int64_t kId3v2HeaderBytes = 10;
constexpr std::int64_t kId3v1Bytes = 128;

// Goes through unsigned char because a plain char may be signed, and a byte from 0x80 up would
// then spread ones over the higher bits.
std::uint32_t Byte(char c) { return static_cast<unsigned char>(c); }

// The picture a unit would show: the front cover, else the first there is.
std::string EmbeddedPicture(int fd) {
    PrepareTagLib();
    // The stream closes the descriptor it is given, so it gets a duplicate and `fd` stays the
    // caller's. If the stream does not open, the duplicate is closed by hand.
    const int copy = platform::DuplicateFd(fd).release();
    if (copy < 0) return {};
    TagLib::FileStream stream(copy, true);
    if (!stream.isOpen()) {
        platform::TFd(copy).reset();
        return {};
    }
    // The last argument leaves out reading the audio properties, which a search for a picture does
    // not need.
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isValid() || !file.hasID3v2Tag()) return {};
    const TagLib::ID3v2::AttachedPictureFrame* chosen = nullptr;
    for (TagLib::ID3v2::Frame* frame : file.ID3v2Tag()->frameList("APIC")) {
        const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
        if (picture == nullptr) continue;
        // The first picture is kept until a front cover replaces it, and a front cover ends the
        // search.
        if (chosen == nullptr || picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) chosen = picture;
        if (picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) break;
    }
    if (chosen == nullptr) return {};
    const TagLib::ByteVector bytes = chosen->picture();
    // Copied out with its length, since picture data holds zero bytes and the frame goes away with
    // `file`.
    return std::string(bytes.data(), bytes.size());
}

}  // namespace

bool RetagsMp3s(const TProfile& profile) {
    return profile.Converts && profile.ReadsTagsStrictly && profile.ConvertTo.Tags == TTagFormat::Id3v23WithV1;
}

bool RetagsMp3(const TProfile& profile, const std::string& source) {
    // Goes by the name's extension alone; the content is not looked at.
    return RetagsMp3s(profile) && platform::LowerExtension(source) == ".mp3";
}

// Reads by position and leaves the result inside the file: 0 <= Begin <= End <= size, for a size
// that is not negative.
TMp3Span Mp3AudioSpan(int fd, std::int64_t size) {
    TMp3Span span{0, size};
    // A file may carry more than one tag at its head; each is passed over.
    for (;;) {
        char header[kId3v2HeaderBytes];
        if (span.Begin + kId3v2HeaderBytes > size ||
            platform::ReadAt(fd, header, sizeof header, span.Begin) != kId3v2HeaderBytes ||
            std::string_view(header, 3) != "ID3")
            break;
        // Each size byte carries seven bits: 0, 0, 2, 1 mean 2 * 128 + 1 = 257. The ten header
        // bytes are not counted in it, so such a tag at 0 ends at 267, or at 277 with a footer.
        const std::int64_t body = (Byte(header[6]) << 21) | (Byte(header[7]) << 14) | (Byte(header[8]) << 7) |
                                  Byte(header[9]);
        const bool footer = (Byte(header[5]) & 0x10) != 0;
        const std::int64_t end = span.Begin + kId3v2HeaderBytes + body + (footer ? kId3v2HeaderBytes : 0);
        // A tag that claims to reach past the file's end is not skipped; its bytes stay in the
        // span.
        if (end > size) break;
        span.Begin = end;
    }
    char tail[3];
    // The comparison with Begin keeps the last 128 bytes from being taken when they overlap a
    // leading tag or when the file is shorter than that.
    if (size - kId3v1Bytes >= span.Begin && platform::ReadAt(fd, tail, sizeof tail, size - kId3v1Bytes) == 3 &&
        std::string_view(tail, 3) == "TAG")
        span.End = size - kId3v1Bytes;
    return span;
}

int PlanMp3Retag(int fd, const std::string& name, const TConversion& to, TMp3Retag& out) {
    platform::TFileStat st;
    if (const int err = platform::StatFd(fd, st); err != 0) return err;
    const TTags tags = ReadTagsFd(fd, name);
    std::string cover;
    // A limit of 0 pixels means no cover, and the source's picture is then not even looked for.
    if (to.CoverMaxPx > 0) cover = FitCover(EmbeddedPicture(fd), to.CoverMaxPx).Jpeg;
    out.Head = Mp3TagHead(tags, cover, to.UnicodeText);
    out.Tail = Mp3TagTail(tags);
    out.Audio = Mp3AudioSpan(fd, st.Size);
    return 0;
}

// Puts head, audio and tail one after the other; on success `written` equals plan.Size(). After a
// failure `out` may hold a part of the file.
int WriteRetaggedMp3(int in, const TMp3Retag& plan, int out, std::int64_t& written) {
    written = 0;
    if (const int err = platform::WriteAt(out, plan.Head.data(), plan.Head.size(), 0); err != 0) return err;
    written = static_cast<std::int64_t>(plan.Head.size());
    std::vector<char> buffer(1 << 20);
    for (std::int64_t at = plan.Audio.Begin; at < plan.Audio.End;) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(plan.Audio.End - at, static_cast<std::int64_t>(buffer.size())));
        const std::int64_t got = platform::ReadAt(in, buffer.data(), want, at);
        if (got < 0) return static_cast<int>(-got);
        if (got == 0) return EIO;  // the file shrank under the copy
        if (const int err = platform::WriteAt(out, buffer.data(), static_cast<std::size_t>(got), written); err != 0)
            return err;
        // A read may give less than was asked for, so both places move by what really came.
        at += got;
        written += got;
    }
    if (const int err = platform::WriteAt(out, plan.Tail.data(), plan.Tail.size(), written); err != 0) return err;
    written += static_cast<std::int64_t>(plan.Tail.size());
    return 0;
}

std::int64_t RetaggedMp3Size(const std::string& path, const TConversion& to) {
    const platform::TFd fd(platform::OpenForRead(path));
    if (fd.get() < 0 || platform::CheckRegular(fd.get()) != 0) return -1;
    TMp3Retag plan;
    // Makes the whole plan, fitted cover included, because the size depends on the finished tags.
    if (PlanMp3Retag(fd.get(), path, to, plan) != 0) return -1;
    return plan.Size();
}

int RetagMp3(int in, const std::string& name, const TConversion& to, const std::string& folder, platform::TFd& out) {
    TMp3Retag plan;
    if (const int err = PlanMp3Retag(in, name, to, plan); err != 0) return err;
    const int fd = platform::AnonymousFile(folder);
    if (fd < 0) return -fd;
    platform::TFd retagged(fd);
    std::int64_t written = 0;
    if (const int err = WriteRetaggedMp3(in, plan, fd, written); err != 0) return err;
    // Handed over only when the file is complete; on an earlier return `out` keeps what it had and
    // `retagged` closes the new file.
    out = std::move(retagged);
    return 0;
}
