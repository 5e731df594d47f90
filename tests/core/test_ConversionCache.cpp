// The conversion cache: one entry per source and conversion, written whole
// or not at all, held to its cap by dropping what was used least recently.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "TestSupport.h"
#include "core/audio/uConversionCache.h"
#include "core/audio/uConverter.h"
#include "core/platform/Platform.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

// A key as KeyOf makes them, numbered.
std::string Key(int n) {
    char name[40];
    std::snprintf(name, sizeof name, "%032x.mp3", n);
    return name;
}

std::string Content(int n, std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = static_cast<std::uint32_t>(n) * 2654435761u + 1;
    for (auto& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

std::string ReadAll(TCachedFile& file) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const auto n = ::read(file.File.get(), buffer, sizeof buffer);
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

std::vector<std::string> Temporaries(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& name : testsupport::Names(folder))
        if (name.starts_with(".tmp-")) out.push_back(name);
    return out;
}

}  // namespace

// The key names who the source is and how it is converted: any change to
// either is another entry; the same file and settings are the same entry.
TEST(ConversionCache, KeyChangesWithTheSourceAndTheSettings) {
    TempDir dir;
    const std::string song = dir / "song.flac";
    WriteFile(song, "not really flac, but a file");
    const TConversion car{};
    const std::string key = TConversionCache::KeyOf(song, car);
    ASSERT_EQ(key.size(), 36u);
    EXPECT_TRUE(key.ends_with(".mp3"));
    EXPECT_EQ(TConversionCache::KeyOf(song, car), key);

    const auto with = [&](auto change) {
        TConversion c = car;
        change(c);
        return TConversionCache::KeyOf(song, c);
    };
    const std::string settings[] = {
        with([](TConversion& c) { c.BitRateKbps = 256; }),
        with([](TConversion& c) { c.MaxSampleRate = 44100; }),
        with([](TConversion& c) { c.CoverMaxPx = 500; }),
        with([](TConversion& c) { c.Tags = TTagFormat::Mp4; }),
        with([](TConversion& c) { c.Format = TOutputFormat::Aac; }),
    };
    for (const std::string& other : settings) EXPECT_NE(other, key);
    EXPECT_TRUE(settings[4].ends_with(".m4a"));

    // The same bytes under another path, or written anew, are another source.
    WriteFile(dir / "copy.flac", ReadFile(song));
    EXPECT_NE(TConversionCache::KeyOf(dir / "copy.flac", car), key);
    fs::last_write_time(song, fs::last_write_time(song) - std::chrono::seconds(5));
    const std::string touched = TConversionCache::KeyOf(song, car);
    EXPECT_NE(touched, key);
    const auto time = fs::last_write_time(song);
    fs::rename(dir / "copy.flac", song);  // same path, size and time: another inode
    fs::last_write_time(song, time);
    EXPECT_NE(TConversionCache::KeyOf(song, car), touched);

    // LAME moves on apart from libavcodec: its own version is part of the key.
    EXPECT_NE(EncoderVersion(TOutputFormat::Mp3).find(" lame 3."), std::string::npos) << EncoderVersion(TOutputFormat::Mp3);
    EXPECT_NE(EncoderVersion(TOutputFormat::Aac), EncoderVersion(TOutputFormat::Mp3));

    EXPECT_EQ(TConversionCache::KeyOf(dir / "missing.flac", car), "");
    EXPECT_EQ(TConversionCache::KeyOf(dir.path(), car), "");
}

// What is stored is found again with its exact size and bytes, under its
// key's name, and nothing else is left in the folder.
TEST(ConversionCache, StoresAndFindsTheSameBytes) {
    TempDir dir;
    TConversionCache cache(dir / "converted");
    ASSERT_EQ(cache.Open(), 0);
    EXPECT_FALSE(cache.Find(Key(1)).Ok());
    EXPECT_EQ(cache.CachedSize(Key(1)), std::nullopt);

    const std::string bytes = Content(1, 300000);
    TCachedFile stored = cache.Store(Key(1), bytes);
    ASSERT_TRUE(stored.Ok()) << stored.Error;
    EXPECT_EQ(stored.Size, 300000);
    EXPECT_EQ(ReadAll(stored), bytes);

    EXPECT_EQ(cache.CachedSize(Key(1)), 300000);
    TCachedFile found = cache.Find(Key(1));
    ASSERT_TRUE(found.Ok());
    EXPECT_EQ(ReadAll(found), bytes);
    EXPECT_EQ(testsupport::Names(dir / "converted"), std::vector<std::string>{Key(1)});
    EXPECT_EQ(cache.TotalBytes(), 300000);

    // Another object over the folder (another run) finds it too.
    TConversionCache again(dir / "converted");
    ASSERT_EQ(again.Open(), 0);
    EXPECT_EQ(again.CachedSize(Key(1)), 300000);
    EXPECT_EQ(again.EntryCount(), 1u);

    EXPECT_EQ(cache.Store("../escape.mp3", bytes).Error, EINVAL);
}

// Over the cap, the entries used longest ago go first; a use is a lookup as
// much as a store. A later run over the folder keeps the same order.
TEST(ConversionCache, EvictsTheLeastRecentlyUsed) {
    TempDir dir;
    const std::string folder = dir / "converted";
    TConversionCache cache(folder, 300);
    ASSERT_EQ(cache.Open(), 0);
    for (int n : {1, 2, 3}) ASSERT_TRUE(cache.Store(Key(n), Content(n, 100)).Ok());
    EXPECT_EQ(cache.CachedSize(Key(1)), 100);  // 1 is now used after 2 and 3
    ASSERT_TRUE(cache.Store(Key(4), Content(4, 100)).Ok());
    EXPECT_EQ(testsupport::Names(folder), (std::vector<std::string>{Key(1), Key(3), Key(4)}));

    EXPECT_TRUE(cache.Find(Key(3)).Ok());
    ASSERT_TRUE(cache.Store(Key(5), Content(5, 100)).Ok());  // 1 (used before 4, 3) goes
    EXPECT_EQ(testsupport::Names(folder), (std::vector<std::string>{Key(3), Key(4), Key(5)}));
    EXPECT_EQ(cache.TotalBytes(), 300);

    // Used in order 4, 3, 5: a later run with room for two drops 4.
    TConversionCache later(folder, 200);
    ASSERT_EQ(later.Open(), 0);
    EXPECT_EQ(testsupport::Names(folder), (std::vector<std::string>{Key(3), Key(5)}));
    later.SetCapBytes(100);
    EXPECT_EQ(testsupport::Names(folder), (std::vector<std::string>{Key(5)}));

    // An entry larger than the cap is not kept, but its store still hands
    // the bytes back whole.
    later.SetCapBytes(50);
    TCachedFile big = later.Store(Key(6), Content(6, 120));
    ASSERT_TRUE(big.Ok());
    EXPECT_EQ(ReadAll(big), Content(6, 120));
    EXPECT_TRUE(testsupport::Names(folder).empty());
    EXPECT_FALSE(later.Find(Key(6)).Ok());
}

// A run killed while it stores leaves no partial entry: every entry there
// is whole, and the next run removes the killed one's temporary file.
TEST(ConversionCache, AKilledStoreLeavesNoPartialEntry) {
    TempDir dir;
    const std::string folder = dir / "converted";
    constexpr std::size_t kSize = 1 << 20;
    std::mt19937 gen(4711);
    int killedMidWrite = 0;
    for (int round = 0; round < 12; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TConversionCache cache(folder, std::int64_t{1} << 40);
            if (cache.Open() != 0) ::_exit(2);
            for (int n = round * 1000;; ++n) cache.Store(Key(n), Content(n, kSize));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + gen() % 280));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;
        if (!Temporaries(folder).empty()) ++killedMidWrite;

        TConversionCache next(folder);
        ASSERT_EQ(next.Open(), 0);
        EXPECT_TRUE(Temporaries(folder).empty()) << "round " << round;
        for (const auto& name : testsupport::Names(folder)) {
            const int n = static_cast<int>(std::stoul(name.substr(0, 32), nullptr, 16));
            ASSERT_EQ(ReadFile(folder + "/" + name), Content(n, kSize)) << "round " << round << ": " << name;
        }
    }
    EXPECT_GT(killedMidWrite, 0);  // the kills did land inside writes
}

// Where the cache lives: the XDG cache folder, else ~/.cache.
TEST(ConversionCache, Folder) {
    struct TCase {
        const char* Xdg;
        const char* Home;
        const char* Expected;
    };
    const TCase cases[] = {
        {"/x/cache", "/home/u", "/x/cache"},
        {"/x/cache/", "/home/u", "/x/cache"},
        {nullptr, "/home/u", "/home/u/.cache"},
        {"", "/home/u", "/home/u/.cache"},
        {"relative/cache", "/home/u", "/home/u/.cache"},
        {nullptr, nullptr, ""},
    };
    for (const TCase& c : cases) EXPECT_EQ(platform::ChooseXdgHome(c.Xdg, c.Home, "/.cache"), c.Expected);
    EXPECT_TRUE(TConversionCache::DefaultFolder().ends_with("/trackferry/converted/"));
    EXPECT_EQ(TConversionCache::kDefaultCapBytes, std::int64_t{10} * 1024 * 1024 * 1024);
}
