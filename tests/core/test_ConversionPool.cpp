// The conversion pool: many files converted on every core, handed to one
// writer in the order they were added, never far ahead of it, from the cache
// when converted before, and stopped at once on abort.
#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <thread>

#include "AudioFixtures.h"
#include "TestSupport.h"
#include "core/audio/uConversionCache.h"
#include "core/audio/uConversionPool.h"

using testsupport::TempDir;
using testsupport::TFixtureFormat;
using TWait = TConversionPool::TWait;

namespace {

const TConversion kCar{};

std::string ReadAll(TConverted& item) {
    std::string out;
    char buffer[50000];  // not a divisor of any size: reads end mid-buffer
    for (;;) {
        const std::int64_t n = item.Read(buffer, sizeof buffer);
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// Songs of different lengths, so that they finish out of order, and a
// broken one among them.
std::vector<std::string> MakeSongs(const TempDir& dir, std::vector<double> seconds, int broken = -1) {
    std::vector<std::string> songs;
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        const std::string path = dir / ("song" + std::to_string(i) + ".flac");
        if (static_cast<int>(i) == broken)
            testsupport::MakeNotAudio(path);
        else
            testsupport::MakeAudio(path, TFixtureFormat::Flac, {.Seconds = seconds[i], .Frequency = 220.0 + 50.0 * static_cast<double>(i)});
        songs.push_back(path);
    }
    return songs;
}

std::vector<TConverted> TakeAll(TConversionPool& pool) {
    std::vector<TConverted> all;
    TConverted item;
    while (pool.Next(item) == TWait::Ready) all.push_back(std::move(item));
    return all;
}

}  // namespace

// Every file comes back in the order added, each with the bytes a lone
// conversion gives; a file that fails takes its place with its reason. A
// second pool over the same files takes every one from the cache: nothing is
// converted, and the bytes are the same.
TEST(ConversionPool, HandsEveryFileInOrderThenFromTheCache) {
    TempDir dir;
    const auto songs = MakeSongs(dir, {3.0, 0.4, 2.0, 1.0, 0.3, 1.5}, 3);
    TConversionCache cache(dir / "cache");
    ASSERT_EQ(cache.Open(), 0);

    std::vector<std::string> alone(songs.size());
    for (std::size_t i = 0; i < songs.size(); ++i) TConverter(kCar).Convert(songs[i], alone[i]);

    for (const bool warm : {false, true}) {
        SCOPED_TRACE(warm ? "warm" : "cold");
        TConversionPool pool(kCar, &cache, 3);
        pool.Add(songs);
        pool.CloseInput();
        std::vector<TConverted> all = TakeAll(pool);
        ASSERT_EQ(all.size(), songs.size());
        std::int64_t bytes = 0;
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i].Index, i);
            EXPECT_EQ(all[i].Source, songs[i]);
            if (i == 3) {
                EXPECT_EQ(all[i].Status, TConvertStatus::Failed);
                EXPECT_EQ(all[i].Error, "No audio stream");
                continue;
            }
            ASSERT_TRUE(all[i].Ok()) << all[i].Error;
            EXPECT_EQ(all[i].FromCache, warm);
            EXPECT_EQ(all[i].Size, static_cast<std::int64_t>(alone[i].size()));
            EXPECT_EQ(ReadAll(all[i]), alone[i]) << i;
            bytes += all[i].Size;
        }
        const TConvertProgress p = pool.Progress();
        EXPECT_EQ(p.Total, 6);
        EXPECT_EQ(p.Finished, 6);
        EXPECT_EQ(p.Converted, warm ? 0 : 5);
        EXPECT_EQ(p.FromCache, warm ? 5 : 0);
        EXPECT_EQ(p.Failed, 1);
        EXPECT_EQ(p.BytesOut, bytes);
    }
    EXPECT_EQ(cache.EntryCount(), 5u);
}

// The workers stay at most `ahead` files in front of the writer, however
// long it takes; as it takes files, they go on.
TEST(ConversionPool, WorksNoFurtherAheadThanAllowed) {
    TempDir dir;
    const auto songs = MakeSongs(dir, std::vector<double>(8, 0.3));
    TConversionPool pool(kCar, nullptr, 3, 2);
    pool.Add(songs);
    pool.CloseInput();
    // A third converter stands idle: once two files are done, none other
    // was taken up, and none can be until the writer takes one.
    TConvertProgress p = pool.WaitForProgress([](const TConvertProgress& now) { return now.Finished >= 2; });
    EXPECT_EQ(p.Started, 2);
    EXPECT_EQ(p.Finished, 2);

    TConverted first;
    ASSERT_EQ(pool.Next(first), TWait::Ready);
    p = pool.WaitForProgress([](const TConvertProgress& now) { return now.Finished >= 3; });
    EXPECT_EQ(p.Started, 3);
    EXPECT_EQ(p.Finished, 3);
    EXPECT_EQ(TakeAll(pool).size(), 7u);
}

// Files can be added while the writer takes them (a fill topping up what is
// left of the space); until the input is closed, an empty pool says Pending.
TEST(ConversionPool, TakesMoreFilesUntilClosed) {
    TempDir dir;
    const auto songs = MakeSongs(dir, {0.3, 0.3, 0.3});
    TConversionPool pool(kCar, nullptr, 2);
    EXPECT_EQ(pool.Add(songs[0]), 0u);
    TConverted item;
    ASSERT_EQ(pool.Next(item), TWait::Ready);
    EXPECT_EQ(item.Index, 0u);
    EXPECT_EQ(pool.Next(item, std::chrono::milliseconds(50)), TWait::Pending);
    EXPECT_EQ(pool.Add(songs[1]), 1u);
    EXPECT_EQ(pool.Add(songs[2]), 2u);
    pool.CloseInput();
    ASSERT_EQ(pool.Next(item), TWait::Ready);
    EXPECT_EQ(item.Index, 1u);
    ASSERT_EQ(pool.Next(item), TWait::Ready);
    EXPECT_EQ(item.Index, 2u);
    EXPECT_EQ(pool.Next(item), TWait::Finished);
    EXPECT_EQ(pool.Progress().Total, 3);
}

// Where the cache cannot keep a conversion, the writer gets it all the same,
// from the file the conversion was streamed to.
TEST(ConversionPool, WithoutAWorkingCacheTheWriterReadsTheConversionsFile) {
    TempDir dir;
    const auto songs = MakeSongs(dir, {0.5, 0.5});
    TConversionCache unopened(dir / "cache");  // never opened: keeps nothing
    TConversionPool pool(kCar, &unopened, 2);
    pool.Add(songs);
    pool.CloseInput();
    auto all = TakeAll(pool);
    ASSERT_EQ(all.size(), 2u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::string alone;
        ASSERT_TRUE(TConverter(kCar).Convert(songs[i], alone).Ok());
        EXPECT_FALSE(all[i].FromCache);
        EXPECT_EQ(all[i].Size, static_cast<std::int64_t>(alone.size()));
        EXPECT_EQ(ReadAll(all[i]), alone);
    }
}

// With no count given, the pool runs one converter per processor this
// process may run on, not per processor of the machine.
TEST(ConversionPool, CountsTheProcessorsItMayRunOn) {
    int threads = 0;
    std::thread pinned([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        TConversionPool pool(kCar, nullptr);
        threads = pool.Threads();
    });
    pinned.join();
    EXPECT_EQ(threads, 1);
    TConversionPool all(kCar, nullptr);
    EXPECT_EQ(all.Threads(), platform::ProcessorCount());
}

// An abort from another thread ends the pool: the writer is told Finished,
// what was being converted stops (aborted, not failed), the threads end,
// and the cache holds only whole conversions.
TEST(ConversionPool, AbortStopsEverything) {
    TempDir dir;
    const auto songs = MakeSongs(dir, std::vector<double>(6, 30.0));
    TConversionCache cache(dir / "cache");
    ASSERT_EQ(cache.Open(), 0);
    {
        TConversionPool pool(kCar, &cache, 2);
        pool.Add(songs);
        pool.CloseInput();
        // Once both converters are at work.
        std::thread stopper([&] {
            pool.WaitForProgress([](const TConvertProgress& now) { return now.Started >= 2; });
            pool.Abort();
        });
        TConverted item;
        TWait wait = TWait::Ready;
        while ((wait = pool.Next(item)) == TWait::Ready) {
        }
        stopper.join();
        EXPECT_EQ(wait, TWait::Finished);
        EXPECT_TRUE(pool.Aborted());
        const TConvertProgress p = pool.Progress();
        EXPECT_LT(p.Converted, 6);
        EXPECT_EQ(p.Failed, 0);
        EXPECT_EQ(pool.Next(item), TWait::Finished);
    }
    TConversionCache after(dir / "cache");
    ASSERT_EQ(after.Open(), 0);
    for (const auto& name : testsupport::Names(dir / "cache")) EXPECT_FALSE(name.starts_with(".tmp-")) << name;
    for (const auto& song : songs)
        if (const auto size = after.CachedSize(TConversionCache::KeyOf(song, kCar))) {
            std::string alone;
            ASSERT_TRUE(TConverter(kCar).Convert(song, alone).Ok());
            EXPECT_EQ(*size, static_cast<std::int64_t>(alone.size()));
        }
}
