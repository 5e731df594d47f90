#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/log/Errors.h"
#include "core/platform/Platform.h"
#include "TestSupport.h"
#include "core/model/uAudioFiles.h"
#include "core/log/uLog.h"
#include "core/settings/uSettings.h"

namespace {
using Sizes = std::multiset<std::int64_t>;

class CheckSortTest : public ::testing::Test {
protected:
    // A file of the given size (sparse, so big sizes cost nothing), added to the list.
    void Add(const std::string& name, std::int64_t size) {
        const std::string path = dir / name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        list.AddFile(path);
    }
    void AddSizes(std::initializer_list<std::int64_t> sizes) {
        for (const auto size : sizes) Add("f" + std::to_string(counter++) + ".mp3", size);
    }
    void AddMissing() { list.AddFile(dir / ("missing" + std::to_string(counter++) + ".mp3")); }

    Sizes CheckedSizes() const {
        Sizes out;
        for (const auto& f : list.GetFiles())
            if (f.Checked) out.insert(f.FileSize);
        return out;
    }
    std::vector<std::int64_t> Order() const {
        std::vector<std::int64_t> out;
        for (const auto& f : list.GetFiles()) out.push_back(f.FileSize);
        return out;
    }
    // The log's messages without their time, from line `from` on.
    std::vector<std::string> Messages(size_t from = 0) const {
        std::vector<std::string> out;
        const auto& lines = log.GetLines();
        for (size_t i = from; i < lines.size(); ++i) out.push_back(lines[i].substr(lines[i].find(" - ") + 3));
        return out;
    }

    testsupport::TempDir dir;
    TLog log;
    TSettings settings{dir / "Trackferry.ini", false};
    TAudioFiles list{log, settings};
    int counter = 0;
};

constexpr std::int64_t K = 1024;
}  // namespace

TEST_F(CheckSortTest, CheckAllFoundInvertAndTheirLogLines) {
    AddSizes({100});
    AddMissing();
    AddSizes({2048});
    const size_t start = log.GetLines().size();

    list.CheckAll(true);
    EXPECT_EQ(list.CheckedCount(), 3);  // the missing entry too
    list.CheckAll(false);
    EXPECT_EQ(list.CheckedCount(), 0);
    list.CheckFound();
    EXPECT_FALSE(list.IsChecked(1));
    EXPECT_EQ(list.CheckedCount(), 2);
    list.InvertChecked();
    EXPECT_TRUE(list.IsChecked(1));
    EXPECT_EQ(list.CheckedCount(), 1);
    list.SetChecked(0, true);
    EXPECT_EQ(CheckedSizes(), (Sizes{0, 100}));

    EXPECT_EQ(Messages(start), (std::vector<std::string>{"All file(s) (=2 kb) checked.",
                                                         "All file(s) (=0 kb) unchecked.",
                                                         "All found file(s) (=2 kb) checked."}));
}

TEST_F(CheckSortTest, SetCheckedRangeErrors) {
    AddSizes({10});
    list.SetChecked(0, false);
    EXPECT_FALSE(list.IsChecked(0));
    for (const int bad : {-1, 1}) {
        try {
            list.SetChecked(bad, true);
            ADD_FAILURE() << "no error for index " << bad;
        } catch (const TError& e) {
            EXPECT_STREQ(e.what(), "Index out of bounds.");
        }
        EXPECT_EQ(Messages().back(), "Error: Index out of bounds.");
    }
    TAudioFiles quiet(TReport(log, true), settings);
    quiet.AddFile(list.At(0).FilePath);
    quiet.SetChecked(0, false);
    const size_t before = log.GetLines().size();
    EXPECT_NO_THROW(quiet.SetChecked(1, true));
    EXPECT_EQ(log.GetLines().size(), before + 1);
    EXPECT_EQ(quiet.CheckedCount(), 0);
}

// Found files of 300, 400 and 700 kb, added out of size order, 1000 kb available.
TEST_F(CheckSortTest, MaximalAndMinimalFillAfterSortingOnSize) {
    struct Case {
        void (TAudioFiles::*fill)(std::int64_t);
        Sizes checked;
        const char* line;
    };
    const Case cases[] = {
        {&TAudioFiles::CheckMaximal, {300 * K, 400 * K}, "Maximal number of files (=700 kb) checked to fill target."},
        {&TAudioFiles::CheckMinimal, {300 * K, 700 * K}, "Minimal number of files (=1.000 kb) checked to fill target."},
    };
    for (const auto& c : cases) {
        list.Clear();
        AddSizes({700 * K, 300 * K, 400 * K});
        const size_t start = log.GetLines().size();
        (list.*c.fill)(1000 * K);
        EXPECT_EQ(CheckedSizes(), c.checked) << c.line;
        EXPECT_EQ(Order(), (std::vector<std::int64_t>{300 * K, 400 * K, 700 * K}));
        EXPECT_TRUE(list.IsSortedOnSize());
        EXPECT_EQ(Messages(start), (std::vector<std::string>{"All file(s) (=0 kb) unchecked.", "Files sorted on size.", c.line}));
    }
}

TEST_F(CheckSortTest, EverythingFitsMeansCheckFoundWithoutSorting) {
    using Fill = void (TAudioFiles::*)(std::int64_t);
    const std::pair<Fill, const char*> fills[] = {
        {&TAudioFiles::CheckMaximal, "Maximal number of files (=%s kb) checked to fill target."},
        {&TAudioFiles::CheckMinimal, "Minimal number of files (=%s kb) checked to fill target."},
        {&TAudioFiles::CheckRandom, "Random number of files (=%s kb) checked to fill target."},
    };
    for (const auto& [fill, pattern] : fills) {
        // Empty list: both lines with 0.
        list.Clear();
        size_t start = log.GetLines().size();
        (list.*fill)(0);
        EXPECT_EQ(Messages(start), (std::vector<std::string>{"All found file(s) (=0 kb) checked.",
                                                             platform::FormatText(pattern, {"0"})}));

        // TotalSize equal to the space: all found checked, the missing one
        // unchecked, nothing sorted.
        list.Clear();
        AddSizes({2 * K, 1 * K});
        AddMissing();
        list.CheckAll(true);
        start = log.GetLines().size();
        (list.*fill)(3 * K);
        EXPECT_EQ(CheckedSizes(), (Sizes{1 * K, 2 * K}));
        EXPECT_FALSE(list.IsChecked(2));
        EXPECT_EQ(Order(), (std::vector<std::int64_t>{2 * K, 1 * K, 0}));
        EXPECT_FALSE(list.IsSortedOnSize());
        EXPECT_EQ(Messages(start), (std::vector<std::string>{"All found file(s) (=3 kb) checked.",
                                                             platform::FormatText(pattern, {"3"})}));
    }
}

TEST_F(CheckSortTest, FillEdgeCases) {
    using Fill = void (TAudioFiles::*)(std::int64_t);
    const Fill maximal = &TAudioFiles::CheckMaximal, minimal = &TAudioFiles::CheckMinimal,
               random = &TAudioFiles::CheckRandom;
    struct Case {
        const char* what;
        std::vector<std::int64_t> sizes;  // -1: a missing entry
        std::int64_t available;
        Fill fill;
        Sizes checked;
    };
    const Case cases[] = {
        // Available 0: only found files of size 0; missing entries never.
        {"max, nothing free", {5, 0, -1, 7, 0}, 0, maximal, {0, 0}},
        {"min, nothing free", {5, 0, -1, 7, 0}, 0, minimal, {0, 0}},
        {"random, nothing free", {5, 0, -1, 7, 0}, 0, random, {}},
        // A file exactly as large as the space fits Maximal and Minimal, not Random.
        {"max, exact fit", {5000, 1000}, 1000, maximal, {1000}},
        {"min, exact fit", {5000, 1000}, 1000, minimal, {1000}},
        {"random, exact fit", {5000, 1000}, 1000, random, {}},
        // Minimal goes on after a file that does not fit.
        {"min, keeps trying smaller", {100, 200, 900, 600}, 1000, minimal, {900, 100}},
        // Missing entries (size 0) never stop Maximal's walk and are never checked.
        {"max, missing in between", {-1, 300, -1, 400, -1, 700}, 1000, maximal, {300, 400}},
        {"min, missing in between", {-1, 300, -1, 400, -1, 700}, 1000, minimal, {300, 700}},
        {"random, missing only", {-1, -1, 5000}, 10, random, {}},
    };
    for (const auto& c : cases) {
        list.Clear();
        for (const auto size : c.sizes) size < 0 ? AddMissing() : AddSizes({size});
        list.CheckAll(true);
        (list.*c.fill)(c.available);
        EXPECT_EQ(CheckedSizes(), c.checked) << c.what;
        for (const auto& f : list.GetFiles()) EXPECT_TRUE(f.Found || !f.Checked) << c.what;
    }
}

TEST_F(CheckSortTest, AppendedAfterSizeSortIsNotSortedAgain) {
    AddSizes({200, 100});
    list.SortOnFileSize();
    AddSizes({500, 50});  // the flag stays set although 50 is out of order
    ASSERT_TRUE(list.IsSortedOnSize());

    size_t start = log.GetLines().size();
    list.CheckMaximal(400);
    // 100 + 200 fit, 500 stops the walk: 50 would fit but is never reached.
    EXPECT_EQ(CheckedSizes(), (Sizes{100, 200}));
    EXPECT_EQ(Order(), (std::vector<std::int64_t>{100, 200, 500, 50}));
    EXPECT_EQ(Messages(start), (std::vector<std::string>{"All file(s) (=0 kb) unchecked.",
                                                         "Maximal number of files (=0 kb) checked to fill target."}));

    start = log.GetLines().size();
    list.CheckMinimal(400);
    // From the last entry back: 50, not 500, then 200 and 100.
    EXPECT_EQ(CheckedSizes(), (Sizes{50, 100, 200}));
    EXPECT_EQ(Order(), (std::vector<std::int64_t>{100, 200, 500, 50}));
    EXPECT_EQ(Messages(start).size(), 2u);
}

TEST_F(CheckSortTest, RandomOnTheExampleTakesEitherFitNeverBoth) {
    AddSizes({300, 400});
    AddMissing();
    AddSizes({700});
    int small = 0, large = 0;
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        platform::SeedRng(seed);
        list.CheckRandom(1000);
        const Sizes got = CheckedSizes();
        if (got == Sizes{300, 400})
            ++small;
        else if (got == Sizes{700})
            ++large;
        else
            ADD_FAILURE() << "seed " << seed << " checked " << got.size() << " files";
        EXPECT_FALSE(list.IsChecked(2));
    }
    // 700 comes first in a third of the orders.
    EXPECT_GT(large, 60);
    EXPECT_GT(small, 140);
    EXPECT_FALSE(list.IsSortedOnSize());
    EXPECT_EQ(Order(), (std::vector<std::int64_t>{300, 400, 0, 700}));
    EXPECT_EQ(Messages().back(), "Random number of files (=0 kb) checked to fill target.");
}

// Drawing one by one from a pool takes each order of the found files with the
// same chance, so the exact chance of every selection is the share of the
// orders that lead to it. The draw must match those chances.
TEST_F(CheckSortTest, RandomSelectionsFollowTheChancesOfThePoolDraw) {
    const std::vector<std::int64_t> sizes = {100, 250, 400, 400, 550, 900};
    AddSizes({100, 250, 400});
    AddMissing();
    AddSizes({400, 550, 900});
    const std::int64_t available = 1000;

    auto selection = [](const std::vector<int>& taken) {
        std::string key;
        for (int i = 0; i < 6; ++i) key += std::find(taken.begin(), taken.end(), i) != taken.end() ? '1' : '0';
        return key;
    };
    std::map<std::string, double> expected;
    std::vector<int> order(6);
    std::iota(order.begin(), order.end(), 0);
    int orders = 0;
    do {
        std::int64_t sum = 0;
        std::vector<int> taken;
        for (const int i : order)
            if (sum + sizes[static_cast<size_t>(i)] < available) {
                taken.push_back(i);
                sum += sizes[static_cast<size_t>(i)];
            }
        expected[selection(taken)] += 1;
        ++orders;
    } while (std::next_permutation(order.begin(), order.end()));
    for (auto& [key, count] : expected) count /= orders;

    const int runs = 6000;
    std::map<std::string, int> seen;
    for (int run = 0; run < runs; ++run) {
        platform::SeedRng(static_cast<std::uint32_t>(1000 + run));
        list.CheckRandom(available);
        std::vector<int> taken;
        int found = 0;
        for (const auto& f : list.GetFiles()) {
            if (!f.Found) {
                EXPECT_FALSE(f.Checked);
                continue;
            }
            if (f.Checked) taken.push_back(found);
            ++found;
        }
        ++seen[selection(taken)];
    }
    for (const auto& [key, count] : seen) EXPECT_TRUE(expected.count(key)) << "impossible selection " << key;
    for (const auto& [key, p] : expected) {
        const double mean = p * runs, sd = std::sqrt(runs * p * (1 - p));
        EXPECT_NEAR(seen[key], mean, 5 * sd + 1) << key;
    }
}

TEST_F(CheckSortTest, SortOnNameIsOrdinalAndStable) {
    Add("x/alpha.mp3", 1);
    Add("x/beta.mp3", 2);
    Add("x/Beta.mp3", 3);
    Add("y/alpha.mp3", 4);
    list.SortOnFilePath();
    ASSERT_FALSE(list.IsSortedOnSize());
    list.SortOnFileSize();
    ASSERT_TRUE(list.IsSortedOnSize());
    const size_t start = log.GetLines().size();
    list.SortOnFileName();
    EXPECT_FALSE(list.IsSortedOnSize());
    // Upper case before lower case; the two alphas keep their order.
    EXPECT_EQ(Order(), (std::vector<std::int64_t>{3, 1, 4, 2}));
    EXPECT_EQ(Messages(start), std::vector<std::string>{"Files sorted on name."});
    list.Sort(TSortKey::skFilePath);  // the bare sort writes nothing
    EXPECT_EQ(log.GetLines().size(), start + 1);
    EXPECT_EQ(Order(), (std::vector<std::int64_t>{3, 1, 2, 4}));
}

namespace {
// The sort as first described: bubble passes swapping strictly greater
// neighbours until a pass swaps nothing. Comparisons written out byte by byte.
struct Snapshot {
    std::string path, title;
    std::int64_t size;
    bool checked;
    bool operator==(const Snapshot&) const = default;
};

bool OrdinalGreater(const std::string& a, const std::string& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y) return x > y;
    }
    return a.size() > b.size();
}

void BubbleSort(std::vector<Snapshot>& items, TSortKey key) {
    auto greater = [key](const Snapshot& a, const Snapshot& b) {
        switch (key) {
            case TSortKey::skFileName: return OrdinalGreater(a.title, b.title);
            case TSortKey::skFilePath: return OrdinalGreater(a.path, b.path);
            case TSortKey::skFileSize: return a.size > b.size;
        }
        return false;
    };
    for (bool swapped = items.size() > 1; swapped;) {
        swapped = false;
        for (size_t i = 0; i + 1 < items.size(); ++i)
            if (greater(items[i], items[i + 1])) {
                std::swap(items[i], items[i + 1]);
                swapped = true;
            }
    }
}

std::vector<Snapshot> Snap(const TAudioFiles& list) {
    std::vector<Snapshot> out;
    for (const auto& f : list.GetFiles()) out.push_back({f.FilePath, std::string(f.Title()), f.FileSize, f.Checked});
    return out;
}
}  // namespace

TEST_F(CheckSortTest, SortEqualsBubbleSortOnListsWithManyTies) {
    // Few names, folders and sizes, so every key has many ties; the checked
    // flag is set at random to tell apart entries that are otherwise equal.
    const std::vector<std::string> folders = {"x", "X", "y", "\xC3\xA9"};
    const std::vector<std::string> names = {"alpha", "Beta", "beta", "a", "\xC3\xA9t\xC3\xA9", "z", "ab", "Z"};
    const std::vector<std::int64_t> sizes = {0, 1, 2, 1024, 1 << 20};
    std::vector<std::string> pool;
    std::mt19937 gen(7);
    for (const auto& folder : folders)
        for (const auto& name : names) {
            pool.push_back(dir / (folder + "/" + name + ".mp3"));
            Add(folder + "/" + name + ".mp3", sizes[gen() % sizes.size()]);
        }
    pool.push_back(dir / "gone.mp3");
    pool.push_back(dir / "x/gone.mp3");

    for (int trial = 0; trial < 60; ++trial) {
        // Long lists repeat every entry many times: deep ties on every key.
        const size_t n = trial < 3 ? static_cast<size_t>(trial) : trial % 10 == 0 ? 600 : 2 + gen() % 80;
        for (const TSortKey key : {TSortKey::skFileName, TSortKey::skFilePath, TSortKey::skFileSize}) {
            list.Clear();
            for (size_t i = 0; i < n; ++i) list.AddFile(pool[gen() % pool.size()]);
            for (int i = 0; i < list.Count(); ++i) list.SetChecked(i, gen() % 2 == 0);
            std::vector<Snapshot> expected = Snap(list);
            BubbleSort(expected, key);
            const std::int64_t total = list.GetTotalSize();
            list.Sort(key);
            ASSERT_EQ(Snap(list), expected) << "trial " << trial << " key " << static_cast<int>(key);
            EXPECT_EQ(list.GetTotalSize(), total);
        }
    }
}

// On a stick with large allocation units every file takes whole units: 200
// files of 60,000 bytes on 128 KiB clusters take twice their bytes.
TEST_F(CheckSortTest, FillsCountWholeAllocationUnits) {
    constexpr std::int64_t unit = 128 * K;
    const std::int64_t available = 109 * unit - 1048576;  // a 16 MiB exFAT, less the reserve
    for (int i = 0; i < 200; ++i) Add("small" + std::to_string(i) + ".mp3", 60000);
    const TSpace space{available, unit};
    const std::int64_t fits = available / unit;  // 101 files

    list.CheckRandom(space);
    EXPECT_EQ(list.CheckedCount(), fits - (available % unit == 0 ? 1 : 0));
    EXPECT_LE(list.CheckedSpace(space), available);
    // The log line and the size shown keep plain byte sums.
    EXPECT_EQ(Messages().back(), "Random number of files (=" + platform::SizeKb(list.CheckedSize()) +
                                     " kb) checked to fill target.");
    EXPECT_EQ(list.CheckedSize(), list.CheckedCount() * 60000);

    list.CheckMaximal(space);
    EXPECT_EQ(list.CheckedCount(), fits);
    EXPECT_EQ(list.CheckedSpace(space), fits * unit);
    list.CheckMinimal(space);
    EXPECT_EQ(list.CheckedCount(), fits);
    // Counted in bytes they would all seem to fit.
    list.CheckRandom(available);
    EXPECT_EQ(list.CheckedCount(), 200);
}

// Room for every byte but not for every file: each fill stops at the count
// the unit sees, Maximal with the smallest, Minimal with the largest.
TEST_F(CheckSortTest, FillsCheckNoMoreFilesThanTheUnitSees) {
    AddSizes({5 * K, 1 * K, 4 * K, 2 * K, 3 * K});
    TSpace space{std::int64_t{1} << 30};
    space.MaxFiles = 2;
    list.CheckMaximal(space);
    EXPECT_EQ(CheckedSizes(), (Sizes{1 * K, 2 * K}));
    list.CheckMinimal(space);
    EXPECT_EQ(CheckedSizes(), (Sizes{5 * K, 4 * K}));
    list.CheckRandom(space);
    EXPECT_EQ(CheckedSizes().size(), 2u);
    // None at all, and the bytes still bound a fill the count does not.
    space.MaxFiles = 0;
    list.CheckRandom(space);
    EXPECT_TRUE(CheckedSizes().empty());
    space.MaxFiles = 10;
    space.Available = 6 * K;
    list.CheckMaximal(space);
    EXPECT_EQ(CheckedSizes(), (Sizes{1 * K, 2 * K, 3 * K}));
}

TEST_F(CheckSortTest, FillsPassOverFilesTheTargetCannotHold) {
    constexpr std::int64_t fat32Max = (std::int64_t{1} << 32) - 1;
    AddSizes({fat32Max, fat32Max + 1, 5 * K});
    const TSpace fat32{std::int64_t{1} << 40, 32 * K, fat32Max};
    // Everything would fit in bytes, but one file is too large to exist there.
    list.CheckRandom(fat32);
    EXPECT_EQ(CheckedSizes(), (Sizes{fat32Max, 5 * K}));
    list.CheckMaximal(fat32);
    EXPECT_EQ(CheckedSizes(), (Sizes{fat32Max, 5 * K}));
    list.CheckMinimal(fat32);
    EXPECT_EQ(CheckedSizes(), (Sizes{fat32Max, 5 * K}));
    list.CheckAll(true);
    EXPECT_EQ(list.CheckedSpace(fat32), fat32Max + 1 + 32 * K);  // the one left out is never written
}

TEST_F(CheckSortTest, RandomFillDrawsFilesNotThereLastTimeFirst) {
    for (int i = 0; i < 30; ++i) Add("f" + std::to_string(i) + ".mp3", 10 * K);
    std::vector<char> wasThere(30, 0);
    for (int i = 0; i < 10; ++i) wasThere[static_cast<size_t>(i * 3)] = 1;  // every third file
    for (int round = 0; round < 20; ++round) {
        platform::SeedRng(static_cast<std::uint32_t>(round));
        // Room for 15: all 20 fresh ones would not fit, so none from last time.
        list.CheckRandom(TSpace{15 * 10 * K + 1}, wasThere);
        EXPECT_EQ(list.CheckedCount(), 15);
        for (int i = 0; i < 30; ++i) {
            EXPECT_FALSE(wasThere[static_cast<size_t>(i)] && list.IsChecked(i)) << i;
        }
        // Room for 25: every fresh file, then five drawn from the rest.
        list.CheckRandom(TSpace{25 * 10 * K + 1}, wasThere);
        EXPECT_EQ(list.CheckedCount(), 25);
        for (int i = 0; i < 30; ++i) {
            EXPECT_TRUE(wasThere[static_cast<size_t>(i)] || list.IsChecked(i)) << i;
        }
    }
}

// Two rows of one file fill one place on the target: the fills check one
// row of each, and the list keeps all its rows. Another file of the same
// name is a song of its own and fills its own place (the copy numbers it).
// The rows: a folder's own playlist, then the folder (a and b twice),
// lists/../music/c beside music/c, and another a.mp3 elsewhere.
TEST_F(CheckSortTest, DuplicateRowsFillOnePlaceNamesDoNot) {
    Add("music/a.mp3", 300);
    Add("music/b.mp3", 400);
    Add("music/c.mp3", 500);
    Add("other/a.mp3", 200);
    std::filesystem::create_directories(dir / "lists");
    testsupport::WriteFile(dir / "music/list.m3u", "a.mp3\r\nb.mp3\r\n");
    const auto rows = [&] {
        list.Clear();
        list.LoadPlaylist(dir / "music/list.m3u", TBaseFolder(dir / "music"));
        list.LoadDirectory(dir / "music");
        list.AddFile(dir / "lists/../music/c.mp3");
        list.AddFile(dir / "other/a.mp3");
        log = TLog();
    };
    // Checked rows: one per file, their sizes.
    const auto checked = [&] {
        std::set<std::uint64_t> inodes;
        Sizes sizes;
        for (const auto& f : list.GetFiles()) {
            if (!f.Checked) continue;
            EXPECT_TRUE(inodes.insert(f.Id.Inode).second) << f.FilePath;
            sizes.insert(f.FileSize);
        }
        return sizes;
    };
    struct Case {
        const char* what;
        std::function<void()> fill;
        Sizes expected;
    };
    const std::vector<Case> cases = {
        {"everything fits: the first row of each", [&] { list.CheckMaximal(10 * K); }, {200, 300, 400, 500}},
        {"maximal: the smallest first", [&] { list.CheckMaximal(1000); }, {200, 300, 400}},
        {"minimal: the largest first", [&] { list.CheckMinimal(1000); }, {400, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rows();
        ASSERT_EQ(list.Count(), 7);
        c.fill();
        EXPECT_EQ(list.Count(), 7);
        EXPECT_EQ(checked(), c.expected);
    }
    rows();
    list.CheckMaximal(10 * K);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"All found file(s) (=1 kb) checked.",
                                                    "Maximal number of files (=1 kb) checked to fill target."}));
    for (std::uint32_t seed = 0; seed < 20; ++seed) {
        platform::SeedRng(seed);
        rows();
        list.CheckRandom(1000);
        const Sizes sizes = checked();
        // Distinct files under 1,000 bytes, and none of the others fits beside them.
        const std::int64_t sum = std::accumulate(sizes.begin(), sizes.end(), std::int64_t{0});
        EXPECT_LT(sum, 1000) << seed;
        for (const std::int64_t size : {200, 300, 400, 500})
            EXPECT_TRUE(sizes.count(size) != 0 || sum + size >= 1000) << seed << " " << size;
    }
}

// Where the target does not tell letter case apart, Song.mp3 and song.mp3
// are one name there, but two songs: the copy numbers the second, so each
// fills a place of its own.
TEST_F(CheckSortTest, SongsOfOneNameOnTheTargetFillAPlaceEach) {
    Add("x/Song.mp3", 100);
    Add("y/song.mp3", 100);
    TSpace folding{150};
    folding.NameOnTarget = [](std::string_view name) { return platform::AsciiLower(name); };
    list.CheckMaximal(folding);
    EXPECT_EQ(list.CheckedCount(), 1);
    folding.Available = 1000;
    for (const auto& fill : std::vector<std::function<void()>>{[&] { list.CheckMaximal(folding); },
                                                               [&] { list.CheckMinimal(folding); },
                                                               [&] { list.CheckRandom(folding); }}) {
        fill();
        EXPECT_EQ(list.CheckedCount(), 2);
    }
}
