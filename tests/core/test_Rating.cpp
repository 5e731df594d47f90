/*
 * Checks how ratings kept on different scales become one to five stars, or kUnrated where there is
 * no usable rating. The conversions are first tested on bare values. Then short audio files are
 * made, tagged through TagLib, saved and closed, and ReadRating has to find the rating from the
 * path alone. The values written to the files are read on those same scales, so a changed
 * conversion can fail both tests.
 */
#include <gtest/gtest.h>

#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/xiphcomment.h>
#include <taglib/opusfile.h>

#include "AudioFixtures.h"
#include "TestSupport.h"
#include "core/audio/uRating.h"

using testsupport::TFixtureFormat;

TEST(Rating, ScalesMapToStars) {
    struct Case {
        // The steps are uneven: 31 is still one star and 159 still three, while 224 is already
        // five.
        int Popm, Stars;
    } popm[] = {{0, kUnrated}, {1, 1}, {31, 1}, {64, 2}, {128, 3}, {196, 4}, {255, 5}, {224, 5}, {159, 3}};
    for (const auto& c : popm) EXPECT_EQ(StarsFromPopm(c.Popm), c.Stars) << c.Popm;
    struct Text {
        const char* Text;
        // Numbers up to 5 are stars and larger ones a percentage, so "5" is five stars but "6"
        // only one. "3.5" rounds up to 4; zero, negative numbers and words give no rating.
        int Stars;
    } texts[] = {{"4", 4}, {"5", 5}, {"1", 1}, {"80", 4}, {"100", 5}, {"60", 3}, {"6", 1},
                 {"0", kUnrated}, {"", kUnrated}, {"good", kUnrated}, {"-3", kUnrated}, {"3.5", 4}};
    for (const auto& c : texts) EXPECT_EQ(StarsFromText(c.Text), c.Stars) << c.Text;
    EXPECT_EQ(StarsFromFraction(0.8), 4);
    // A fraction of 0.0 is a rating and gives the lowest star, and a negative one means unrated.
    // On the percent scale below, 0 itself means unrated.
    EXPECT_EQ(StarsFromFraction(0.0), 1);
    EXPECT_EQ(StarsFromFraction(1.0), 5);
    EXPECT_EQ(StarsFromFraction(-1), kUnrated);
    EXPECT_EQ(StarsFromPercent(60), 3);
    EXPECT_EQ(StarsFromPercent(0), kUnrated);
}

// Each way a player stores a rating, written into a real file and read back.
TEST(Rating, ReadFromWhereEachPlayerWritesIt) {
    testsupport::TempDir dir;
    auto make = [&](const char* name, TFixtureFormat format) {
        return testsupport::MakeAudio(dir / name, format, {.Seconds = 0.2});
    };
    const std::string popm = make("popm.mp3", TFixtureFormat::Mp3Cbr);
    {
        // The block closes the TagLib file before ReadRating opens the same path; the blocks below
        // do likewise.
        TagLib::MPEG::File f(popm.c_str());
        auto* frame = new TagLib::ID3v2::PopularimeterFrame();
        frame->setEmail("someone@example.org");
        frame->setRating(196);
        // The true makes TagLib create the tag if the file has none. The tag takes ownership of
        // the frame, so it must not be deleted here.
        f.ID3v2Tag(true)->addFrame(frame);
        ASSERT_TRUE(f.save());
    }
    const std::string fmps = make("fmps.mp3", TFixtureFormat::Mp3Cbr);
    {
        TagLib::MPEG::File f(fmps.c_str());
        auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame("FMPS_Rating", TagLib::StringList("0.4"));
        f.ID3v2Tag(true)->addFrame(frame);
        ASSERT_TRUE(f.save());
    }
    const std::string percent = make("percent.flac", TFixtureFormat::Flac);
    const std::string stars = make("stars.flac", TFixtureFormat::Flac);
    // Both files use the same field, so the value alone decides the scale: "100" is a percentage
    // and gives five stars, "1" is one star.
    for (const auto& [path, value] : {std::pair{percent, "100"}, std::pair{stars, "1"}}) {
        TagLib::FLAC::File f(path.c_str());
        f.xiphComment(true)->addField("RATING", value);
        ASSERT_TRUE(f.save());
    }
    const std::string opus = make("fmps.opus", TFixtureFormat::Opus);
    {
        TagLib::Ogg::Opus::File f(opus.c_str());
        f.tag()->addField("FMPS_RATING", "0.6");
        ASSERT_TRUE(f.save());
    }
    const std::string m4a = make("rate.m4a", TFixtureFormat::AacLc);
    {
        TagLib::MP4::File f(m4a.c_str());
        f.tag()->setItem("rate", TagLib::MP4::Item(TagLib::StringList("40")));
        ASSERT_TRUE(f.save());
    }
    const std::string none = make("none.flac", TFixtureFormat::Flac);
    testsupport::WriteFile(dir / "text.mp3", "not audio");

    // The fractions 0.4 and 0.6 give 2 and 3 stars, the 40 in the MP4 item 2. An untagged file, a
    // text file named .mp3 and a missing path all come back as unrated.
    struct Case {
        std::string Path;
        int Stars;
    } cases[] = {{popm, 4}, {fmps, 2}, {percent, 5}, {stars, 1}, {opus, 3}, {m4a, 2},
                 {none, kUnrated}, {dir / "text.mp3", kUnrated}, {dir / "missing.mp3", kUnrated}};
    for (const Case& c : cases) EXPECT_EQ(ReadRating(c.Path), c.Stars) << c.Path;
}
