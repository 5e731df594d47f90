// The conversion cache: one entry per source and conversion, written whole
// or not at all, held to its cap by dropping what was used least recently.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "TestSupport.h"
#include "Unprivileged.h"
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

// The key names what the source is and how it is converted: any change to
// either is another entry; the same file and settings are the same entry,
// whatever path it is reached by.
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
        with([](TConversion& c) { c.GainDb = -3.5; }),  // levelled: another entry than the plain one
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

    // Another spelling of the same file is the same entry.
    fs::create_directories(dir / "sub");
    fs::create_symlink(song, dir / "link.flac");
    fs::create_hard_link(song, dir / "hard.flac");
    testsupport::CwdGuard cwd;
    fs::current_path(dir / "sub");
    const std::string now = TConversionCache::KeyOf(song, car);
    for (const std::string& spelling : {std::string("../song.flac"), dir / "sub/../song.flac", dir / "./song.flac",
                                        dir / "link.flac", dir / "hard.flac"})
        EXPECT_EQ(TConversionCache::KeyOf(spelling, car), now) << spelling;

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
    EXPECT_EQ(cache.TotalBytes(), 300000 + TConversionCache::kEntryHeaderBytes);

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
    // Each entry takes 100 bytes and its header.
    const std::int64_t entry = 100 + TConversionCache::kEntryHeaderBytes;
    TConversionCache cache(folder, 3 * entry);
    ASSERT_EQ(cache.Open(), 0);
    for (int n : {1, 2, 3}) ASSERT_TRUE(cache.Store(Key(n), Content(n, 100)).Ok());
    EXPECT_EQ(cache.CachedSize(Key(1)), 100);  // 1 is now used after 2 and 3
    ASSERT_TRUE(cache.Store(Key(4), Content(4, 100)).Ok());
    EXPECT_EQ(testsupport::Names(folder), (std::vector<std::string>{Key(1), Key(3), Key(4)}));

    EXPECT_TRUE(cache.Find(Key(3)).Ok());
    ASSERT_TRUE(cache.Store(Key(5), Content(5, 100)).Ok());  // 1 (used before 4, 3) goes
    EXPECT_EQ(testsupport::Names(folder), (std::vector<std::string>{Key(3), Key(4), Key(5)}));
    EXPECT_EQ(cache.TotalBytes(), 3 * entry);

    // Used in order 4, 3, 5: a later run with room for two drops 4.
    TConversionCache later(folder, 2 * entry);
    ASSERT_EQ(later.Open(), 0);
    EXPECT_EQ(testsupport::Names(folder), (std::vector<std::string>{Key(3), Key(5)}));
    later.SetCapBytes(entry);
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
// is whole, and the next run removes the killed one's temporary file. The
// child says when it starts to store an entry, and is killed a moment after
// it starts one of its first few: inside that store, mostly while it writes.
TEST(ConversionCache, AKilledStoreLeavesNoPartialEntry) {
    TempDir dir;
    const std::string folder = dir / "converted";
    const auto sizeOf = [](int n) { return std::size_t{65536} * (1 + static_cast<std::size_t>(n) * 7919 % 16); };
    // A store's length here (the build, the machine's load): the kills fall
    // within about one of the largest.
    std::uint32_t moments = 100;
    {
        TempDir trial;
        TConversionCache cache(trial / "converted", std::int64_t{1} << 40);
        ASSERT_EQ(cache.Open(), 0);
        const std::string bytes = Content(0, std::size_t{16} << 16);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(cache.Store(Key(0), bytes).Ok());
        const auto span = std::chrono::steady_clock::now() - started;
        moments = static_cast<std::uint32_t>(
            std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(span).count(), 100));
    }
    std::mt19937 gen(4711);
    int killedMidWrite = 0;
    std::set<std::string> checked;
    for (int round = 0; round < 24; ++round) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            TConversionCache cache(folder, std::int64_t{1} << 40);
            if (cache.Open() != 0) ::_exit(2);
            for (int n = round * 1000;; ++n) {
                const std::string bytes = Content(n, sizeOf(n));
                if (::write(pipeFds[1], "s", 1) != 1) ::_exit(4);
                cache.Store(Key(n), bytes);
            }
        }
        ::close(pipeFds[1]);
        const int stored = 1 + static_cast<int>(gen() % 4);
        int told = 0;
        for (char ack = 0; told < stored && ::read(pipeFds[0], &ack, 1) == 1;) ++told;
        // The moment of the kill inside that store, at random: not a wait.
        std::this_thread::sleep_for(std::chrono::microseconds(gen() % moments));
        ::kill(child, SIGKILL);
        ::close(pipeFds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_EQ(told, stored) << "round " << round << ": the child ended early";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;
        if (!Temporaries(folder).empty()) ++killedMidWrite;

        TConversionCache next(folder);
        ASSERT_EQ(next.Open(), 0);
        EXPECT_TRUE(Temporaries(folder).empty()) << "round " << round;
        // The entries of earlier rounds were read whole then; each round
        // reads only the ones it added, and that the old ones are still there.
        std::set<std::string> names;
        for (const auto& name : testsupport::Names(folder)) names.insert(name);
        EXPECT_TRUE(std::includes(names.begin(), names.end(), checked.begin(), checked.end())) << "round " << round;
        int added = 0;
        for (const auto& name : names) {
            if (checked.contains(name)) continue;
            const int n = static_cast<int>(std::stoul(name.substr(0, 32), nullptr, 16));
            TCachedFile found = next.Find(name);
            ASSERT_TRUE(found.Ok()) << "round " << round << ": " << name;
            ASSERT_EQ(ReadAll(found), Content(n, sizeOf(n))) << "round " << round << ": " << name;
            checked.insert(name);
            ++added;
        }
        EXPECT_TRUE(next.TakeLines().empty());
    }
    EXPECT_GT(killedMidWrite, 0);  // the kills did land inside writes
}

// An entry is handed out only when its length and hash match what was
// stored under its name: one cut short, one with another entry's file in its
// place (same size, its own header whole), one with a byte changed or its
// header gone is removed, with one line naming the song, and stored anew.
TEST(ConversionCache, AnEntryThatDoesNotMatchIsRemovedAndNeverHandedOut) {
    TempDir dir;
    const std::string folder = dir / "converted";
    const std::string path1 = folder + "/" + Key(1);
    const struct {
        const char* what;
        std::function<std::string(const std::string& own, const std::string& other)> damage;
        std::string reason;
    } cases[] = {
        {"cut short", [](const std::string& own, const std::string&) { return own.substr(0, own.size() - 1000); },
         "it holds 4000 bytes where its header says 5000"},
        {"another entry's file", [](const std::string&, const std::string& other) { return other; },
         "its bytes differ from what was stored"},
        {"a byte changed",
         [](std::string own, const std::string&) {
             own[own.size() / 2] ^= 1;
             return own;
         },
         "its bytes differ from what was stored"},
        {"no header", [&](const std::string&, const std::string&) { return Content(1, 5000); },
         "its header is missing or damaged"},
        {"empty", [](const std::string&, const std::string&) { return std::string(); },
         "its header is missing or damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        {
            TConversionCache cache(folder);
            ASSERT_EQ(cache.Open(), 0);
            ASSERT_TRUE(cache.Store(Key(1), Content(1, 5000)).Ok());
            ASSERT_TRUE(cache.Store(Key(2), Content(2, 5000)).Ok());
        }
        WriteFile(path1, c.damage(ReadFile(path1), ReadFile(folder + "/" + Key(2))));
        TConversionCache cache(folder);
        ASSERT_EQ(cache.Open(), 0);
        EXPECT_FALSE(cache.Find(Key(1), "/music/a.flac").Ok());
        EXPECT_EQ(cache.TakeLines(), std::vector<std::string>{"Cached conversion of /music/a.flac did not match its "
                                                              "check (" + c.reason +
                                                              "): it was removed and is converted anew."});
        EXPECT_EQ(testsupport::Names(folder), std::vector<std::string>{Key(2)});
        EXPECT_EQ(cache.KnownSize(Key(1)), std::nullopt);
        // The other entry is untouched; the song's new conversion is kept.
        TCachedFile other = cache.Find(Key(2));
        ASSERT_TRUE(other.Ok());
        EXPECT_EQ(ReadAll(other), Content(2, 5000));
        ASSERT_TRUE(cache.Store(Key(1), Content(1, 5000)).Ok());
        TCachedFile again = cache.Find(Key(1));
        ASSERT_TRUE(again.Ok());
        EXPECT_EQ(ReadAll(again), Content(1, 5000));
        EXPECT_TRUE(cache.TakeLines().empty());
    }
}

// A conversion finished in a file is kept from the file: by descriptor (read
// from its start, whatever its position) or by path. A file shorter than
// said is not kept, and is no fault of the cache.
TEST(ConversionCache, StoresAFinishedFile) {
    TempDir dir;
    TConversionCache cache(dir / "converted");
    ASSERT_EQ(cache.Open(), 0);
    const std::string bytes = Content(7, 3 << 20);
    WriteFile(dir / "out.mp3", bytes);
    {
        const platform::TFd fd(platform::OpenForRead(dir / "out.mp3"));
        ASSERT_GE(fd.get(), 0);
        char skip[100];
        ASSERT_EQ(::read(fd.get(), skip, sizeof skip), 100);
        TCachedFile stored = cache.Store(Key(7), fd.get(), static_cast<std::int64_t>(bytes.size()));
        ASSERT_TRUE(stored.Ok()) << stored.Error;
        EXPECT_EQ(ReadAll(stored), bytes);
        EXPECT_EQ(cache.Store(Key(8), fd.get(), static_cast<std::int64_t>(bytes.size()) + 1).Error, EIO);
    }
    TCachedFile byPath = cache.StoreFile(Key(9), dir / "out.mp3");
    ASSERT_TRUE(byPath.Ok()) << byPath.Error;
    EXPECT_EQ(byPath.Size, static_cast<std::int64_t>(bytes.size()));
    EXPECT_NE(cache.StoreFile(Key(10), dir / "missing.mp3").Error, 0);
    EXPECT_EQ(testsupport::Names(dir / "converted"), (std::vector<std::string>{Key(7), Key(9)}));
    TCachedFile found = cache.Find(Key(9));
    ASSERT_TRUE(found.Ok());
    EXPECT_EQ(ReadAll(found), bytes);
    EXPECT_TRUE(cache.TakeLines().empty());
}

// A folder that cannot be used is found at Open; one that stops taking
// entries later (gone, full) is one line, and then no store is tried.
TEST(ConversionCache, AnUnusableFolderIsFoundAtOnceAndSaidOnce) {
    TempDir dir;
    WriteFile(dir / "afile", "x");
    TConversionCache onAFile(dir / "afile/converted");
    EXPECT_NE(onAFile.Open(), 0);
    EXPECT_FALSE(onAFile.Store(Key(1), "bytes").Ok());

    fs::permissions(dir.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::create_directories(dir / "readonly");
    fs::permissions(dir / "readonly", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    const std::string readOnly = dir / "readonly";
    EXPECT_EQ(testsupport::AsUnprivileged([&] { return std::to_string(TConversionCache(readOnly).Open()); }),
              std::to_string(EACCES));

    TConversionCache cache(dir / "going");
    ASSERT_EQ(cache.Open(), 0);
    ASSERT_TRUE(cache.Store(Key(1), "bytes").Ok());
    fs::remove_all(dir / "going");
    EXPECT_EQ(cache.Store(Key(2), "bytes").Error, ENOENT);
    EXPECT_EQ(cache.Store(Key(3), "bytes").Error, EBADF);  // not tried again
    EXPECT_EQ(cache.TakeLines(), std::vector<std::string>{"Conversion cache " + (dir / "going/") +
                                                          " could not keep a conversion (No such file or "
                                                          "directory); the run goes on without it."});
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
