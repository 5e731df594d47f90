// Probing: what each kind of file reads as, files that are no audio, the
// prober on many files, and the probe cache.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>

#include "AudioFixtures.h"
#include "TestSupport.h"
#include "core/audio/uMpegAudio.h"
#include "core/audio/uProbe.h"
#include "core/audio/uProbeCache.h"
#include "core/audio/uProfile.h"
#include "core/platform/Platform.h"

using testsupport::TFixtureFormat;

namespace {

// The same MP3 without its Xing/Info frame, as old rippers wrote them.
std::string WithoutHeaderFrame(const std::string& mp3) {
    // The pointer looks into mp3's own buffer, which stays put for the length of the call. The
    // empty string returned further down means there was no header frame to cut out, so a caller
    // that needs the result has to check for it.
    const auto* p = reinterpret_cast<const unsigned char*>(mp3.data());
    const auto tag = static_cast<std::size_t>(Id3v2TagSize(p, mp3.size()));
    TMp3Start start;
    // The search starts behind the ID3v2 tag, so FrameOffset counts from the end of the tag and
    // not from the start of the file. That is why tag is added back in each offset below.
    if (!ReadMp3Start(std::string_view(mp3).substr(tag), start) || !start.HasHeader) return {};
    TMp3Frame header;
    ReadMp3Frame(p + tag + start.FrameOffset, header);
    // Keeps what lies before the header frame, the tag included, and goes on right behind that
    // frame. With a tag of 45 bytes, FrameOffset 0 and a header frame of 417 bytes, bytes 45 to
    // 461 drop out.
    return mp3.substr(0, tag + start.FrameOffset) + mp3.substr(tag + start.FrameOffset + header.Bytes);
}

}  // namespace

// Makes one tone per row, probes it and compares the result with the row. The Spec field says how
// the file is made, the fields after it say what the probe has to answer. The two can differ: the
// Opus row asks for no rate and expects 48000, since Opus decodes at 48 kHz.
TEST(Probe, EachFormatReadsAsWhatItIs) {
    struct TCase {
        const char* Name;
        TFixtureFormat Format;
        testsupport::TToneSpec Spec;
        TAudioCodec Codec;
        const char* Container;
        int Rate;
        bool Vbr;
        TAacProfile Aac;
        // Filled in where the rate can be foretold. For PCM it is plain arithmetic: 44100 samples
        // * 16 bits * 2 channels = 1411 kbit/s, and with one channel 706.
        int Kbps;  // the bitrate read, ±5 %; 0: not checked
    };
    // A field left out of a Spec keeps the default of TToneSpec, so a change of those defaults
    // also changes what these rows must expect.
    const TCase cases[] = {
        {"cbr.mp3", TFixtureFormat::Mp3Cbr, {.BitRateKbps = 192}, TAudioCodec::Mp3, "mp3", 44100, false, TAacProfile::None, 192},
        {"vbr.mp3", TFixtureFormat::Mp3Vbr, {.SampleRate = 48000, .Channels = 1}, TAudioCodec::Mp3, "mp3", 48000, true, TAacProfile::None, 0},
        {"lc.m4a", TFixtureFormat::AacLc, {.BitRateKbps = 128}, TAudioCodec::Aac, kMp4Container, 44100, false, TAacProfile::Lc, 128},
        {"he.m4a", TFixtureFormat::HeAac, {}, TAudioCodec::Aac, kMp4Container, 44100, false, TAacProfile::He, 0},
        {"hi.flac", TFixtureFormat::Flac, {.SampleRate = 96000, .Bits = 24}, TAudioCodec::Flac, "flac", 96000, true, TAacProfile::None, 0},
        {"a.opus", TFixtureFormat::Opus, {}, TAudioCodec::Opus, "ogg", 48000, true, TAacProfile::None, 0},
        {"a.ogg", TFixtureFormat::Vorbis, {}, TAudioCodec::Vorbis, "ogg", 44100, true, TAacProfile::None, 0},
        {"alac.m4a", TFixtureFormat::Alac, {}, TAudioCodec::Alac, kMp4Container, 44100, true, TAacProfile::None, 0},
        {"a.wav", TFixtureFormat::Wav, {}, TAudioCodec::Pcm, "wav", 44100, false, TAacProfile::None, 1411},
        {"a.aiff", TFixtureFormat::Aiff, {.Channels = 1}, TAudioCodec::Pcm, "aiff", 44100, false, TAacProfile::None, 706},
        {"a.wv", TFixtureFormat::WavPack, {}, TAudioCodec::WavPack, "wv", 44100, true, TAacProfile::None, 0},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        // The rows share the checks below, so without the trace a failure would not say which
        // format it belongs to.
        SCOPED_TRACE(c.Name);
        testsupport::TToneSpec spec = c.Spec;
        spec.Seconds = 1.5;
        const std::string path = testsupport::MakeAudio(dir / c.Name, c.Format, spec);
        const TAudioInfo info = ProbeFile(path);
        // A failed ASSERT leaves the whole test, so the rows after it are not tried. Here that is
        // wanted for the row itself: the other fields mean nothing when the file could not be
        // read.
        ASSERT_TRUE(info.Readable) << info.Error;
        EXPECT_EQ(info.Error, "");
        EXPECT_EQ(info.Codec, c.Codec);
        EXPECT_EQ(info.Container, c.Container);
        EXPECT_EQ(info.SampleRate, c.Rate);
        EXPECT_EQ(info.Channels, spec.Channels);
        EXPECT_EQ(info.Vbr, c.Vbr);
        EXPECT_EQ(info.AacProfile, c.Aac);
        // Lossy codecs work in whole frames, and the tolerance is a little more than one MP3
        // frame: 1152 / 44100 = 0.026 s.
        EXPECT_NEAR(info.Duration, 1.5, 0.03);
        EXPECT_GT(info.BitRate, 0);
        if (c.Kbps > 0) {
            // BitRate is in bits per second and the table in thousands. For 192 the accepted range
            // is 182.4 to 201.6.
            EXPECT_NEAR(static_cast<double>(info.BitRate) / 1000, c.Kbps, c.Kbps * 0.05);
        }
        EXPECT_FALSE(info.HasCoverArt);
        EXPECT_EQ(info.TagBytes, 0);
    }
}

TEST(Probe, Mp3LengthAndModeComeFromItsHeaderFrameOrItsFrames) {
    testsupport::TempDir dir;
    // LAME's tag counts the samples it added: the length is the tone's own.
    const std::string cbr = testsupport::MakeAudio(dir / "cbr.mp3", TFixtureFormat::Mp3Cbr, {.Seconds = 2.0});
    // The tolerance is far below one frame of 26 ms, so a length counted in whole frames, with the
    // encoder's padding left in, would fail here.
    EXPECT_NEAR(ProbeFile(cbr).Duration, 2.0, 0.001);

    // Without the header frame: the bitrate and the file's size tell the
    // length; the frames tell the mode.
    const std::string plain = WithoutHeaderFrame(testsupport::ReadFile(cbr));
    // Empty would mean that the encoder wrote no header frame, and the checks below would then
    // test nothing of what they are meant to.
    ASSERT_FALSE(plain.empty());
    testsupport::WriteFile(dir / "plain.mp3", plain);
    TAudioInfo info = ProbeFile(dir / "plain.mp3");
    ASSERT_TRUE(info.Readable) << info.Error;
    EXPECT_FALSE(info.Vbr);
    EXPECT_EQ(info.BitRate, 128000);
    // At 128000 bit/s a second takes 16000 bytes, so about 32000 bytes of frames give 2 s. Padding
    // and whole frames make this less exact than the header's sample count, hence the wider
    // tolerance.
    EXPECT_NEAR(info.Duration, 2.0, 0.1);

    const std::string vbr = testsupport::MakeAudio(dir / "vbr.mp3", TFixtureFormat::Mp3Vbr, {.Seconds = 2.0, .VbrQuality = 0});
    testsupport::WriteFile(dir / "plainvbr.mp3", WithoutHeaderFrame(testsupport::ReadFile(vbr)));
    info = ProbeFile(dir / "plainvbr.mp3");
    ASSERT_TRUE(info.Readable) << info.Error;
    // With the header frame gone, nothing in the file states the mode. It has to follow from
    // frames whose bitrates differ.
    EXPECT_TRUE(info.Vbr);
}

TEST(Probe, CoverAndTagsAreCountedInEveryFormat) {
    testsupport::TempDir dir;
    const std::string cover = testsupport::MakeCoverJpeg(120, 90);
    testsupport::TFixtureTags tags;
    tags.Title = "Title";
    tags.Artist = "Artist";
    tags.Album = "Album";
    tags.Track = 2;
    tags.TrackTotal = 10;
    tags.TrackGain = "-3.20 dB";
    tags.Cover = cover;
    for (TFixtureFormat format : {TFixtureFormat::Mp3Cbr, TFixtureFormat::AacLc, TFixtureFormat::Flac,
                                  TFixtureFormat::Opus, TFixtureFormat::Vorbis, TFixtureFormat::Wav,
                                  TFixtureFormat::Aiff, TFixtureFormat::WavPack}) {
        const std::string path = dir / (std::string("t.") + testsupport::ExtensionOf(format));
        SCOPED_TRACE(path);
        // The audio has to exist before WriteTags, which adds the tags to the file at that path.
        testsupport::MakeAudio(path, format, {.Seconds = 0.3});
        testsupport::WriteTags(path, tags);
        const TAudioInfo info = ProbeFile(path);
        ASSERT_TRUE(info.Readable) << info.Error;
        EXPECT_TRUE(info.HasCoverArt);
        EXPECT_EQ(info.CoverWidth, 120);
        EXPECT_EQ(info.CoverHeight, 90);
        // The size is that of the JPEG itself, whatever wrapping the format puts around it.
        // Counting the stored block instead would give a larger number.
        EXPECT_EQ(info.CoverBytes, static_cast<std::int64_t>(cover.size()));
        // Title, artist, album and track as UTF-16 text frames, the gain as TXXX.
        EXPECT_GE(info.TagBytes, 4 * 13 + 2 * 5 + 2 * 5 + 2 * 4 + 10);
        EXPECT_LE(info.TagBytes, 300);
    }
}

TEST(Probe, WhatIsNoAudioIsMarkedWithItsReason) {
    testsupport::TempDir dir;
    const std::string flac = testsupport::MakeAudio(dir / "good.flac", TFixtureFormat::Flac, {.Seconds = 0.5});
    // A FLAC file opens with 4 bytes of marker, 4 of block header and 34 of STREAMINFO, 42 in
    // total. Cut at 30 the marker is still there but the stream's description is not whole.
    testsupport::WriteFile(dir / "cut.flac", testsupport::ReadFile(flac).substr(0, 30));
    testsupport::WriteFile(dir / "empty.mp3", "");
    testsupport::WriteFile(dir / "zeros.mp3", std::string(20000, '\0'));
    testsupport::MakeNotAudio(dir / "list.mp3");
    testsupport::MakeNotAudio(dir / "list.flac");
    testsupport::WriteFile(dir / "pic.mp3", testsupport::MakeCoverJpeg(16, 16));  // a picture, no sound
    // A tag that makes libavformat take it for MP3, and text after it.
    const std::string tag("ID3\x03\0\0\0\0\0\x0a\0\0\0\0\0\0\0\0\0\0", 20);
    testsupport::WriteFile(dir / "tagged.mp3", tag + testsupport::ReadFile(dir / "list.mp3"));
    for (const char* name :
         {"cut.flac", "empty.mp3", "zeros.mp3", "list.mp3", "list.flac", "pic.mp3", "tagged.mp3", "missing.mp3"}) {
        // A missing file goes through the same call as a damaged one: ProbeFile reports both in
        // the returned info, with Readable false and a reason in Error.
        const TAudioInfo info = ProbeFile(dir / name);
        EXPECT_FALSE(info.Readable) << name;
        EXPECT_NE(info.Error, "") << name;
    }
    EXPECT_EQ(ProbeFile(dir / "list.mp3").Error, "Invalid data found when processing input");

    // An MP3 whose frames start far behind its tag still reads.
    const std::string mp3 = testsupport::ReadFile(testsupport::MakeAudio(dir / "a.mp3", TFixtureFormat::Mp3Cbr));
    // The tag says 20 bytes, yet the first frame comes 40000 zeros later. The header frame is
    // taken out too, so the format has to be found from ordinary frames.
    testsupport::WriteFile(dir / "late.mp3", tag + std::string(40000, '\0') + WithoutHeaderFrame(mp3));
    const TAudioInfo late = ProbeFile(dir / "late.mp3");
    EXPECT_TRUE(late.Readable) << late.Error;
    EXPECT_EQ(late.SampleRate, 44100);
    EXPECT_EQ(late.Channels, 2);
    // The reason differs from that of list.mp3: the picture is recognised as something, but holds
    // no sound. The two texts are compared exactly, so both cases must stay apart in the prober.
    EXPECT_EQ(ProbeFile(dir / "pic.mp3").Error, "no audio stream");
    EXPECT_EQ(ProbeFile(dir / "missing.mp3").Error, "No such file or directory");
    // A converting profile plays none of them; "copy" copies them as ever.
    EXPECT_FALSE(Plays(CarProfile(), ProbeFile(dir / "list.mp3")));
    // The same unreadable info is given to both profiles, so the answer depends on the profile and
    // not on the file alone.
    EXPECT_TRUE(Plays(CopyProfile(), ProbeFile(dir / "list.mp3")));
}

TEST(Probe, PictureSizeFromJpegAndPngBytes) {
    int w = 0, h = 0;
    EXPECT_TRUE(ReadPictureSize(testsupport::MakeCoverJpeg(333, 222), w, h));
    EXPECT_EQ(w, 333);
    EXPECT_EQ(h, 222);
    // The 24 bytes are the least that hold a PNG's size: 8 of signature, 4 of length, 4 of IHDR,
    // then width and height, high byte first. 0x0258 is 600 and 0x012c is 300. The explicit length
    // keeps the zero bytes.
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x02\x58\0\0\x01\x2c", 24);
    EXPECT_TRUE(ReadPictureSize(png, w, h));
    EXPECT_EQ(w, 600);
    EXPECT_EQ(h, 300);
    // In turn: no bytes, a JPEG whose scan starts before any frame header gave a size, a kind of
    // picture that is neither JPEG nor PNG, and a JPEG segment whose length of 65535 runs past the
    // end of the data.
    for (const std::string& bad : {std::string(), std::string("\xFF\xD8\xFF\xDA\0\x02", 6), std::string("GIF89a\0\0\x01\0", 10),
                                  std::string("\xFF\xD8\xFF\xE0\xFF\xFF", 6)})
        EXPECT_FALSE(ReadPictureSize(bad, w, h));

    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "album/song.flac", "x");
    EXPECT_EQ(FolderCoverPath(dir / "album/song.flac"), "");
    testsupport::WriteFile(dir / "album/folder.jpg", testsupport::MakeCoverJpeg(500, 500));
    EXPECT_EQ(FolderCoverPath(dir / "album/song.flac"), dir / "album/folder.jpg");
    // Written later and smaller than folder.jpg, so that the choice below can come neither from
    // the larger picture nor from the older file.
    testsupport::WriteFile(dir / "album/cover.jpg", testsupport::MakeCoverJpeg(40, 30));
    const std::string chosen = FolderCoverPath(dir / "album/song.flac");
    EXPECT_EQ(chosen, dir / "album/cover.jpg");  // cover.jpg before folder.jpg
    std::int64_t bytes = 0;
    ASSERT_TRUE(ReadCoverFile(chosen, w, h, bytes));
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    EXPECT_EQ(bytes, static_cast<std::int64_t>(testsupport::ReadFile(chosen).size()));
    // The file exists but its content, a single "x", is no picture, so being able to open it is
    // not enough for a true result.
    EXPECT_FALSE(ReadCoverFile(dir / "album/song.flac", w, h, bytes));
}

namespace {

// A small library: a few formats, a file that is no audio and one that is
// gone, under many names.
struct TLibrary {
    testsupport::TempDir Dir;
    std::vector<std::string> Paths;
    // Fills Paths in a fixed order that tests rely on: for copy i the MP3 is at 3 * i, the FLAC at
    // 3 * i + 1 and the text at 3 * i + 2, with the missing file last. Eight copies make 25 paths,
    // of which 24 exist.
    TLibrary(int copies = 8) {
        const std::string mp3 = testsupport::MakeAudio(Dir / "src.mp3", TFixtureFormat::Mp3Cbr, {.Seconds = 0.3});
        const std::string flac = testsupport::MakeAudio(Dir / "src.flac", TFixtureFormat::Flac, {.Seconds = 0.3});
        const std::string text = testsupport::MakeNotAudio(Dir / "src.txt");
        for (int i = 0; i < copies; ++i) {
            for (const auto& [src, ext] : {std::pair{mp3, ".mp3"}, std::pair{flac, ".flac"}, std::pair{text, ".ogg"}}) {
                const std::string path = Dir / ("lib/" + std::to_string(i) + ext);
                // Writes the bytes anew instead of linking, so each name is a file of its own. A
                // cache that knows files by identity then needs one entry per name.
                testsupport::WriteFile(path, testsupport::ReadFile(src));
                Paths.push_back(path);
            }
        }
        // This file is not created. The tests count on it being last, as in n - 1 for the number
        // of files probed.
        Paths.push_back(Dir / "lib/gone.mp3");
    }
};

// Expects infos in the order of lib.Paths, one for each path. The extension decides what is
// expected, which works because the text copies are the ones named .ogg.
void ExpectLibraryInfos(const TLibrary& lib, const std::vector<TAudioInfo>& infos) {
    ASSERT_EQ(infos.size(), lib.Paths.size());
    // Stops before the last entry, which is the missing file and is checked after the loop.
    // Writing i + 1 < size() also avoids the unsigned wrap that size() - 1 would have for an empty
    // list.
    for (std::size_t i = 0; i + 1 < infos.size(); ++i) {
        const std::string ext = platform::LowerExtension(lib.Paths[i]);
        EXPECT_EQ(infos[i].Readable, ext != ".ogg") << lib.Paths[i];
        if (ext != ".ogg") {
            EXPECT_EQ(infos[i].Codec, ext == ".mp3" ? TAudioCodec::Mp3 : TAudioCodec::Flac);
        }
    }
    EXPECT_FALSE(infos.back().Readable);
    EXPECT_EQ(infos.back().Error, "No such file or directory");
}

}  // namespace

TEST(Prober, DeliversEveryFileByIndexWithProgress) {
    TLibrary lib;
    const std::size_t n = lib.Paths.size();
    TProber prober(lib.Paths, nullptr, 3);
    std::vector<int> delivered(n, 0);
    std::vector<std::size_t> progress;
    // The callbacks have to be set before Start, and what they capture has to outlive the run.
    // Comparing with a direct ProbeFile shows that index and info belong together even when files
    // finish out of order.
    prober.OnResult([&](std::size_t index, const TAudioInfo& info) {
        ++delivered[index];
        EXPECT_EQ(info.Readable, ProbeFile(lib.Paths[index]).Readable);
    });
    prober.OnProgress([&](std::size_t done, std::size_t total) {
        EXPECT_EQ(total, n);
        // The vector has no lock, so this relies on the prober making its progress calls one after
        // another.
        progress.push_back(done);
    });
    prober.Start();
    prober.Wait();
    EXPECT_EQ(prober.Done(), n);
    EXPECT_EQ(prober.Probed(), n - 1);  // the one gone is not probed at all
    // Exactly one call for each index: a file skipped gives 0 and one delivered twice gives 2. The
    // missing file is delivered as well, though Probed leaves it out.
    EXPECT_EQ(delivered, std::vector<int>(n, 1));
    ASSERT_EQ(progress.size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(progress[i], i + 1);  // one at a time, in order of finishing
    std::vector<TAudioInfo> infos;
    for (std::size_t i = 0; i < n; ++i) infos.push_back(prober.Info(i));
    ExpectLibraryInfos(lib, infos);
}

TEST(Prober, WaitsForOneFileAndStops) {
    TLibrary lib;
    const std::size_t n = lib.Paths.size();
    {
        // Not started: the file is read on the caller's thread.
        TProber prober(lib.Paths);
        // Index 4 is 3 * 1 + 1, the FLAC of copy 1, so it must turn out readable. Done is 1
        // afterwards: waiting for one file does not set off the others.
        EXPECT_TRUE(prober.WaitFor(4));
        EXPECT_TRUE(prober.Info(4).Readable);
        EXPECT_EQ(prober.Done(), 1u);
    }
    {
        // A stop check that says stop after three files.
        std::atomic<int> asked{0};
        TProber prober(lib.Paths, nullptr, 2);
        // The first three questions get false and the fourth true, so at most three files can be
        // started.
        prober.StopWhen([&] { return ++asked > 3; });
        prober.Start();
        prober.Wait();
        EXPECT_TRUE(prober.Stopped());
        EXPECT_LE(prober.Done(), 3u);
        std::size_t unknown = 0;
        for (std::size_t i = 0; i < n; ++i) unknown += prober.IsKnown(i) ? 0 : 1;
        // IsKnown and Done have to tell the same story after a stop: each file is either finished
        // or unknown, with nothing half counted.
        EXPECT_EQ(unknown, n - prober.Done());
        // The wait has to end with false here. Blocking for a result that no longer comes would
        // hang the caller.
        EXPECT_FALSE(prober.WaitFor(n - 1));  // stopped before it was read
    }
    {
        // Stop from a result callback; the destructor joins whatever runs.
        TProber prober(lib.Paths, nullptr, 2);
        // Stop is called from inside a callback, so it cannot wait for that callback to end. Files
        // already begun may still finish, which is why the check below asks for less than n and
        // not for exactly 1.
        prober.OnResult([&](std::size_t, const TAudioInfo&) { prober.Stop(); });
        prober.Start();
        prober.Wait();
        EXPECT_LT(prober.Done(), n);
    }
    // Stopped before it started: nothing is read.
    const auto infos = ProbeAll(lib.Paths, nullptr, {}, [] { return true; });
    // Not readable and without an error is the state of a file that was not looked at. One that
    // was tried and failed carries a reason, so the two can be told apart.
    for (const auto& info : infos) EXPECT_TRUE(!info.Readable && info.Error.empty());
}

TEST(ProbeCache, SecondLoadOfTheLibraryProbesNothing) {
    TLibrary lib;
    const std::string cacheFile = lib.Dir / "cache/deeper/probes.bin";
    const std::size_t n = lib.Paths.size();
    std::vector<TAudioInfo> first;
    {
        TProbeCache cache(cacheFile);
        EXPECT_FALSE(cache.Load());  // none yet
        TProber prober(lib.Paths, &cache);
        prober.Start();
        prober.Wait();
        EXPECT_EQ(prober.Probed(), n - 1);
        EXPECT_EQ(cache.Save(), 0);
        // Info gives a reference into the prober, which ends with this block, so the infos are
        // copied out here.
        for (std::size_t i = 0; i < n; ++i) first.push_back(prober.Info(i));
    }
    // Save has made the missing folders itself and left nothing beside the cache file.
    EXPECT_EQ(testsupport::Names(lib.Dir / "cache/deeper"), std::vector<std::string>{"probes.bin"});
    {
        TProbeCache cache(cacheFile);
        ASSERT_TRUE(cache.Load());
        // The text files count too, since being no audio is a result worth keeping. The missing
        // file has no entry.
        EXPECT_EQ(cache.Count(), n - 1);
        TProber prober(lib.Paths, &cache);
        prober.Start();
        prober.Wait();
        EXPECT_EQ(prober.Probed(), 0u);
        for (std::size_t i = 0; i < n; ++i) {
            const TAudioInfo& a = first[i];
            const TAudioInfo& b = prober.Info(i);
            EXPECT_EQ(a.Readable, b.Readable);
            EXPECT_EQ(a.Error, b.Error);
            EXPECT_EQ(a.Container, b.Container);
            EXPECT_EQ(a.Codec, b.Codec);
            EXPECT_EQ(a.CodecName, b.CodecName);
            EXPECT_EQ(a.AacProfile, b.AacProfile);
            EXPECT_EQ(a.SampleRate, b.SampleRate);
            EXPECT_EQ(a.Channels, b.Channels);
            EXPECT_EQ(a.Vbr, b.Vbr);
            EXPECT_EQ(a.BitRate, b.BitRate);
            // Compared exactly although it is a floating-point number: the value has to come back
            // from disk unchanged, not rounded.
            EXPECT_EQ(a.Duration, b.Duration);
            EXPECT_EQ(a.TagBytes, b.TagBytes);
        }
        EXPECT_EQ(cache.Save(), 0);  // nothing new: nothing written
    }
    // A file changed (new content, size and time), or replaced under its
    // name (new inode), is read again; the rest still come from the cache.
    testsupport::MakeAudio(lib.Paths[0], TFixtureFormat::Mp3Cbr, {.Seconds = 0.6});
    // The new file is made while the old one still exists, so the two cannot share an inode.
    // Content and size are the same, which leaves the file's identity to give the change away.
    const std::string replaced = lib.Paths[1] + ".new";
    testsupport::WriteFile(replaced, testsupport::ReadFile(lib.Paths[1]));
    ASSERT_EQ(std::rename(replaced.c_str(), lib.Paths[1].c_str()), 0);
    TProbeCache cache(cacheFile);
    ASSERT_TRUE(cache.Load());
    TProber prober(lib.Paths, &cache);
    prober.Start();
    prober.Wait();
    // The two are Paths[0], rewritten with a longer tone, and Paths[1], replaced by the rename.
    EXPECT_EQ(prober.Probed(), 2u);
    EXPECT_NEAR(prober.Info(0).Duration, 0.6, 0.01);
}

// The cache knows a file by what it is: reached by another path (through
// "..", a link to it or to its folder) it is not read again.
TEST(ProbeCache, AFileReachedByAnotherPathIsNotReadAgain) {
    TLibrary lib(2);
    const std::string cacheFile = lib.Dir / "probes.bin";
    {
        TProbeCache cache(cacheFile);
        TProber prober(lib.Paths, &cache);
        prober.Start();
        prober.Wait();
        ASSERT_EQ(cache.Save(), 0);
    }
    // The folder must exist, because a path like lib/sub/../0.mp3 is resolved through sub before
    // it goes back up.
    std::filesystem::create_directories(lib.Dir / "lib/sub");
    std::filesystem::create_directory_symlink(lib.Dir / "lib", lib.Dir / "linked");
    std::vector<std::string> others;
    for (const std::string& path : lib.Paths) {
        const std::string name = std::filesystem::path(path).filename();
        others.push_back(lib.Dir / ("lib/sub/../" + name));
        others.push_back(lib.Dir / ("linked/" + name));
    }
    // Has to stand before the change of folder, so that the guard holds the folder to return to.
    testsupport::CwdGuard cwd;
    std::filesystem::current_path(lib.Dir / "lib/sub");
    // Relative to lib/sub this is lib/0.mp3 once more, which would be missed by a cache that
    // compared path strings.
    others.push_back("../" + std::filesystem::path(lib.Paths[0]).filename().string());
    TProbeCache cache(cacheFile);
    ASSERT_TRUE(cache.Load());
    TProber prober(others, &cache);
    prober.Start();
    prober.Wait();
    // Of the 15 paths, 12 lead to the readable and text files by new names and one is the relative
    // path. The remaining two lead to the missing file, which does not count as probed.
    EXPECT_EQ(prober.Probed(), 0u);
    EXPECT_TRUE(prober.Info(0).Readable);
}

TEST(ProbeCache, KeepsWhatTheContentSaysNotAFailureToOpen) {
    testsupport::TempDir dir;
    const std::string text = testsupport::MakeNotAudio(dir / "list.mp3");
    std::filesystem::create_directories(dir / "folder.mp3");  // stat says yes, opening it no
    TProbeCache cache(dir / "probes.bin");
    const auto infos = ProbeAll({text, dir / "folder.mp3"}, &cache);
    EXPECT_FALSE(infos[0].Readable);
    EXPECT_FALSE(infos[1].Readable);
    EXPECT_NE(infos[1].Error, "");
    // The one entry is the text file. A failure to open can pass, for instance when rights change,
    // and remembering it would keep the file unreadable later on.
    EXPECT_EQ(cache.Count(), 1u);
    TAudioInfo kept;
    TFileKey key;
    ASSERT_EQ(ReadFileKey(text, key), 0);
    // Looking up by key shows which of the two was kept. The count alone would not tell.
    EXPECT_TRUE(cache.Find(key, kept));
    EXPECT_EQ(kept.Error, infos[0].Error);
}

TEST(ProbeCache, DamagedOrForeignFileIsIgnored) {
    TLibrary lib(1);
    const std::string cacheFile = lib.Dir / "probes.bin";
    {
        TProbeCache cache(cacheFile);
        ProbeAll(lib.Paths, &cache);
        ASSERT_EQ(cache.Save(), 0);
    }
    const std::string good = testsupport::ReadFile(cacheFile);
    std::string flipped = good;
    // One changed bit in the middle leaves the length and the beginning intact, so it is noticed
    // by a check on the content and not by size or marker.
    flipped[good.size() / 2] ^= 0x20;
    // Covers a file cut in half, one byte short and one byte too long, so the length has to match
    // at both ends. The last one has the right length but nothing in it.
    const std::string damaged[] = {
        "", "garbage", good.substr(0, good.size() / 2), good.substr(0, good.size() - 1), flipped,
        good + "x", std::string(good.size(), '\0'),
    };
    for (const auto& bytes : damaged) {
        testsupport::WriteFile(cacheFile, bytes);
        TProbeCache cache(cacheFile);
        std::string line;
        EXPECT_FALSE(cache.Load(&line));
        EXPECT_EQ(line, "Probe cache " + cacheFile + " is damaged; it is started anew.");
        EXPECT_EQ(cache.Count(), 0u);
        // Still usable: probes and writes a good file in its place.
        TProber prober(lib.Paths, &cache);
        prober.Start();
        prober.Wait();
        // Nothing of the damaged file may be used: 3 of the 4 paths are probed anew, the fourth
        // being the missing file.
        EXPECT_EQ(prober.Probed(), lib.Paths.size() - 1);
        EXPECT_EQ(cache.Save(), 0);
        TProbeCache again(cacheFile);
        EXPECT_TRUE(again.Load());
    }
    // Another version's file is no damage: taken as empty without a line.
    std::string older = good;
    // sizeof counts the closing zero, so this is index 8, the byte right behind the marker. The
    // rest stays as it was, and still no line about damage may appear, unlike for the flipped bit
    // above.
    older[sizeof "TFPROBE"] = 1;
    testsupport::WriteFile(cacheFile, older);
    {
        TProbeCache cache(cacheFile);
        std::string line;
        EXPECT_FALSE(cache.Load(&line));
        EXPECT_EQ(line, "");
    }
    // A FIFO or a folder in its place is one line and an empty cache, at
    // once; the next save puts a good file there.
    for (const bool fifo : {true, false}) {
        // The first pass removes the regular file, the second one the file saved in place of the
        // FIFO. Neither mkfifo nor create_directory would put its own kind there otherwise.
        std::filesystem::remove(cacheFile);
        if (fifo)
            ASSERT_EQ(::mkfifo(cacheFile.c_str(), 0600), 0);
        else
            std::filesystem::create_directory(cacheFile);
        TProbeCache cache(cacheFile);
        std::string line;
        // An ordinary open of a FIFO for reading waits until someone writes, so Load must get past
        // it without waiting or this test would hang.
        EXPECT_FALSE(cache.Load(&line));
        // rfind with position 0 asks whether the line starts with this text. The reason in the
        // brackets is left open, as it differs between the FIFO and the folder.
        EXPECT_EQ(line.rfind("Probe cache " + cacheFile + " cannot be read (", 0), 0u) << line;
        ProbeAll(lib.Paths, &cache);
        // The FIFO is replaced by a cache file and Save returns 0. For the folder a non-zero
        // result is expected.
        EXPECT_EQ(cache.Save() == 0, fifo);
    }
    std::filesystem::remove(cacheFile);
    // A cache that cannot be written is reported, never thrown.
    testsupport::WriteFile(lib.Dir / "afile", "x");
    // The parent is a plain file, so nothing can be created below it, whoever runs the test.
    // Taking away write rights would not stop root.
    TProbeCache unwritable(lib.Dir / "afile/probes.bin");
    ProbeAll(lib.Paths, &unwritable);
    EXPECT_NE(unwritable.Save(), 0);
}

TEST(ProbeCache, LivesInTheCacheHome) {
    {
        testsupport::EnvGuard xdg("XDG_CACHE_HOME", "/x/cache");
        EXPECT_EQ(TProbeCache::DefaultPath(), "/x/cache/trackferry/probes.bin");
    }
    // With the variable unset, the path falls back to .cache under HOME, so HOME is set as well to
    // make the result the same on each machine.
    testsupport::EnvGuard xdg("XDG_CACHE_HOME", nullptr);
    testsupport::EnvGuard home("HOME", "/home/u");
    EXPECT_EQ(TProbeCache::DefaultPath(), "/home/u/.cache/trackferry/probes.bin");
}

// A profile that levels measures each song as it is probed, once: the
// figures and the album a song belongs to are kept with the probe, so a
// second load measures nothing, and an entry probed without its figure
// (another profile's load) is measured when first asked for and kept.
TEST(ProbeCache, LoudnessIsMeasuredOnceAndKept) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "lib");
    const std::string loud = testsupport::MakeAudio(dir / "lib/loud.flac", TFixtureFormat::Flac, {.Seconds = 1.5});
    const std::string quiet =
        testsupport::MakeAudio(dir / "lib/quiet.mp3", TFixtureFormat::Mp3Cbr, {.Seconds = 1.5, .LevelDb = -12});
    testsupport::TFixtureTags tags;
    tags.Artist = "Band";
    tags.Album = "Live";
    testsupport::WriteTags(loud, tags);
    // The same tags object is used again, so loud.flac is already written without an album artist
    // and quiet.mp3 gets one on top of the same artist and album.
    tags.AlbumArtist = "Various";
    testsupport::WriteTags(quiet, tags);
    const std::vector<std::string> paths = {loud, quiet, testsupport::MakeNotAudio(dir / "lib/x.mp3")};
    const std::string cacheFile = dir / "probes.bin";

    // One load from start to end with a fresh cache object, so what one run passes to the next
    // goes through the file. The result of Load is not checked, because the first run finds no
    // file yet.
    const auto run = [&](bool measure, std::size_t probed, std::size_t measured) {
        TProbeCache cache(cacheFile);
        cache.Load();
        TProber prober(paths, &cache);
        prober.MeasureLoudness(measure);
        prober.Start();
        prober.Wait();
        EXPECT_EQ(prober.Probed(), probed);
        EXPECT_EQ(prober.Measured(), measured);
        EXPECT_EQ(cache.Save(), 0);
        // Copies the infos, since the prober they live in ends with this call.
        return std::vector<TAudioInfo>{prober.Info(0), prober.Info(1), prober.Info(2)};
    };
    const auto plain = run(false, 3, 0);
    EXPECT_FALSE(plain[0].Loudness.Measured);
    EXPECT_EQ(plain[0].AlbumKey, "Band\nLive");  // no album artist: the artist
    EXPECT_EQ(plain[1].AlbumKey, "Various\nLive");

    // Nothing is probed again, but the two songs lack their loudness and are measured. The text
    // file has no sound and stays out of the count.
    const auto first = run(true, 0, 2);
    ASSERT_TRUE(first[0].Loudness.Measured && first[1].Loudness.Measured);
    EXPECT_FALSE(first[2].Loudness.Measured);
    // The tones differ by the 12 dB given as LevelDb, and a change of level moves the loudness by
    // the same amount. The margin of 1 leaves room for the lossy MP3.
    EXPECT_NEAR(first[0].Loudness.IntegratedLufs - first[1].Loudness.IntegratedLufs, 12, 1);
    EXPECT_NEAR(first[0].Loudness.Seconds, 1.5, 0.05);

    // Zero measured shows that the figures were stored, and that the text file without a figure is
    // not tried again on each load.
    const auto again = run(true, 0, 0);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(again[i].Loudness, first[i].Loudness) << i;
        EXPECT_EQ(again[i].AlbumKey, first[i].AlbumKey) << i;
    }
}
